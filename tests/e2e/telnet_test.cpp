// A call from the real telnet client over TCP on loopback: socat listens, hands the connection
// it accepts to the real program, and the client runs on a pseudo-terminal as a caller's
// terminal. The caller logs in, pages through a text, leaves, and the callers log has the call.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/telnet_listener.h"

extern char** environ;

namespace kestle::testing {
namespace {

constexpr const char* telnet_client = "/usr/bin/telnet";
constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";

// The peers come with the test command's packages; elsewhere the test says what is missing.
bool peers_missing() {
    return access(telnet_client, X_OK) != 0 || access(socat_program, X_OK) != 0;
}
bool peers_required() {
    return getuid() == 0 || std::getenv("CI") != nullptr;
}

TEST(telnet_client, logs_in_pages_a_text_and_leaves_with_no_double_echo) {
    if (peers_missing()) {
        if (peers_required()) FAIL() << "telnet or socat is not installed";
        GTEST_SKIP() << "telnet or socat is not installed";
    }
    sample_system sys;
    sys.add_account("alice", {}, "secret1");
    const std::string console_file = sys.scratch("console").string();
    one_call_listener listener(sys, console_file);
    ASSERT_TRUE(listener.listening()) << read_file(console_file);

    // A window of 12 rows, told to the program through the client's window-size option: a
    // page is 8 lines.
    pty_options window;
    window.rows = 12;
    pty_session caller(
        program{telnet_client, {"127.0.0.1", std::to_string(listener.port())}, {{"TERM", "vt100"}}},
        window);
    ASSERT_TRUE(caller.wait_for_next(login_prompt));
    caller.send("alice\r");
    ASSERT_TRUE(caller.wait_for_next(password_prompt));
    // The client leaves echoing to the program: the name is on the screen once, not twice.
    EXPECT_EQ(caller.count("alice"), 1u) << caller.report();
    caller.send("secret1\r");
    ASSERT_TRUE(caller.wait_for_next(command_prompt));
    EXPECT_EQ(caller.count("secret1"), 0u) << "the password was echoed\n" << caller.report();
    // One Enter is one line: no second prompt for the NUL or LF after the carriage return.
    EXPECT_EQ(caller.count(command_prompt), 1u) << caller.report();

    // The help topics are longer than a page of the caller's window.
    caller.send("help\r");
    ASSERT_TRUE(caller.wait_for_next("more"));
    EXPECT_EQ(caller.output().find("Topic?"), std::string::npos) << "the page ended too late";
    caller.send(" ");
    ASSERT_TRUE(caller.wait_for_next("Topic?"));
    caller.send("\r");
    ASSERT_TRUE(caller.wait_for_next(command_prompt));

    caller.send("bye\r");
    ASSERT_TRUE(caller.wait_for_next("Thanks for calling"));
    EXPECT_EQ(listener.wait_exit(), exit_status::exited(0));
    // The client sees the connection closed and ends by itself.
    EXPECT_TRUE(caller.wait_for("Connection closed by foreign host"));
    EXPECT_EQ(caller.wait_exit().how, exit_status::kind::exited);

    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("alice"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("38.4k"), std::string::npos) << log[0];
    EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
    // The console's record of the call names the client's terminal.
    EXPECT_NE(read_file(console_file).find("[terminal vt100]"), std::string::npos)
        << read_file(console_file);
}

}  // namespace
}  // namespace kestle::testing
