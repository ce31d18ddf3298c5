// Many-callers benchmark: 256 callers at once through one listener, as inetd or systemd socket
// activation serves them, against a lone call measured in the same run. Goal: the 99th
// percentile of the calls at once takes at most twice the lone call.
//
// The benchmark is the listener and the callers both. It accepts on a loopback port and for
// each connection starts `kestle online 38400` with the connected socket as its standard input
// and output (standard error into one console file), over a sample tree with `nodes: 256`, so
// that each run takes a node of its own. Each caller connects, logs in with a password of its
// own, asks for a text of a few pages and pages through it, logs out and waits for the line to
// close; its call time runs from the connect until then. The callers speak plain TCP and answer
// telnet negotiation minimally (they agree to the server's echo and go-ahead suppression and
// refuse everything else), so they work whether or not Kestle speaks telnet on the socket.
//
// Nothing may be lost: after every round the callers log has one line more per caller, ending
// as "BYE", each account's record counts its calls, every node lock is free again, and every
// run has ended with the exit code 0 and left no process of its group behind. Any of these
// failing fails the benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/pass.h"
#include "bench_node.h"
#include "pty_run.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace kestle::bench;

namespace {

constexpr double goal_ratio = 2.0;
constexpr double round_timeout_s = 300;
constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* text_end = "End of the manual.";

struct options {
    // The listener sets TCP_NODELAY on each connection before handing it over, as systemd's
    // NoDelay= does; inetd does not.
    bool nodelay = false;
    int callers = 256;
    int lone_calls = 5;
    int rounds = 1;
    bool verbose = false;
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--callers" && i + 1 < argc)
            o.callers = std::clamp(std::atoi(argv[++i]), 1, 999);
        else if (a == "--repeat" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--nodelay")
            o.nodelay = true;
        else
            throw bench_error(
                "usage: bench_many_callers [--callers N] [--repeat N] [--nodelay] [--verbose]");
    }
    return o;
}

std::string account_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "call%03d", i);  // the callers log keeps 8 letters
    return name;
}
std::string password_of(const std::string& name) {
    return "pw-" + name.substr(4) + "x";
}

// One caller's side of the connection, step by step.
struct caller {
    std::string name, password;
    int fd = -1;
    int step = 0;
    std::string text;          // what arrived, telnet commands taken out
    std::size_t searched = 0;  // where the next look for a prompt starts
    int telnet_state = 0;      // 0 data, 1 after IAC, 2 after WILL/WONT/DO/DONT, 3 in SB, 4 SB IAC
    unsigned char verb = 0;
    std::string pending;  // replies not yet written
    double started = 0, ended = 0;
    double step_at[6] = {};  // when each step was reached, for --verbose
    bool done = false;
    int pages = 0;
};

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char opt_echo = 1, opt_sga = 3;

// Takes the telnet commands out of what arrived and answers the options.
void take_bytes(caller& c, const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(data[i]);
        switch (c.telnet_state) {
            case 0:
                if (b == IAC)
                    c.telnet_state = 1;
                else
                    c.text.push_back(static_cast<char>(b));
                break;
            case 1:
                if (b == IAC) {
                    c.text.push_back(static_cast<char>(b));
                    c.telnet_state = 0;
                } else if (b >= WILL && b <= DONT) {
                    c.verb = b;
                    c.telnet_state = 2;
                } else {
                    c.telnet_state = b == SB ? 3 : 0;
                }
                break;
            case 2: {
                unsigned char reply = 0;
                if (c.verb == WILL) reply = (b == opt_echo || b == opt_sga) ? DO : DONT;
                if (c.verb == DO) reply = WONT;
                if (reply) {
                    c.pending.push_back(static_cast<char>(IAC));
                    c.pending.push_back(static_cast<char>(reply));
                    c.pending.push_back(static_cast<char>(b));
                }
                c.telnet_state = 0;
                break;
            }
            case 3:
                if (b == IAC) c.telnet_state = 4;
                break;
            case 4:
                c.telnet_state = b == SE ? 0 : 3;
                break;
        }
    }
}

bool arrived(caller& c, std::string_view what) {
    std::size_t at = c.text.find(what, c.searched);
    if (at == std::string::npos) return false;
    c.searched = at + what.size();
    return true;
}

void say(caller& c, const std::string& keys) {
    c.pending += keys;
}

