// Programs on pseudo-terminals for the benchmark drivers: forkpty, a reader on the master side,
// and a stop that always ends with the child reaped.
#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

// Starts programs on pseudo-terminals or with their standard output thrown away, and offers the
// timing and text helpers used around them. Everything that allocates is built before a fork, so
// the child only adjusts its descriptors and calls exec. Signal handlers just set one flag, which
// the reading and writing loops turn into a bench_error. Matching and draining share a buffer and
// a search position, fed by a single timed read. Stopping works without that flag check, so
// cleanup still completes while such an error unwinds.
extern char** environ;

namespace kestle::bench {
namespace {

// Nothing here sets it back to 0: after one signal every later check throws, and no new
// pty_process can be made.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
    g_interrupted = 1;
}

void check_interrupted() {
    if (g_interrupted) throw bench_error("interrupted");
}

// argv[0] as a path: as written when it has a slash, else the first executable in PATH.
std::string program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end, so a trailing colon yields one last empty entry, meaning
    // the current directory. For "/bin:" the passes start at 0 and 5, trying "/bin/name" and then
    // "./name".
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        start = colon + 1;
    }
    throw bench_error("cannot find " + name + " in PATH");
}

// The environment for the child, built before the fork so that the child only calls what is
// safe between fork and exec.
struct child_env {
    std::vector<std::string> strings;
    std::vector<char*> pointers;

    explicit child_env(const std::vector<std::pair<std::string, std::string>>& extra) {
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            // The '=' must follow the name directly: a replacement for TERM drops "TERM=xterm" but
            // keeps "TERMCAP=x", whose fifth character is 'C'.
            for (const auto& [k, v] : extra)
                if (entry.size() > k.size() && entry.substr(0, k.size()) == k &&
                    entry[k.size()] == '=')
                    replaced = true;
            if (!replaced) strings.emplace_back(entry);
        }
        for (const auto& [k, v] : extra)
            strings.push_back(k + "=" + v);
        // Pointers are taken only once the vector is complete, because growing it could move the
        // characters they point to. They refer into this object's own strings, so it must stay
        // alive and uncopied until exec.
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

struct child_argv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;

    explicit child_argv(const std::vector<std::string>& argv) : strings(argv) {
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// Between fork and exec: the child dies with this process, so nothing outlives a crashed run.
void prepare_child(pid_t parent, bool stderr_to_null) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, in which case no death signal would come;
    // a changed parent id reveals that.
    if (getppid() != parent) _exit(127);
    if (stderr_to_null) {
        int fd = open("/dev/null", O_WRONLY);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
        // If descriptor 2 was closed on entry, open can return 2 itself, and closing it would undo
        // the redirection.
        if (fd != 2) close(fd);
    }
}

}  // namespace

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void install_interrupt_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a poll in progress returns and the flag is seen
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // An ignored signal stays ignored across exec, so started programs inherit this setting, while
    // the three caught above return to their default action there.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

bool interrupted() {
    return g_interrupted != 0;
}

// Only standard output is discarded; standard error still shows. A failed exec comes back as 127,
// like a program that exits with that code itself.
int run_quietly(const std::vector<std::string>& argv) {
    std::string path = program_path(argv.at(0));
    child_argv args(argv);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw bench_error("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        prepare_child(parent, false);
        int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0) dup2(fd, 1);
        execv(path.c_str(), args.pointers.data());
        _exit(127);
    }
    int status = 0;
    // A caught signal ends waitpid with EINTR. The child is then asked to terminate, and the loop
    // goes on waiting so that it is still reaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw bench_error("waitpid: " + std::string(std::strerror(errno)));
        if (g_interrupted) kill(pid, SIGTERM);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pty_process::pty_process(const launch& how) : name_(how.argv.at(0)) {
    check_interrupted();
    std::string path = program_path(how.argv.at(0));
    child_argv args(how.argv);
    child_env env(how.env);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(how.columns);
    size.ws_row = static_cast<unsigned short>(how.rows);
    pid_t parent = getpid();
    // Taken before the fork, so times measured from here include the fork and the exec.
    started_ = now_ms();
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw bench_error("forkpty: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        prepare_child(parent, how.stderr_to_null);
        execve(path.c_str(), args.pointers.data(), env.pointers.data());
        _exit(127);
    }
    buf_.reserve(1 << 16);
}

pty_process::~pty_process() {
    try {
        stop();
    } catch (const bench_error&) {
        // stop() only throws when waitpid itself fails; nothing more can be done here.
    }
}

// True means only that the end has not been reached: a timeout or an interrupted call returns it
// too, with nothing added. Callers therefore loop against their own deadline.
bool pty_process::read_some(int timeout_ms) {
    if (eof_) return false;
    pollfd p{master_, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    check_interrupted();
    if (r < 0) {
        if (errno == EINTR) return true;
        throw bench_error("poll: " + std::string(std::strerror(errno)));
    }
    // A hang-up also wakes poll, though only POLLIN was asked for; the read below tells it from
    // data.
    if (r == 0) return true;
    char chunk[1 << 16];
    ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n > 0) {
        buf_.append(chunk, static_cast<std::size_t>(n));
        total_ += static_cast<std::size_t>(n);
        return true;
    }
    if (n < 0 && errno == EINTR) return true;
    // EIO: every slave descriptor has been closed.
    eof_ = true;
    return false;
}

