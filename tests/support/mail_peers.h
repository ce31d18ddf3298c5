// Private mail transports for the tests: an exim that takes every letter into a queue of its own
// and delivers nowhere, and a Taylor UUCP whose one system has no port and is never called. Each
// has its whole tree (configuration, spool, logs) under a temporary directory, and each is only
// ever run as a program that ends: nothing of theirs stays running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/pty_session.h"

namespace kestle::testing {

// Empty when the private exim and UUCP can run here; otherwise why not, for the skip message.
// Both need root: exim keeps its privilege for a configuration file of the test's own only when
// root calls it (and only then lets the test name the envelope sender), and uux runs as uucp on
// a spool that the test must hand over to uucp.
std::string mail_peers_unavailable();
// True when KESTLE_REQUIRE_MTA is set (the test command sets it where it installs exim and
// uucp): a test that would skip for want of them fails instead.
bool mail_peers_required();

#define KESTLE_NEED_MAIL_PEERS()                                                            \
    do {                                                                                    \
        if (std::string kestle_mta_why = ::kestle::testing::mail_peers_unavailable();       \
            !kestle_mta_why.empty()) {                                                      \
            if (::kestle::testing::mail_peers_required())                                   \
                FAIL() << "the mail transports are required here (KESTLE_REQUIRE_MTA) but " \
                       << kestle_mta_why;                                                   \
            GTEST_SKIP() << "the mail transports are not available: " << kestle_mta_why;    \
        }                                                                                   \
    } while (0)

using environment = std::vector<std::pair<std::string, std::string>>;

// One letter in exim's queue, as exim keeps it.
struct queued_letter {
    std::string id;
    std::string sender;                   // the envelope sender, without "<>"
    std::vector<std::string> recipients;  // the envelope recipients
    std::vector<std::string> headers;     // "Name: value", continuation lines after a line feed
    std::string body;
};

// The value of the first header of that name (case ignored), "" when there is none.
std::string header_value(const queued_letter& l, std::string_view name);
// How many headers of that name (case ignored) the letter has.
int header_count(const queued_letter& l, std::string_view name);

class private_exim {
  public:
    // Writes the configuration and makes the spool; throws std::runtime_error when it cannot.
    private_exim();
    // Ends what is still running from its tree (nothing should be), by process id.
    ~private_exim();
    private_exim(const private_exim&) = delete;
    private_exim& operator=(const private_exim&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configuration() const { return root_ / "exim.conf"; }
    // The sendmail-compatible program and the options that make it this exim: the private
    // configuration and queueing only.
    const std::string& program() const { return program_; }
    std::string options() const;
    // KESTLE_SENDMAIL and KESTLE_SENDMAIL_OPTIONS for the mail entry's program.
    environment for_mail_out() const;

    // The letters in the queue (exim -bp, -Mvh, -Mvb); throws when exim cannot list them.
    std::vector<queued_letter> queue() const;
    // Exim's main log: every letter taken ("<=") and every delivery tried.
    std::string log() const;

  private:
    std::string exim(const std::vector<std::string>& args) const;
    temp_dir dir_{"kestle-exim"};
    std::filesystem::path root_;
    std::string program_;
};

// One job in the UUCP spool: a command to run on a system, and its standard input.
struct uucp_job {
    std::string system;
    std::string command;  // as the far side will run it: "rmail mid!user"
    std::string input;    // the data file given to the command as its standard input
};

class private_uucp {
  public:
    // A configuration naming this machine "kestle" and one system, which has no port and is
    // never called; its spool belongs to uucp. Throws std::runtime_error when it cannot.
    explicit private_uucp(std::string system = "far");
    ~private_uucp();
    private_uucp(const private_uucp&) = delete;
    private_uucp& operator=(const private_uucp&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::string& system() const { return system_; }
    std::filesystem::path configuration() const { return root_ / "config"; }
    const std::string& program() const { return uux_; }
    std::string options() const;
    // KESTLE_UUX and KESTLE_UUX_OPTIONS for the mail entry's program.
    environment for_mail_out() const;

    // The execution jobs queued for any system, from the C. and D. files of the spool.
    std::vector<uucp_job> jobs() const;
    // uustat -a: one line for every job, as the sysop would see them.
    std::string uustat() const;

  private:
    temp_dir dir_{"kestle-uucp"};
    std::filesystem::path root_;
    std::string system_;
    std::string uux_;
    std::string uustat_;
};

// The processes whose command line names something under the directory: what a transport run
// under it would have left running.
std::vector<pid_t> processes_under(const std::filesystem::path& dir);

// Runs a program to its end without a terminal: standard input from the file ("" for none),
// what it writes on its standard output and error given back. On time-out the test fails and
// the child is killed.
struct program_run {
    exit_status status;
    std::string out;
    std::string err;
};
program_run run_program(const program& p, const std::filesystem::path& input = {});

}  // namespace kestle::testing