// Moves the caller on as far as what has arrived allows.
void advance(caller& c) {
    for (;;) {
        switch (c.step) {
            case 0:
                if (!arrived(c, login_prompt)) return;
                say(c, c.name + "\r");
                break;
            case 1:
                if (!arrived(c, password_prompt)) return;
                say(c, c.password + "\r");
                break;
            case 2:
                if (!arrived(c, command_prompt)) return;
                say(c, "manual\r");
                break;
            case 3:
                // The pager's prompt is "[more] ", or " more " highlighted for ANSI terminals;
                // no line of the text has the word.
                if (c.text.find(text_end, c.searched) != std::string::npos) break;
                if (!arrived(c, "more")) return;
                say(c, " ");
                ++c.pages;
                continue;
            case 4:
                if (!arrived(c, command_prompt)) return;
                say(c, "bye\r");
                break;
            default:
                return;  // waits for the line to close
        }
        c.step_at[c.step] = now_ms();
        ++c.step;
    }
}

int listen_on_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw bench_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1024) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw bench_error("listen: " + std::string(std::strerror(errno)));
    port = ntohs(a.sin_port);
    return fd;
}

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw bench_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
        throw bench_error("connect: " + std::string(std::strerror(errno)));
    return fd;
}

// The system under test and the runs it has started.
class bench_system {
  public:
    bench_system(const fs::path& root, int accounts) : root_(root) {
        tree_ = root / "tree";
        if (run_quietly(
                {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree_.string()}))
            throw bench_error("kestle-setup could not install the sample tree");
        static_file_ = tree_ / "static";
        std::string text = read_file(static_file_);
        // Every caller a node of its own, and calls enough per day for every round.
        text += "\nnodes: " + std::to_string(accounts) +
                "\ncalls: 9999 9999 9999 9999 9999 9999 9999 9999 9999 9999\n";
        write_file(static_file_, text);
        std::string manual;
        for (int i = 1; i <= 60; ++i)
            manual += "Line " + std::to_string(i) + " of the manual.\n";
        manual += std::string(text_end) + "\n";
        write_file(tree_ / "kestle/words/manual", manual);
        for (int i = 0; i <= accounts; ++i)
            add_account(account_name(i));
        consoles_ = (root / "consoles").string();
    }

    const fs::path& tree() const { return tree_; }
    const fs::path& static_file() const { return static_file_; }
    const std::string& consoles() const { return consoles_; }

    void add_account(const std::string& name) {
        fs::path pw = root_ / "password";
        write_file(pw, password_of(name) + "\n");
        // kestle-setup reads the password from standard input.
        if (run_quietly({"sh", "-c", "exec \"$0\" add \"$1\" \"$2\" --password-stdin <\"$3\"",
                         KESTLE_SETUP_BINARY, static_file_.string(), name, pw.string()}))
            throw bench_error("kestle-setup could not add " + name);
    }

    // Starts a run for an accepted connection, as inetd's nowait does: the socket on standard
    // input and output, a session of its own.
    void serve(int conn) {
        int err = ::open(consoles_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::string env_kestle = "KESTLE=" + static_file_.string();
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) throw bench_error("fork: " + std::string(std::strerror(errno)));
        if (pid == 0) {
            // Should the benchmark die, its runs die with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::setsid();
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(conn, 0);
            ::dup2(conn, 1);
            if (err >= 0) ::dup2(err, 2);
            ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) & ~O_NONBLOCK);
            std::vector<char*> envp;
            for (char** e = environ; *e; ++e)
                if (std::strncmp(*e, "KESTLE=", 7) != 0) envp.push_back(*e);
            envp.push_back(env_kestle.data());
            envp.push_back(nullptr);
            const char* argv[] = {KESTLE_BINARY, "online", "38400", nullptr};
            ::execve(argv[0], const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
        if (err >= 0) ::close(err);
        runs_.insert(pid);
    }

