// Log-append benchmark: many processes adding lines to one log at once through log_line, against
// plain POSIX appends under the same kind of lock. Goal: at least 0.9 of the reference's rate.
//
// Each kestle writer is a node started over a sample system installed by kestle-setup, with its
// file sharing on, so that every line goes through the real path: open the log for appending,
// take the lock on its first four bytes, append, unlock, close. Each reference writer does the
// same with bare calls: open with O_APPEND, F_OFD_SETLKW on bytes 0..3, one write of a line as
// long as the node's, unlock, close. The writers are forked and get ready (a node started, a
// line built), then all start together; the time runs from the start until the last one has
// written its last line. The two kinds of run take turns and the medians are reported.
//
// After every run the log is read back: it must hold exactly writers x lines lines, each one
// whole and each (writer, number) once, or the benchmark fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_node.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/logs.h"
#include "core/startup.h"
#include "node/node.h"
#include "pty_run.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

namespace fs = std::filesystem;
using namespace kestle::bench;

namespace {

constexpr double goal_ratio = 0.9;
constexpr const char* log_name = "appends";  // admin/appends in the installed tree
constexpr double ready_timeout_s = 60;
constexpr double run_timeout_s = 300;

struct options {
    int writers = 32;
    int lines = 2500;  // each writer's; a run then takes about a second or two
    int repeat = 5;
    int warmup = 1;
    bool verbose = false;
    bool only_kestle = false, only_reference = false;  // one kind alone, for a profiler
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--writers" && i + 1 < argc)
            o.writers = std::clamp(std::atoi(argv[++i]), 1, 99);
        else if (a == "--lines" && i + 1 < argc)
            o.lines = std::clamp(std::atoi(argv[++i]), 1, 999999);
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--only" && i + 1 < argc &&
                 (argv[i + 1] == std::string_view("kestle") ||
                  argv[i + 1] == std::string_view("reference"))) {
            o.only_kestle = argv[++i] == std::string_view("kestle");
            o.only_reference = !o.only_kestle;
        } else
            throw bench_error(
                "usage: bench_log_append [--writers N] [--lines N] [--repeat N]"
                " [--only kestle|reference] [--verbose]");
    }
    return o;
}

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The text of line `number` from writer `writer`. Its letters depend on both, so that a line
// cut short, or made of two, never reads as another whole line.
std::string line_body(int writer, int number) {
    char head[32];
    std::snprintf(head, sizeof head, "w%02d line %06d ", writer, number);
    std::string body = head;
    for (int i = 0; i < 48; ++i)
        body.push_back(static_cast<char>('a' + (writer * 7 + number + i) % 26));
    return body;
}

// What a log line looks like on this system: the date of the given length, then a part that
// is the same on every line of a writer without a caller (the device and the bar), then the text.
struct line_shape {
    std::size_t date_length = 0;
    std::string prefix;  // a whole line's prefix, date included
};

class descriptor {
  public:
    descriptor() = default;
    ~descriptor() { reset(); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct pipe_pair {
    descriptor read, write;
    pipe_pair() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw bench_error(errno_text("pipe"));
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// The writers of one run, by process id. Whatever way the run ends, they are killed and reaped.
class writer_set {
  public:
    ~writer_set() { kill_all(); }
    void add(pid_t pid) { pids_.push_back(pid); }

    // Waits for every writer and checks that each ended well.
    void reap_all() {
        while (!pids_.empty()) {
            int status = 0;
            pid_t pid = pids_.back();
            pid_t r = ::waitpid(pid, &status, 0);
            if (r < 0 && errno == EINTR) {
                if (interrupted()) throw bench_error("interrupted");
                continue;
            }
            if (r < 0) throw bench_error(errno_text("waitpid"));
            pids_.pop_back();
            if (WIFSIGNALED(status))
                throw bench_error("writer " + std::to_string(pid) + " was killed by signal " +
                                  std::to_string(WTERMSIG(status)));
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw bench_error("writer " + std::to_string(pid) + " ended with code " +
                                  std::to_string(WEXITSTATUS(status)));
        }
    }

    void kill_all() {
        for (pid_t pid : pids_)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        pids_.clear();
    }

  private:
    std::vector<pid_t> pids_;
};

// Reads `count` bytes, one from each writer, from a pipe whose writing ends they hold. An end of
// file first means that a writer died on the way.
void collect(int fd, int count, double timeout_s, const char* what) {
    double deadline = now_ms() + timeout_s * 1e3;
    int got = 0;
    while (got < count) {
        if (interrupted()) throw bench_error("interrupted");
        double left = deadline - now_ms();
        if (left <= 0)
            throw bench_error(std::string("the writers were not ") + what + " in time (" +
                              std::to_string(got) + " of " + std::to_string(count) + ")");
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left) + 1);
        if (r < 0 && errno != EINTR) throw bench_error(errno_text("poll"));
        if (r <= 0) continue;
        char buf[128];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw bench_error(errno_text("read"));
        if (n == 0)
            throw bench_error(std::string("a writer failed before it was ") + what + " (" +
                              std::to_string(got) + " of " + std::to_string(count) + ")");
        got += static_cast<int>(n);
    }
}

void tell(int fd) {
    char c = 1;
    while (::write(fd, &c, 1) < 0)
        if (errno != EINTR) _exit(5);
}

// One writer's work: get ready, say so, wait for the start, write its lines, say so. Returns
// the exit code.
using writer_work = std::function<int(int writer, const std::function<void()>& ready)>;

// Forks the writers, starts them all at once and returns the milliseconds from the start until
// the last one has written its last line.
double run_writers(int writers, const writer_work& work) {
    pipe_pair ready, go, done;
    writer_set set;
    pid_t parent = ::getpid();
    std::fflush(nullptr);  // nothing buffered is written twice
    for (int w = 0; w < writers; ++w) {
        pid_t pid = ::fork();
        if (pid < 0) throw bench_error(errno_text("fork"));
        if (pid == 0) {
            // The writer dies with the benchmark, and an interrupt ends it at once.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) _exit(6);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            ready.read.reset();
            go.write.reset();
            done.read.reset();
            int code = 7;
            try {
                code = work(w, [&] {
                    // Closed at once, so that a writer that fails to get ready ends the wait.
                    tell(ready.write.get());
                    ready.write.reset();
                    char c;
                    // The start is the end of file, when the benchmark closes its end.
                    while (::read(go.read.get(), &c, 1) < 0 && errno == EINTR) {
                    }
                });
                if (code == 0) tell(done.write.get());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "log_append writer %d: %s\n", w, e.what());
            }
            std::fflush(stderr);
            _exit(code);  // none of the benchmark's own clean-up runs here
        }
        set.add(pid);
    }
    ready.write.reset();
    done.write.reset();
    go.read.reset();
    collect(ready.read.get(), writers, ready_timeout_s, "ready");
    double start = now_ms();
    go.write.reset();
    collect(done.read.get(), writers, run_timeout_s, "done");
    double ms = now_ms() - start;
    set.reap_all();
    return ms;
}

