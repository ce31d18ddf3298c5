// A handed-over call whose caller misbehaves, through the real program: a flood of input, a
// caller who stops reading, clients that end lines with CR LF or CR NUL or send cursor keys,
// and the program that owns the connection stopping the run with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

extern char** environ;

namespace kestle::testing {
namespace {

constexpr const char* command_prompt = "(?=help!) -> ";
using steady = std::chrono::steady_clock;

// The program with its standard input and output on one end of a socket pair (as inetd or
// socat hands a connection over) and standard error in a file; the test holds the other end.
class socket_call {
  public:
    socket_call(const program& p, const std::string& stderr_file) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            ADD_FAILURE() << "socketpair";
            return;
        }
        caller_ = fds[1];
        fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
        std::vector<std::string> args = {p.path}, env;
        args.insert(args.end(), p.args.begin(), p.args.end());
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        for (const auto& [name, value] : p.env)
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
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
            ADD_FAILURE() << "cannot start " << p.path;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[0]);
    }
    ~socket_call() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (caller_ >= 0) ::close(caller_);
    }

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    void read_available() {
        char buf[4096];
        ssize_t n;
        while (caller_ >= 0 && (n = ::read(caller_, buf, sizeof buf)) > 0)
            output_.append(buf, static_cast<std::size_t>(n));
    }
    bool wait_for(std::string_view text) {
        auto deadline = steady::now() + patience;
        while (output_.find(text) == std::string::npos) {
            if (steady::now() > deadline) {
                ADD_FAILURE() << "no \"" << text << "\" in " << visible(output_);
                return false;
            }
            pollfd p{caller_, POLLIN, 0};
            (void)::poll(&p, 1, 50);
            read_available();
        }
        return true;
    }
    void send(std::string_view bytes) {
        auto deadline = steady::now() + patience;
        while (!bytes.empty() && steady::now() < deadline) {
            ssize_t n = ::write(caller_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else {
                pollfd p{caller_, POLLOUT, 0};
                (void)::poll(&p, 1, 50);
            }
            read_available();
        }
        EXPECT_TRUE(bytes.empty()) << "the program took no more keys";
    }
    // Sends what the connection takes now, without waiting; how much went.
    std::size_t send_what_fits(std::string_view bytes) {
        ssize_t n = ::write(caller_, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void hang_up() {
        ::close(caller_);
        caller_ = -1;
    }
    // Waits for the end without reading what the program writes (a caller who never reads).
    exit_status wait_exit(millis timeout = patience) {
        auto deadline = steady::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return exit_status::from_wait(status);
            }
            if (steady::now() > deadline) {
                ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms";
                return {};
            }
            (void)::poll(nullptr, 0, 20);
        }
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int caller_ = -1;
    std::string output_;
};

// Resident memory of a process in kilobytes, from /proc.
long resident_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A caller who floods the line with keys faster than the call takes them holds the program
// to a bounded read-ahead: the rest waits with the sender, and memory stays as it was.
TEST(flooding_caller, holds_the_program_to_a_bounded_read_ahead) {
    sample_system sys;
    socket_call c(sys.kestle({"online", "9600", "guest"}), sys.scratch("console").string());
    ASSERT_TRUE(c.wait_for(command_prompt));
    long before = resident_kb(c.pid());
    ASSERT_GT(before, 0);
    // Keys without a line end for a few seconds, as fast as the connection takes them.
    const std::string block(64 * 1024, 'a');
    std::size_t sent = 0;
    auto until = steady::now() + 3s;
    while (steady::now() < until && sent < (std::size_t{256} << 20)) {
        std::size_t n = c.send_what_fits(block);
        sent += n;
        c.read_available();
        if (n == 0) (void)::poll(nullptr, 0, 1);
    }
    long after = resident_kb(c.pid());
    EXPECT_LT(after - before, 32 * 1024)
        << sent << " bytes sent; resident " << before << " kB before, " << after << " kB after";
    c.hang_up();
    EXPECT_EQ(c.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "LOST") << log[0];
}

// A caller who turns the pager off, asks for a long text and never reads: the text fills the
// connection, and after the idle limit the call ends as an idle one, with its logout record,
// instead of pinning the node.
TEST(caller_who_stops_reading, ends_as_idle_after_the_idle_limit) {
    sample_system sys;
    ASSERT_EQ(sys.remove_keyword("timeout"), 1);
    sys.add_static_line("timeout: 2");
    std::string text;
    while (text.size() < (std::size_t{4} << 20))
        text += "a line of a long text that nobody reads\n";
    sys.write("kestle/help/big", text);
    auto console = sys.scratch("console");
    socket_call c(sys.kestle({"online", "9600", "guest"}), console.string());
    c.send("term slow\rhelp big\r");
    EXPECT_EQ(c.wait_exit(), exit_status::exited(0));
    std::string seen = read_file(console);
    EXPECT_NE(seen.find("kestle.example: idle limit exceeded - logging out"), std::string::npos)
        << seen;
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "IDLE") << log[0];
}