    // Reaps the runs that have ended; a run that did not end with 0 is a failure.
    void reap(bool block) {
        for (;;) {
            if (runs_.empty()) return;
            int status = 0;
            pid_t pid = ::waitpid(-1, &status, block ? 0 : WNOHANG);
            if (pid < 0 && errno == EINTR) continue;
            if (pid <= 0) return;
            if (!runs_.erase(pid)) continue;
            ended_.push_back(pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                bad_.push_back("run " + std::to_string(pid) + " ended with status " +
                               std::to_string(status));
        }
    }

    std::size_t running() const { return runs_.size(); }

    // Every run has ended well, and none left a process of its session behind.
    void check_runs_ended() {
        for (const auto& b : bad_)
            throw bench_error(b + " (consoles: " + consoles_ + ")");
        for (pid_t pid : ended_)
            if (::kill(-pid, 0) == 0 || errno != ESRCH)
                throw bench_error("a process of run " + std::to_string(pid) + " is still there");
        ended_.clear();
    }

    void stop_all() {
        for (pid_t pid : runs_)
            ::kill(pid, SIGKILL);
        while (!runs_.empty()) {
            int status = 0;
            pid_t pid = ::waitpid(-1, &status, 0);
            if (pid < 0 && errno != EINTR) break;
            if (pid > 0) runs_.erase(pid);
        }
    }

    ~bench_system() { stop_all(); }

  private:
    fs::path root_, tree_, static_file_;
    std::string consoles_;
    std::set<pid_t> runs_;
    std::vector<pid_t> ended_;
    std::vector<std::string> bad_;
};

// The processor time of the runs reaped so far, user and system, in milliseconds.
double children_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// One round: these callers all connect at once; gives each one's call time in milliseconds.
std::vector<double> call_round(bench_system& sys, int listener, int port,
                               const std::vector<std::string>& names, bool nodelay,
                               bool verbose_steps) {
    std::vector<caller> callers(names.size());
    double start = now_ms();
    for (std::size_t i = 0; i < names.size(); ++i) {
        callers[i].name = names[i];
        callers[i].password = password_of(names[i]);
        callers[i].started = now_ms();
        callers[i].fd = connect_to(port);
    }
    std::size_t left = callers.size();
    std::vector<pollfd> fds;
    while (left > 0 || sys.running() > 0) {
        if (interrupted()) throw bench_error("interrupted");
        if (now_ms() - start > round_timeout_s * 1000) {
            std::string stuck;
            for (const auto& c : callers)
                if (!c.done) {
                    stuck = c.name + " at step " + std::to_string(c.step) + ", last: " +
                            c.text.substr(c.text.size() > 200 ? c.text.size() - 200 : 0);
                    break;
                }
            throw bench_error("the round did not end in time; " + std::to_string(left) +
                              " callers left, " + std::to_string(sys.running()) +
                              " runs still going; " + stuck);
        }
        fds.clear();
        fds.push_back({listener, POLLIN, 0});
        for (const auto& c : callers)
            if (!c.done)
                fds.push_back(
                    {c.fd, static_cast<short>(POLLIN | (c.pending.empty() ? 0 : POLLOUT)), 0});
        ::poll(fds.data(), fds.size(), 50);
        for (;;) {
            int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) break;
            int one = 1;
            if (nodelay) ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            sys.serve(conn);
            ::close(conn);
        }
        for (auto& c : callers) {
            if (c.done) continue;
            char buf[8192];
            for (;;) {
                ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n > 0) {
                    take_bytes(c, buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The line closed: after the logout that is the end of the call.
                    if (c.step < 5)
                        throw bench_error(c.name + ": the line closed at step " +
                                          std::to_string(c.step) + " after: " + c.text);
                    c.ended = now_ms();
                    c.done = true;
                    ::close(c.fd);
                    c.fd = -1;
                    --left;
                }
                break;
            }
            if (c.done) continue;
            advance(c);
            while (!c.pending.empty()) {
                ssize_t n = ::write(c.fd, c.pending.data(), c.pending.size());
                if (n <= 0) break;
                c.pending.erase(0, static_cast<std::size_t>(n));
            }
        }
        sys.reap(false);
    }
    if (verbose_steps) {
        const char* what[] = {"to the login prompt", "to the password prompt",
                              "to the command prompt", "paging", "to the prompt after the text"};
        for (int st = 0; st < 5; ++st) {
            std::vector<double> d;
            for (const auto& c : callers)
                d.push_back(c.step_at[st] - (st ? c.step_at[st - 1] : c.started));
            std::sort(d.begin(), d.end());
            std::fprintf(stderr, "    %-30s median %7.1f ms, p99 %7.1f ms\n", what[st],
                         d[d.size() / 2], d[d.size() * 99 / 100]);
        }
    }
    std::vector<double> times;
    for (const auto& c : callers) {
        if (c.pages < 2)
            throw bench_error(c.name + " saw " + std::to_string(c.pages) + " pager prompts");
        times.push_back(c.ended - c.started);
    }
    sys.check_runs_ended();
    return times;
}