double pty_process::wait_for(std::string_view text, double timeout_s) {
    double deadline = now_ms() + timeout_s * 1e3;
    for (;;) {
        // Searching comes before the deadline check, so text already buffered is found even with
        // no time left. After a miss for a 5-byte text in 100 bytes, the search resumes at 96,
        // keeping the 4 bytes that could begin a match.
        std::size_t at = buf_.find(text, searched_);
        if (at != std::string::npos) {
            double t = now_ms();
            // Bytes after the match stay searchable. If two texts arrive in one read, the next
            // call finds the second at once and returns the time of that call.
            searched_ = at + text.size();
            return t;
        }
        // Only the last few bytes can start a match that the next read completes.
        if (buf_.size() >= text.size())
            searched_ = std::max(searched_, buf_.size() - text.size() + 1);
        double left = deadline - now_ms();
        if (left <= 0)
            throw bench_error(name_ + " did not send \"" + std::string(text) +
                              "\" in time; the end of what it sent: " + tail());
        // The cast truncates, so 0.4 ms left would become a zero timeout and a busy loop; adding 1
        // makes it wait.
        if (!read_some(static_cast<int>(left) + 1)) {
            if (buf_.find(text, searched_) != std::string::npos) continue;
            throw bench_error(name_ + " closed the terminal before \"" + std::string(text) +
                              "\"; the end of what it sent: " + tail());
        }
    }
}

double pty_process::drain_to_eof(double timeout_s) {
    double deadline = now_ms() + timeout_s * 1e3;
    for (;;) {
        double left = deadline - now_ms();
        if (left <= 0) throw bench_error(name_ + " did not close the terminal in time");
        if (!read_some(static_cast<int>(left) + 1)) return now_ms();
        // Nothing is searched here, so what was read need not be kept.
        searched_ = 0;
        // Buffer and search position must be reset together, or a match near the start of later
        // data would be skipped. The byte count is kept.
        buf_.clear();
    }
}

void pty_process::send(std::string_view bytes) {
    std::size_t done = 0;
    // A write may accept only part of the bytes, so the rest is offered again. An interrupt can
    // throw with some already sent.
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            throw bench_error("writing to " + name_ + ": " + std::strerror(errno));
        check_interrupted();
    }
}

void pty_process::forget() {
    buf_.clear();
    searched_ = 0;
    total_ = 0;
}

std::string pty_process::tail(std::size_t n) const {
    std::string t = buf_.size() > n ? buf_.substr(buf_.size() - n) : buf_;
    std::string shown;
    // Unsigned, so that bytes from 128 up are not negative and taken for control characters. The
    // limit n counts raw bytes; an escape such as \x1b takes four characters in the result.
    for (unsigned char c : t) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 32 || c == 127) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            shown += esc;
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return "[" + shown + "]";
}

bool pty_process::reap(bool block) {
    // A child can be waited for only once, so the result is remembered and status_ keeps its
    // value.
    if (reaped_) return true;
    for (;;) {
        pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return true;
        }
        if (r == 0) return false;
        if (errno != EINTR) throw bench_error("waitpid: " + std::string(std::strerror(errno)));
    }
}

int pty_process::stop(int grace_ms) {
    // Makes a second call, or the destructor after an explicit stop, return the saved status. It
    // also keeps -1 away from kill, where it would address every process that may be signalled.
    if (pid_ <= 0) return status_;
    // While the program winds down it may still write; the master is read so that it never
    // blocks on a full terminal.
    auto wait_ms = [&](double ms) {
        double until = now_ms() + ms;
        // Reaping is tried before the time is checked, so even a grace of 0 collects a program
        // that has already ended without signalling it.
        while (!reap(false)) {
            double left = until - now_ms();
            if (left <= 0) return false;
            // After end of file the master would report a hang-up immediately, so a plain 5 ms
            // sleep keeps this loop from spinning.
            if (eof_) {
                ::poll(nullptr, 0, 5);
            } else {
                pollfd p{master_, POLLIN, 0};
                // The wait is capped at 5 ms because the child's exit need not wake poll. What is
                // read here is dropped and not counted.
                if (::poll(&p, 1, std::min(5, static_cast<int>(left) + 1)) > 0) {
                    char chunk[4096];
                    if (::read(master_, chunk, sizeof chunk) <= 0) eof_ = true;
                }
            }
        }
        return true;
    };
    if (!wait_ms(grace_ms)) {
        kill(pid_, SIGTERM);
        if (!wait_ms(2000)) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait may block.
            reap(true);
        }
    }
    // Closed only after the reaping, since closing the master hangs up the terminal and could end
    // the program during its grace time.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    pid_ = -1;
    return status_;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t mid = v.size() / 2;
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5. An empty list gives 0.
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

std::string as_terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        // Every line feed gains a carriage return, even one that already has one: "a\r\n" becomes
        // "a\r\r\n".
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

paired_times time_in_turns(int warmup, int repeat, bool verbose, int decimals,
                           const std::function<double()>& kestle,
                           const std::function<double()>& reference) {
    paired_times t;
    // With warmup 2 and repeat 3 there are five pairs; the first two are dropped and the third is
    // printed as run 1. Equal indexes in the two lists belong to the same turn.
    for (int i = 0; i < warmup + repeat; ++i) {
        double k = kestle();
        double r = reference();
        if (i < warmup) continue;
        t.kestle.push_back(k);
        t.reference.push_back(r);
        if (verbose)
            std::fprintf(stderr, "  run %2d: kestle %.*f ms, reference %.*f ms\n", i - warmup + 1,
                         decimals, k, decimals, r);
    }
    return t;
}

}  // namespace kestle::bench