// The lines as log_line writes them: one written by a node here and read back.
line_shape probe_shape(const fs::path& static_file, const fs::path& admin) {
    bench_node bn(static_file);
    kestle::node& n = bn.get();
    if (!n.share.share_active) throw bench_error("the sample system does not share its files");
    line_shape s;
    s.date_length = kestle::core::date_text(n, 0, -1).size();
    std::string body = line_body(0, 0);
    kestle::core::log_line(n, "probe", body);
    std::string text = read_file(admin / "probe");
    fs::remove(admin / "probe");
    if (text.size() < body.size() + 1 || text.back() != '\n' ||
        text.compare(text.size() - 1 - body.size(), body.size(), body) != 0)
        throw bench_error("log_line wrote an unexpected line: " + text);
    s.prefix = text.substr(0, text.size() - 1 - body.size());
    if (s.prefix.size() < s.date_length) throw bench_error("log lines have no date: " + text);
    return s;
}

// The log holds each writer's lines once, every one of them whole. Returns the share of lines
// that follow one of the same writer: how often a writer took the lock again straight after
// letting it go, before any of those waiting for it.
double check_log(const fs::path& log, const line_shape& shape, int writers, int lines,
                 const char* kind) {
    std::string text = read_file(log);
    auto fail = [&](const std::string& why) {
        throw bench_error(std::string("the ") + kind + " log is wrong: " + why);
    };
    std::vector<std::vector<bool>> seen(static_cast<std::size_t>(writers),
                                        std::vector<bool>(static_cast<std::size_t>(lines)));
    std::size_t expected = static_cast<std::size_t>(writers) * static_cast<std::size_t>(lines);
    std::size_t count = 0, at = 0, again = 0;
    int last_writer = -1;
    std::string_view fixed = std::string_view(shape.prefix).substr(shape.date_length);
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) fail("the last line has no line end");
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++count;
        auto where = [&] {
            return "line " + std::to_string(count) + " \"" + std::string(line) + "\"";
        };
        if (line.size() <= shape.prefix.size() ||
            line.substr(shape.date_length, fixed.size()) != fixed)
            fail(where() + " is torn");
        std::string body(line.substr(shape.prefix.size()));
        int writer = -1, number = -1;
        if (std::sscanf(body.c_str(), "w%d line %d", &writer, &number) != 2 || writer < 0 ||
            writer >= writers || number < 0 || number >= lines || body != line_body(writer, number))
            fail(where() + " is torn");
        auto mark = seen[static_cast<std::size_t>(writer)][static_cast<std::size_t>(number)];
        if (mark) fail(where() + " is there twice");
        mark = true;
        again += writer == last_writer;
        last_writer = writer;
    }
    if (count != expected)
        fail(std::to_string(count) + " lines instead of " + std::to_string(expected));
    return static_cast<double>(again) / static_cast<double>(count);
}