std::vector<std::string> callers_log(const bench_system& sys) {
    std::vector<std::string> lines;
    std::string text = read_file(sys.tree() / "kestle/admin/callers");
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

bool node_held(const bench_system& sys, int number) {
    return kestle::testing::lock_held(sys.tree() / "kestle/system" /
                                      ("node" + std::to_string(number) + ".lock"));
}

// Nothing of the round was lost: one callers log line per call, each ending as BYE, in the
// names of the callers; each account's record counting its calls; every node free again.
void check_round(const bench_system& sys, std::size_t log_before,
                 const std::vector<std::string>& names, int calls_each, int nodes) {
    auto log = callers_log(sys);
    if (log.size() != log_before + names.size())
        throw bench_error("the callers log has " + std::to_string(log.size() - log_before) +
                          " new lines for " + std::to_string(names.size()) + " calls");
    std::multiset<std::string> logged;
    for (std::size_t i = log_before; i < log.size(); ++i) {
        const std::string& line = log[i];
        if (line.size() < 20 || line.substr(line.size() - 3) != "BYE")
            throw bench_error("callers log line \"" + line + "\"");
        std::string name = line.substr(12, 8);
        name.erase(name.find_last_not_of(' ') + 1);
        logged.insert(name);
    }
    if (logged != std::multiset<std::string>(names.begin(), names.end()))
        throw bench_error("the callers log names other callers than called");
    bench_node bn(sys.static_file());
    for (const auto& name : names) {
        auto r = kestle::accounts::namepw(bn.get(), name);
        if (!r || r->total_calls != calls_each)
            throw bench_error(name + "'s record counts " +
                              (r ? std::to_string(r->total_calls) : std::string("no")) +
                              " calls, not " + std::to_string(calls_each));
    }
    for (int i = 1; i <= nodes; ++i)
        if (node_held(sys, i)) throw bench_error("node " + std::to_string(i) + " is still held");
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

int run(const options& o) {
    // Each caller and each run holds a descriptor or two here.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    ::signal(SIGPIPE, SIG_IGN);
    temp_dir tmp;
    bench_system sys(tmp.path(), o.callers);
    int port = 0;
    int listener = listen_on_loopback(port);

    // The lone call, on an account of its own: one warm-up, then the median of a few.
    const std::vector<std::string> lone = {account_name(0)};
    std::vector<double> lone_ms;
    int lone_calls = 0;
    for (int i = 0; i <= o.lone_calls; ++i) {
        std::size_t before = callers_log(sys).size();
        double cpu = children_cpu_ms();
        double t = call_round(sys, listener, port, lone, o.nodelay, o.verbose && i == o.lone_calls)
                       .front();
        cpu = children_cpu_ms() - cpu;
        check_round(sys, before, lone, ++lone_calls, o.callers);
        if (i > 0) lone_ms.push_back(t);
        if (o.verbose) std::fprintf(stderr, "  lone call %.1f ms, %.1f ms of processor\n", t, cpu);
    }
    double lone_median = median(lone_ms);

    std::vector<std::string> names;
    for (int i = 1; i <= o.callers; ++i)
        names.push_back(account_name(i));
    std::vector<double> p99s, medians;
    for (int r = 1; r <= o.rounds; ++r) {
        std::size_t before = callers_log(sys).size();
        double cpu = children_cpu_ms();
        auto times = call_round(sys, listener, port, names, o.nodelay, o.verbose);
        cpu = children_cpu_ms() - cpu;
        check_round(sys, before, names, r, o.callers);
        p99s.push_back(percentile(times, 0.99));
        medians.push_back(median(times));
        if (o.verbose)
            std::fprintf(stderr,
                         "  %d at once: median %.1f ms, p99 %.1f ms, slowest %.1f ms, %.1f ms of "
                         "processor a call\n",
                         o.callers, medians.back(), p99s.back(), percentile(times, 1.0),
                         cpu / static_cast<double>(o.callers));
    }
    ::close(listener);
    double p99 = median(p99s);
    double ratio = p99 / lone_median;
    std::printf(
        "many callers: %d at once p99 %.1f ms (median %.1f ms), lone call %.1f ms, ratio %.2f "
        "(goal <= %g%s)\n",
        o.callers, p99, median(medians), lone_median, ratio, goal_ratio,
        ratio <= goal_ratio ? "" : ", missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "many callers: %s\n", e.what());
        return 1;
    }
}
