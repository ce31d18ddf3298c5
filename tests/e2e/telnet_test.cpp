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

extern char** environ;

namespace kestle::testing {
namespace {

constexpr const char* telnet_client = "/usr/bin/telnet";
constexpr const char* socat_program = "/usr/bin/socat";
constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";
using steady = std::chrono::steady_clock;

// A port on loopback that nobody listens on just now.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// socat listening on a loopback port for one connection, which it hands to the program as its
// standard input and output: without a fork, so that socat becomes the program and its process
// id is the program's. Standard error (socat's notes, then the program's detached console) goes
// to a file.
class one_call_listener {
  public:
    one_call_listener(const sample_system& sys, const std::string& console_file) {
        program k = sys.kestle({"online", "38400"});
        for (int attempt = 0; attempt < 3 && !listening_; ++attempt) {
            port_ = free_port();
            if (port_ < 0) continue;
            start(k, console_file);
            listening_ = wait_listening(console_file);
            if (!listening_) stop();  // somebody took the port meanwhile: another one
        }
    }
    ~one_call_listener() { stop(); }
    one_call_listener(const one_call_listener&) = delete;
    one_call_listener& operator=(const one_call_listener&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }

    // The program's exit, waited for at most `timeout`.
    exit_status wait_exit(millis timeout = patience) {
        auto deadline = steady::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return exit_status::from_wait(status);
            }
            if (steady::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the program did not end";
        return {};
    }

  private:
    void start(const program& k, const std::string& console_file) {
        std::vector<std::string> args = {
            socat_program,
            "-d",
            "-d",
            "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
            "EXEC:" + k.path + " online 38400,nofork",
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        for (const auto& [name, value] : k.env)
            env.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, console_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }

    // socat notes that it listens before it accepts anything.
    bool wait_listening(const std::string& console_file) {
        auto deadline = steady::now() + patience;
        while (pid_ > 0 && steady::now() < deadline) {
            if (read_file(console_file).find("listening on") != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int port_ = -1;
    bool listening_ = false;
};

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
