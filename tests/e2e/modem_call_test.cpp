// A call through a modem: kestle-modem answers on a pseudo-terminal that the real program,
// started bare, drives as its serial line, with its console on a terminal of its own; the real
// telnet client dials the emulator over loopback as the caller's terminal. The caller logs in
// with a password and then either hangs up (the call is lost) or leaves with BYE (the system
// hangs up, and the caller's screen says so).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "modem_process.h"
#include "support/files.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* telnet_client = "/usr/bin/telnet";
constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";

// The client comes with the test command's packages; elsewhere the test says it is missing.
bool telnet_missing() {
    return access(telnet_client, X_OK) != 0;
}
bool telnet_required() {
    return getuid() == 0 || std::getenv("CI") != nullptr;
}

// How the modem line is set up: the modem answering by itself after one ring, or Kestle
// answering the ring with auto-ata.
struct line_setup {
    std::string initialize;
    std::string auto_ata;  // empty: none
    int exit_code;         // the static file's `exit`
};

// A sample system whose line is a modem on the emulator's terminal, the emulator, and the
// program waiting for a call on its console.
class modem_call : public ::testing::Test {
  protected:
    // False (with the failure reported) when the scenario cannot go on.
    bool start(const line_setup& setup) {
        sys_.add_account("alice", {}, "secret1");
        link_ = sys_.scratch("modem").string();
        sys_.remove_keyword("driver");
        sys_.remove_keyword("exit");
        sys_.add_static_line("driver: NATIVE");
        sys_.add_static_line("serial: " + link_);
        sys_.add_static_line("initialize: " + setup.initialize);
        if (!setup.auto_ata.empty()) sys_.add_static_line("auto-ata: " + setup.auto_ata);
        sys_.add_static_line("exit: " + std::to_string(setup.exit_code));

        modem_.emplace(std::vector<std::string>{"--listen", "127.0.0.1:0", "--link", link_,
                                                "--telnet", "--ring-interval", "300"});
        if (!modem_->started()) {
            ADD_FAILURE() << "the emulator did not start: " << modem_->errors();
            return false;
        }
        console_.emplace(sys_.kestle({}));
        return console_->wait_for("Awaiting Call..");
    }

    // The caller dials: the console sees the ring and the connection, the caller the login.
    bool dial_and_log_in() {
        caller_.emplace(program{
            telnet_client, {modem_->host, std::to_string(modem_->port)}, {{"TERM", "vt100"}}});
        if (!console_->wait_for("Ring..") || !console_->wait_for("[connect 2400]")) return false;
        if (!caller_->wait_for_next(login_prompt)) return false;
        caller_->send("alice\r");
        if (!caller_->wait_for_next(password_prompt)) return false;
        // The emulator took the client out of its line mode: what is typed is echoed once, by
        // the system, and the password not at all.
        EXPECT_EQ(caller_->count("alice"), 1u) << caller_->report();
        caller_->send("secret1\r");
        if (!caller_->wait_for_next(command_prompt)) return false;
        EXPECT_EQ(caller_->count("secret1"), 0u) << "the password was echoed\n"
                                                 << caller_->report();
        return true;
    }

    // The one line of the callers log, for alice at the modem's speed; its reason.
    std::string logged_reason() {
        auto log = sys_.callers_log();
        if (log.size() != 1u) {
            ADD_FAILURE() << "callers log has " << log.size() << " lines";
            return {};
        }
        EXPECT_NE(log[0].find("alice"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("2400"), std::string::npos) << log[0];
        return callers_reason(log[0]);
    }

    sample_system sys_;
    std::string link_;
    std::optional<modem_process> modem_;
    std::optional<pty_session> console_;
    std::optional<pty_session> caller_;
};

TEST_F(modem_call, a_caller_who_hangs_up_is_logged_as_lost) {
    if (telnet_missing()) {
        if (telnet_required()) FAIL() << "telnet is not installed";
        GTEST_SKIP() << "telnet is not installed";
    }
    ASSERT_TRUE(start({"ATE0V1S0=1&D2", "", 3}));
    ASSERT_TRUE(dial_and_log_in());

    // The caller leaves the client by its escape key: the connection closes under the call.
    caller_->send("\x1d");
    ASSERT_TRUE(caller_->wait_for("telnet>"));
    caller_->send("quit\r");
    EXPECT_EQ(caller_->wait_exit(), exit_status::exited(0));

    ASSERT_TRUE(console_->wait_for("[carrier lost]"));
    EXPECT_EQ(console_->wait_exit(), exit_status::exited(3));
    EXPECT_EQ(logged_reason(), "LOST");
}

TEST_F(modem_call, a_caller_who_says_bye_is_hung_up_on) {
    if (telnet_missing()) {
        if (telnet_required()) FAIL() << "telnet is not installed";
        GTEST_SKIP() << "telnet is not installed";
    }
    // The modem does not answer by itself: Kestle answers the ring.
    ASSERT_TRUE(start({"ATE0V1S0=0&D2", "ATA", 0}));
    ASSERT_TRUE(dial_and_log_in());

    caller_->send("bye\r");
    ASSERT_TRUE(caller_->wait_for_next("Thanks for calling"));
    // Kestle drops DTR; the modem hangs up, the caller's own modem says so and the client
    // sees the connection closed.
    ASSERT_TRUE(console_->wait_for("[dropping connection]"));
    EXPECT_EQ(console_->wait_exit(), exit_status::exited(0));
    EXPECT_TRUE(caller_->wait_for_next("NO CARRIER"));
    EXPECT_TRUE(caller_->wait_for_next("Connection closed by foreign host"));
    EXPECT_EQ(caller_->wait_exit().how, exit_status::kind::exited);
    EXPECT_EQ(logged_reason(), "BYE");
}

// The sysop closes the console's window while the program waits: nobody is left to watch the
// calls, and the program ends as the sysop's Q would end it instead of answering the modem
// unseen.
TEST_F(modem_call, a_console_that_hangs_up_ends_the_wait) {
    ASSERT_TRUE(start({"ATE0V1S0=1&D2", "", 0}));
    console_->close_master();
    EXPECT_EQ(console_->wait_exit(), exit_status::exited(80));
    EXPECT_TRUE(sys_.callers_log().empty());
}

}  // namespace
}  // namespace kestle::testing
