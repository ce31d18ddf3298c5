// A caller who comes in over SSH, through the real programs on loopback: a private sshd of the
// test's own (its host key, configuration and authorized key in a temporary directory) whose
// ForceCommand hands the session to `kestle online 38400`, and OpenSSH's own client on a
// pseudo-terminal. The caller logs in with a password, pages through a text and logs out; the
// session runs Kestle through the deployment wrapper, as the shipped sshd example does.
//
// sshd must run as root to switch to another user; a test that is not root runs it as its own
// user, which sshd allows for that user alone with PAM off. Where sshd is missing or cannot
// start, the test is skipped with the reason, unless KESTLE_REQUIRE_SSHD is set (the test
// command sets it as root and in CI, where it installs openssh-server): then it fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

extern char** environ;

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";

bool sshd_required() {
    const char* e = std::getenv("KESTLE_REQUIRE_SSHD");
    return e && *e && std::string_view(e) != "0";
}

// Runs a program to its end with its output in a file; its exit code, -1 when it did not end
// normally.
int run_to_end(const std::vector<std::string>& args, const fs::path& log) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port that nobody listens on just now.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// The account the test runs as, which the caller logs in to; empty when it has no name.
std::string user_name() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_name ? pw->pw_name : "";
}

// sshd runs the ForceCommand through the account's shell: one that refuses sessions (nologin,
// false) leaves nothing to test with.
std::optional<std::string> account_unusable() {
    const passwd* pw = ::getpwuid(::geteuid());
    if (!pw || !pw->pw_name) return "the test's user has no account entry";
    std::string shell = pw->pw_shell ? pw->pw_shell : "";
    if (shell.empty()) shell = "/bin/sh";
    if (shell.ends_with("nologin") || shell.ends_with("/false") ||
        ::access(shell.c_str(), X_OK) != 0)
        return "the account " + std::string(pw->pw_name) + " has no login shell (" + shell + ")";
    return std::nullopt;
}

// An sshd that is not root cannot give the session's terminal to the group tty, and gives up
// the session when the system does not make new terminals in that group by itself (devpts
// mounted without gid=5, as in many containers).
std::optional<std::string> terminals_unusable_without_root() {
    if (::geteuid() == 0) return std::nullopt;
    const group* tty = ::getgrnam("tty");
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return "no pseudo-terminal can be opened";
    struct stat st {};
    bool in_tty = ::grantpt(master) == 0 && ::unlockpt(master) == 0 && ::ptsname(master) &&
                  ::stat(::ptsname(master), &st) == 0 && (!tty || st.st_gid == tty->gr_gid);
    ::close(master);
    if (in_tty) return std::nullopt;
    return "sshd not running as root cannot hand its session a terminal here: new terminals are "
           "not in the group tty (devpts without gid=5); run the test as root";
}