// Each writer a node of its own, writing through log_line.
int kestle_writer(const fs::path& static_file, int writer, int lines,
                  const std::function<void()>& ready) {
    bench_node bn(static_file);
    kestle::node& n = bn.get();
    std::vector<std::string> bodies;
    bodies.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i)
        bodies.push_back(line_body(writer, i));
    ready();
    try {
        for (const std::string& body : bodies)
            kestle::core::log_line(n, log_name, body);
    } catch (const kestle::core::run_ending&) {
        std::fprintf(stderr, "log_append writer %d: the node gave up\n", writer);
        return 3;
    }
    return 0;
}

// Each writer the same sequence with bare calls, on a line of the same length.
int reference_writer(const std::string& path, const std::string& prefix, int writer, int lines,
                     const std::function<void()>& ready) {
    std::vector<std::string> whole;
    whole.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i)
        whole.push_back(prefix + line_body(writer, i) + "\n");
    auto failed = [&](const char* what) {
        std::fprintf(stderr, "log_append writer %d: %s %s: %s\n", writer, what, path.c_str(),
                     std::strerror(errno));
        return 4;
    };
    ready();
    for (const std::string& line : whole) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return failed("open");
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 4;
        while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
            if (errno != EINTR) return failed("lock");
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return failed("write");
        fl.l_type = F_UNLCK;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return failed("unlock");
        if (::close(fd) != 0) return failed("close");
    }
    return 0;
}

int run(const options& o) {
    temp_dir tmp;
    fs::path tree = tmp.path() / "tree";
    if (run_quietly(
            {KESTLE_SETUP_BINARY, "sample", KESTLE_SOURCE_DIR "/share/sample", tree.string()}))
        throw bench_error("kestle-setup could not install the sample tree");
    fs::path static_file = tree / "static";
    fs::path admin = tree / "kestle" / "admin";
    if (!fs::is_directory(admin)) throw bench_error("the sample tree has no admin directory");
    line_shape shape = probe_shape(static_file, admin);
    fs::path kestle_log = admin / log_name;
    // Beside the node's log, so that both paths are looked up alike.
    fs::path reference_log = admin / "reference";

    // One run of each kind: its time, and how often a writer followed itself in the log.
    struct one_run {
        double ms = 0, again = 0;
    };
    auto kestle_run = [&] {
        fs::remove(kestle_log);
        one_run r;
        r.ms = run_writers(o.writers, [&](int w, const std::function<void()>& ready) {
            return kestle_writer(static_file, w, o.lines, ready);
        });
        r.again = check_log(kestle_log, shape, o.writers, o.lines, "kestle");
        return r;
    };
    auto reference_run = [&] {
        fs::remove(reference_log);
        one_run r;
        r.ms = run_writers(o.writers, [&](int w, const std::function<void()>& ready) {
            return reference_writer(reference_log.string(), shape.prefix, w, o.lines, ready);
        });
        r.again = check_log(reference_log, shape, o.writers, o.lines, "reference");
        return r;
    };

    double total = static_cast<double>(o.writers) * static_cast<double>(o.lines);
    auto rate = [&](double ms) { return ms > 0 ? total / (ms / 1e3) : 0; };
    std::vector<double> kestle_ms, reference_ms;
    // In turns, so that a slow moment of the machine falls on both.
    for (int i = 0; i < o.warmup + o.repeat; ++i) {
        one_run k = o.only_reference ? one_run{} : kestle_run();
        one_run r = o.only_kestle ? one_run{} : reference_run();
        if (i < o.warmup) continue;
        kestle_ms.push_back(k.ms);
        reference_ms.push_back(r.ms);
        if (o.verbose)
            std::fprintf(stderr,
                         "  run %2d: kestle %.0f lines/s (%.0f ms, %.0f%% after the same writer),"
                         " reference %.0f lines/s (%.0f ms, %.0f%%)\n",
                         i - o.warmup + 1, rate(k.ms), k.ms, k.again * 100, rate(r.ms), r.ms,
                         r.again * 100);
    }
    if (o.verbose)
        std::fprintf(stderr, "  %d writers x %d lines of %zu bytes, medians of %d runs\n",
                     o.writers, o.lines, shape.prefix.size() + line_body(0, 0).size() + 1,
                     o.repeat);
    if (o.only_kestle || o.only_reference) {
        double ms = median(o.only_kestle ? kestle_ms : reference_ms);
        std::printf("log append: %s %.0f lines/s\n", o.only_kestle ? "kestle" : "reference",
                    rate(ms));
        return 0;
    }
    double k = rate(median(kestle_ms)), r = rate(median(reference_ms));
    double ratio = k / r;
    std::printf(
        "log append: kestle %.0f lines/s, reference %.0f lines/s, ratio %.2f"
        " (goal >= %g%s)\n",
        k, r, ratio, goal_ratio, ratio >= goal_ratio ? "" : ", missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_interrupt_handlers();
    try {
        return run(parse_options(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "log_append: %s\n", e.what());
        return 1;
    }
}
