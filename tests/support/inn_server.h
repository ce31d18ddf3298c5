// A private INN news server for the tests and the benchmarks: innd on 127.0.0.1 on a free port
// with its whole tree (configuration, history, tradspool articles, overview) under a temporary
// directory, fed over an NNTP stream, read through a small NNTP client, stopped by its pid.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/platform/temporary_directory.h"

namespace kestle::testing {

// What goes wrong with the server: its message names the step and carries innd's own log lines.
class inn_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Empty when a private INN can run here; otherwise why not, for the skip message.
std::string inn_unavailable();
// True when KESTLE_REQUIRE_INN is set (the test command sets it where it installs inn2): a test
// that would skip for want of INN fails instead.
bool inn_required();

// For GoogleTest tests that need the server: skips (or, when it is required, fails) the test
// with the reason when INN cannot run here.
#define KESTLE_NEED_INN()                                                                     \
    do {                                                                                      \
        if (std::string kestle_inn_why = ::kestle::testing::inn_unavailable();                \
            !kestle_inn_why.empty()) {                                                        \
            if (::kestle::testing::inn_required())                                            \
                FAIL() << "INN is required here (KESTLE_REQUIRE_INN) but " << kestle_inn_why; \
            GTEST_SKIP() << "INN is not available: " << kestle_inn_why;                       \
        }                                                                                     \
    } while (0)

// One reply: the status code, the status line (without its line end) and, for a reply with a
// data block, its lines with the line ends dropped and the dot-stuffing undone.
struct nntp_reply {
    int code = 0;
    std::string status;
    std::vector<std::string> lines;
};

struct nntp_group {
    long count = 0, low = 0, high = 0;
};

// A reader's connection. Every command goes out in one write, on a socket with TCP_NODELAY, and
// every read asks for a quick acknowledgement: otherwise nnrpd's replies, written in pieces,
// stall on delayed acknowledgements for 40 ms each.
class nntp_client {
  public:
    // Connects to 127.0.0.1 on the port and reads the greeting; every later wait for the server
    // is bounded by the timeout. Throws inn_error.
    explicit nntp_client(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~nntp_client();
    nntp_client(nntp_client&& other) noexcept;
    nntp_client& operator=(nntp_client&& other) noexcept;
    nntp_client(const nntp_client&) = delete;
    nntp_client& operator=(const nntp_client&) = delete;

    const nntp_reply& greeting() const { return greeting_; }

    // A command whose reply is a status line alone.
    nntp_reply command(std::string_view line);
    // A command whose positive reply carries a data block (ARTICLE, HEAD, BODY, XHDR, LIST...).
    nntp_reply data_command(std::string_view line);

    // GROUP; throws unless the reply is 211.
    nntp_group group(std::string_view name);
    // XHDR over a range ("1-3", "5-"): number and value of each line; throws unless 221.
    std::vector<std::pair<long, std::string>> xhdr(std::string_view header, std::string_view range);
    // ARTICLE, HEAD or BODY of a number in the current group, as lines; throws unless 22x.
    std::vector<std::string> article(long number);
    std::vector<std::string> head(long number);
    std::vector<std::string> body(long number);

    // Raw use, for the feeder: bytes out in one write, one line in (without its line end).
    void send(std::string_view bytes);
    std::string read_line();

  private:
    void close_socket();
    nntp_reply read_status();
    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    std::size_t taken_ = 0;  // the bytes of buffer_ already given out as lines
    nntp_reply greeting_;
};

struct inn_options {
    // Articles stored as NNTP sends them (CR LF line ends, dot-stuffed, ended by a dot line): the
    // default of INN 2.7. False stores plain text with bare line feeds.
    bool wireformat = true;
    // About how many articles will be fed; sizes the history database so that large feeds stay
    // quick.
    long expected_articles = 0;
};

struct feed_result {
    long offered = 0;
    long accepted = 0;
    std::vector<std::string> refused;  // the server's reply for each refused article
    double seconds = 0;
};

class inn_server {
  public:
    // Makes the tree, starts innd and waits until it answers. Throws inn_error (with innd's log)
    // when it cannot; check inn_unavailable() first.
    explicit inn_server(inn_options options = {});
    // Stops everything it started.
    ~inn_server();
    inn_server(const inn_server&) = delete;
    inn_server& operator=(const inn_server&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& root() const { return root_; }
    // The tradspool: one directory per group (dots made slashes), one file per article.
    std::filesystem::path articles() const { return root_ / "spool" / "articles"; }
    std::filesystem::path group_directory(std::string_view group) const;

    // ctlinnd newgroup, postings allowed.
    void newgroup(std::string_view group);
    // ctlinnd cancel: the article goes from the spool, the overview and the group's listing.
    void cancel(std::string_view message_id);
    // Feeds articles (plain text, lines ending in LF or CR LF, each with its own Message-ID) over
    // one streaming connection (MODE STREAM, TAKETHIS), in order: the server numbers them in the
    // order given. Articles are written out by innd before it accepts them.
    feed_result feed(const std::vector<std::string>& articles);
    // Waits until GROUP shows at least count articles in the group; its figures, or inn_error.
    nntp_group wait_for(std::string_view group, long count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A reader's connection (MODE READER done).
    nntp_client reader();

    // Stops innd (ctlinnd shutdown, then SIGTERM and SIGKILL by pid) and every process of its
    // group (the nnrpd of each reader). Idempotent.
    void stop();
    // The end of innd's logs, for failure messages.
    std::string log_tail() const;

  private:
    void make_tree(const inn_options& options);
    void start_innd();
    int run_tool(const std::vector<std::string>& argv, std::string* output) const;
    void start_watchdog();
    void end_watchdog();

    platform::temporary_directory dir_;
    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
    pid_t watchdog_ = -1;
    int watchdog_socket_ = -1;
    bool as_root_ = false;
};

// The article as NNTP sends it: CR LF line ends, a dot doubled at the start of a line, and the
// closing dot line.
std::string to_wire(std::string_view article);
// The Message-ID of a plain article ("<...>"), empty when its header has none.
std::string message_id_of(std::string_view article);

}  // namespace kestle::testing