// The test's own sshd: in the foreground as our child, listening on 127.0.0.1 only, with
// everything it reads in the directory given. Stopped by its process id; should the test die
// first, the kernel sends it SIGTERM (it is our child and asks for that).
class private_sshd {
  public:
    // Empty when it runs; otherwise why it cannot.
    std::string start(const fs::path& dir, const std::string& force_command) {
        auto sshd = find_program("sshd");
        auto keygen = find_program("ssh-keygen");
        if (!sshd || !keygen) return "sshd or ssh-keygen is not installed (package openssh-server)";
        if (auto why = account_unusable()) return *why;
        if (auto why = terminals_unusable_without_root()) return *why;
        dir_ = dir;
        fs::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        fs::path setup_log = dir / "keygen.log";
        // A host key of its own and the caller's key, made now: no key is kept in the tree.
        for (const char* key : {"host_key", "caller_key"})
            if (run_to_end({*keygen, "-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()},
                           setup_log) != 0)
                return "ssh-keygen failed: " + read_file(setup_log);
        fs::copy_file(dir / "caller_key.pub", dir / "authorized_keys");

        if (geteuid() == 0) {
            // As root sshd separates its privileges into this directory; the package makes it
            // only when its service starts, which the test command never lets it do.
            ::mkdir("/run/sshd", 0755);
        }
        port_ = free_port();
        write_file(dir / "sshd_config",
                   "Port " + std::to_string(port_) +
                       "\n"
                       "ListenAddress 127.0.0.1\n"
                       "HostKey " +
                       (dir / "host_key").string() +
                       "\n"
                       "PidFile none\n"
                       "AuthorizedKeysFile " +
                       (dir / "authorized_keys").string() +
                       "\n"
                       // The temporary directory is not laid out as a home directory is.
                       "StrictModes no\n"
                       "UsePAM no\n"
                       "PubkeyAuthentication yes\n"
                       "PasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\n"
                       "PermitRootLogin prohibit-password\n"
                       "AllowUsers " +
                       user_name() +
                       "\n"
                       "PrintMotd no\n"
                       "PrintLastLog no\n"
                       "X11Forwarding no\n"
                       "AllowTcpForwarding no\n"
                       "ForceCommand " +
                       force_command + "\n");
        std::string config = (dir / "sshd_config").string();
        std::string log = (dir / "sshd.log").string();
        pid_ = ::fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execl(sshd->c_str(), sshd->c_str(), "-D", "-f", config.c_str(), "-E", log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto deadline = steady::now() + patience;
        while (steady::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "sshd ended at its start: " + read_file(log);
            }
            if (accepts_connections(port_)) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return "sshd did not listen on 127.0.0.1:" + std::to_string(port_) + ": " + read_file(log);
    }

    ~private_sshd() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string log() const { return read_file(dir_ / "sshd.log"); }

    // OpenSSH's client for a session with a terminal, with the caller's key and a known-hosts
    // file of the test's own; no configuration of the machine or the user is read.
    program client(const std::string& ssh) const {
        return {
            ssh,
            {"-F", "/dev/null", "-p", std::to_string(port_), "-i", (dir_ / "caller_key").string(),
             "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
             "UserKnownHostsFile=" + (dir_ / "known_hosts").string(), "-o",
             "StrictHostKeyChecking=no", "-o", "LogLevel=ERROR", "-tt", user_name() + "@127.0.0.1"},
            {{"TERM", "vt100"}}};
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Where sshd cannot be had the test is skipped, or fails when it is required.
#define START_SSHD_OR_SKIP(server, dir, command)                                      \
    do {                                                                              \
        std::string why = (server).start((dir), (command));                           \
        if (!why.empty()) {                                                           \
            if (sshd_required()) FAIL() << "KESTLE_REQUIRE_SSHD is set, but " << why; \
            GTEST_SKIP() << why;                                                      \
        }                                                                             \
    } while (0)

TEST(ssh_call, logs_in_with_a_password_pages_a_text_and_logs_out) {
    auto ssh = find_program("ssh");
    if (!ssh) {
        if (sshd_required()) FAIL() << "KESTLE_REQUIRE_SSHD is set, but ssh is not installed";
        GTEST_SKIP() << "ssh is not installed (package openssh-client)";
    }
    sample_system sys;
    sys.add_account("erin", {"--identity", "Erin Example"}, "secret12");
    // A text longer than a screen, so that the pager stops in it.
    std::string manual;
    for (int i = 1; i <= 60; ++i)
        manual += "Line " + std::to_string(i) + " of the manual.\n";
    manual += "End of the manual.\n";
    sys.write("kestle/words/manual", manual);

    private_sshd server;
    // The session runs the shipped wrapper in its one-shot form, as the example sshd_config does.
    std::string command =
        "env KESTLE=" + sys.static_file().string() + " KESTLE_PROGRAM=" + kestle_program() +
        " sh " + (source_dir() / "share/deploy/kestle-line").string() + " once online 38400";
    START_SSHD_OR_SKIP(server, sys.scratch("ssh"), command);

    pty_session s(server.client(*ssh));
    ASSERT_TRUE(s.wait_for_next(login_prompt)) << server.log();
    s.send("erin\r");
    ASSERT_TRUE(s.wait_for_next(password_prompt));
    s.send("secret12\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    EXPECT_EQ(s.output().find("secret12"), std::string::npos) << "the password was echoed";

    s.send("manual\r");
    ASSERT_TRUE(s.wait_for_next("Line 1 of the manual."));
    // The pager stops within the first screen; each answer shows one more page.
    int pages = 0;
    while (s.output().find("End of the manual.") == std::string::npos && pages < 10) {
        ASSERT_TRUE(s.wait_for_next("more"));
        s.send(" ");
        ++pages;
        s.pump(std::chrono::milliseconds(100));
    }
    EXPECT_GE(pages, 2) << "60 lines on a 25-row screen are more than two pages";
    ASSERT_TRUE(s.wait_for("End of the manual."));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0)) << server.log();
    server.stop();

    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u) << server.log();
    EXPECT_EQ(log[0].substr(0, 5), "00001");
    EXPECT_EQ(log[0].substr(6, 5), "38.4k") << log[0];
    EXPECT_EQ(log[0].substr(12, 8), "erin    ") << log[0];
    EXPECT_EQ(callers_reason(log[0]), "BYE") << log[0];
    // The caller's session was the line: nothing of the console reached him.
    EXPECT_EQ(s.output().find("[online"), std::string::npos);
    EXPECT_NE(sys.read("kestle/admin/console").find("[online 38400]"), std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