struct line_end {
    const char* name;
    std::string end;
};

void PrintTo(const line_end& e, std::ostream* os) {
    *os << e.name;
}

class client_line_ends : public ::testing::TestWithParam<line_end> {};

// Name and password each with the client's own line end: the password answers the password
// prompt, and nothing of it is taken for a login name (nor logged in the clear).
TEST_P(client_line_ends, answer_the_password_prompt_with_the_password) {
    const std::string& end = GetParam().end;
    sample_system sys;
    sys.add_account("erin", {}, "secret");
    auto console = sys.scratch("console");
    pty_session s(sys.kestle({"online", "9600"}), pty_options().stderr_into_file(console.string()));
    ASSERT_TRUE(s.wait_for("Login or NEW: "));
    s.send("erin" + end);
    ASSERT_TRUE(s.wait_for("Password: "));
    s.send("secret" + end);
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye" + end);
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(s.count("Login or NEW: "), 1u);
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
    if (std::filesystem::exists(sys.kestle_dir() / "admin/logfail")) {
        EXPECT_EQ(sys.read("kestle/admin/logfail").find("secret"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(e2e, client_line_ends,
                         ::testing::Values(line_end{"cr_lf", "\r\n"},
                                           line_end{"cr_nul", std::string("\r\0", 2)},
                                           line_end{"lf", "\n"}, line_end{"cr", "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cursor and function keys typed in the middle of a command leave nothing in it.
TEST(remote_cursor_keys, leave_nothing_in_the_line) {
    for (const char* keys : {"by\x1b[Ae\r", "b\x1bOPy\x1b[15~e\x1b[D\r", "\x1b[1;5Cbye\r"}) {
        SCOPED_TRACE(visible(keys));
        sample_system sys;
        pty_session s(sys.kestle({"online", "9600", "guest"}),
                      pty_options().stderr_into_file(sys.scratch("console").string()));
        ASSERT_TRUE(s.wait_for(command_prompt));
        s.send(keys);
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find("[A"), std::string::npos) << visible(s.output());
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
    }
}

// On a handed-over line SIGTERM comes from the program that owns the connection when its
// caller has gone: the call ends as a lost carrier, with its record. SIGINT stays the sysop's
// hang-up, without one.
TEST(handed_over_line_signals, sigterm_is_the_caller_going_away) {
    struct row {
        int sig;
        const char* console_line;
        const char* reason;  // nullptr: no callers log line
    } rows[] = {
        {SIGTERM, "[terminated by signal: carrier lost]", "LOST"},
        {SIGINT, "[terminated by signal]", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(strsignal(r.sig));
        sample_system sys;
        auto console = sys.scratch("console");
        pty_session s(sys.kestle({"online", "2400", "guest"}),
                      pty_options().stderr_into_file(console.string()));
        ASSERT_TRUE(s.wait_for(command_prompt));
        s.send_signal(r.sig);
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        std::string seen = read_file(console);
        EXPECT_NE(seen.find(r.console_line), std::string::npos) << seen;
        auto log = sys.callers_log();
        if (!r.reason) {
            EXPECT_TRUE(log.empty()) << log[0];
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(callers_reason(log[0]), r.reason) << log[0];
        // The logout text went to the console only: the caller had gone.
        EXPECT_EQ(s.output().find("Thanks for calling"), std::string::npos);
    }
}

}  // namespace
}  // namespace kestle::testing
