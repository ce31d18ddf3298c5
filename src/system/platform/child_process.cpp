// Child programs on Linux: fork and execv (never a search along PATH), a process group of their
// own, the terminal's foreground handed over and taken back, a pidfd to sleep on.
#include "system/platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "system/platform/descriptor_io.h"
#include "system/platform/process_table.h"

namespace kestle::platform {
namespace {

std::int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void sleep_ms(int ms) {
    if (ms > 0) ::poll(nullptr, 0, ms);
}

// Closes the descriptors from..to (both included), in one call where the kernel has it. An
// older kernel has them closed one by one up to the limit of open files, but no further than
// 65535: a limit of millions would cost seconds at every start.
void close_span(unsigned from, unsigned to) {
    if (from > to) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, from, to, 0) == 0) return;
#endif
    constexpr rlim_t most = 65536;
    rlimit limit{};
    rlim_t open_files = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : most;
    if (open_files == RLIM_INFINITY || open_files > most) open_files = most;
    for (unsigned fd = from; fd <= to && fd < open_files; ++fd)
        ::close(static_cast<int>(fd));
}

// Between fork and exec only async-signal-safe calls: the child's group, its terminal, its
// streams, the signals as a fresh program has them, then the program. When the exec fails its
// error goes back through the pipe.
[[noreturn]] void become_child(const char* path, char* const* argv, int in, int out, int err,
                               int terminal, int controlling, const sigset_t& mask,
                               int error_pipe) {
    auto fail = [&error_pipe] {
        int e = errno;
        (void)!write(error_pipe, &e, sizeof e);
        _exit(127);
    };
    if (controlling >= 0) {
        // A session of its own with the pseudo-terminal as its terminal: its group is its
        // process id as elsewhere, and it has the terminal's foreground from the start.
        if (setsid() < 0 || ioctl(controlling, TIOCSCTTY, 0) != 0) fail();
    } else {
        setpgid(0, 0);
        // SIGTTOU is blocked (the parent's mask), so a group in the background may take the
        // foreground; it must have it before it can read the terminal.
        if (terminal >= 0) tcsetpgrp(terminal, getpid());
    }
    // First out of the way of 0, 1 and 2, so that no stream is overwritten by another (nor the
    // error pipe, should the program have been started with a stream closed).
    int high_error = fcntl(error_pipe, F_DUPFD_CLOEXEC, 10);
    if (high_error >= 0) error_pipe = high_error;
    int high_in = fcntl(in, F_DUPFD_CLOEXEC, 10);
    int high_out = fcntl(out, F_DUPFD_CLOEXEC, 10);
    int high_err = err == out ? high_out : fcntl(err, F_DUPFD_CLOEXEC, 10);
    if (high_error < 0 || high_in < 0 || high_out < 0 || high_err < 0 || dup2(high_in, 0) < 0 ||
        dup2(high_out, 1) < 0 || dup2(high_err, 2) < 0)
        fail();
    // Ours are all close-on-exec, but whoever started the program may have left some of his
    // open: they are not the child's. Only the error pipe stays until the exec.
    close_span(3, static_cast<unsigned>(error_pipe) - 1);
    close_span(static_cast<unsigned>(error_pipe) + 1, ~0U);
    // Ignored signals stay ignored across an exec (SIGPIPE is, here): the program gets the
    // defaults, and the mask the program had before it blocked SIGTTOU.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execv(path, argv);
    fail();
    _exit(127);  // fail() does not come back; said again for the compiler's [[noreturn]]
}

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

int status_of_wait(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 0;
}

// Calls each(pgrp, session) for every process there that is not a zombie, until it says
// stop; false when /proc cannot be read.
template <class F>
bool each_live_process(F&& each) {
    return each_process([&](const process_entry& p) {
        if (p.state == 'Z' || p.state == 'X') return true;
        return static_cast<bool>(each(p.pgrp, p.session));
    });
}

// A process of the group that is not a zombie. A zombie nobody reaps (a container's first
// process may not) has ended all the same.
bool live_member(pid_t group) {
    bool found = false;
    bool looked = each_live_process([&](pid_t pgrp, pid_t) {
        found = pgrp == group;
        return !found;
    });
    return found || !looked;  // cannot tell: kill said it is there
}

}  // namespace

result<child_process> child_process::start(const std::string& path,
                                           const std::vector<std::string>& args,
                                           const child_io& io) {
    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> words = args.empty() ? std::vector<std::string>{path} : args;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int null_fd = -1;
    if (io.input < 0 || io.output < 0 || (io.error < 0 && io.error != child_io::as_output)) {
        null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) return last_failure("open", "/dev/null");
    }
    int in = io.input >= 0 ? io.input : null_fd;
    int out = io.output >= 0 ? io.output : null_fd;
    int err = io.error == child_io::as_output ? out : io.error >= 0 ? io.error : null_fd;
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        failure f = last_failure("pipe", path);
        close_quietly(null_fd);
        return f;
    }

    // A SIGCHLD left ignored by whoever started the program has the kernel reap the children
    // itself: no status would be left to wait for, and the wait would never end.
    struct sigaction child_signal {};
    if (sigaction(SIGCHLD, nullptr, &child_signal) == 0 &&
        (child_signal.sa_handler == SIG_IGN || (child_signal.sa_flags & SA_NOCLDWAIT))) {
        child_signal = {};
        child_signal.sa_handler = SIG_DFL;
        sigemptyset(&child_signal.sa_mask);
        sigaction(SIGCHLD, &child_signal, nullptr);
    }

    child_process c;
    const bool session = io.controlling_terminal >= 0;
    int foreground = io.foreground >= 0 ? io.foreground : in;
    if (!session && isatty(foreground) && tcgetpgrp(foreground) == getpgrp())
        c.terminal_ = foreground;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &c.saved_mask_);
    c.mask_saved_ = true;

    pid_t pid = fork();
    if (pid == 0)
        become_child(path.c_str(), argv.data(), in, out, err, c.terminal_, io.controlling_terminal,
                     c.saved_mask_, error_pipe[1]);
    int fork_error = errno;
    close_quietly(error_pipe[1]);
    close_quietly(null_fd);
    if (pid < 0) {
        close_quietly(error_pipe[0]);
        c.terminal_ = -1;
        c.take_foreground_back();
        return failure{"fork", path, fork_error};
    }
    // Both sides set the group, so that it is there whichever runs first. Not for a session
    // leader to be: a child made a group leader already could no longer start its session.
    if (!session) setpgid(pid, pid);
    if (c.terminal_ >= 0) tcsetpgrp(c.terminal_, pid);
    c.pid_ = pid;
    c.reaped_ = false;

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close_quietly(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        c.reaped(st);
        return failure{"exec", path, exec_error};
    }
    c.pidfd_ = pidfd_of(pid);
    return c;
}

child_process::~child_process() {
    end();
    close_quietly(pidfd_);
}

child_process::child_process(child_process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      status_(o.status_),
      terminal_(std::exchange(o.terminal_, -1)),
      mask_saved_(std::exchange(o.mask_saved_, false)),
      saved_mask_(o.saved_mask_) {}

child_process& child_process::operator=(child_process&& o) noexcept {
    if (this != &o) {
        end();
        close_quietly(pidfd_);
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::exchange(o.pidfd_, -1);
        reaped_ = std::exchange(o.reaped_, true);
        status_ = o.status_;
        terminal_ = std::exchange(o.terminal_, -1);
        mask_saved_ = std::exchange(o.mask_saved_, false);
        saved_mask_ = o.saved_mask_;
    }
    return *this;
}

void child_process::reaped(int wait_status) {
    reaped_ = true;
    status_ = status_of_wait(wait_status);
    close_quietly(pidfd_);
    take_foreground_back();
}

void child_process::take_foreground_back() {
    // SIGTTOU is still blocked: a process in the background may take the foreground back.
    if (terminal_ >= 0) tcsetpgrp(terminal_, getpgrp());
    terminal_ = -1;
    if (mask_saved_) sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    mask_saved_ = false;
}

child_process::wake child_process::wait(int timeout_ms, int watch_fd) {
    if (reaped_) return wake::ended;
    pollfd fds[2];
    nfds_t count = 0;
    if (pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    int watch = -1;
    if (watch_fd >= 0) {
        watch = static_cast<int>(count);
        fds[count++] = {watch_fd, POLLRDHUP, 0};
    }
    // Without a pidfd the end shows only to waitpid: it is asked often, never in a tight loop.
    int t = timeout_ms;
    if (pidfd_ < 0 && (t < 0 || t > 50)) t = 50;
    int r = ::poll(count ? fds : nullptr, count, t);
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG | WUNTRACED) == pid_) {
        // A stop key at its terminal: no job control stands between the child and the caller
        // to let it go on, so it goes on at once, and the call with it.
        if (WIFSTOPPED(st)) {
            kill(-pid_, SIGCONT);
            return wake::time_passed;
        }
        reaped(st);
        return wake::ended;
    }
    if (r > 0 && watch >= 0 && (fds[watch].revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)))
        return wake::hung_up;
    return wake::time_passed;
}

child_process::wake child_process::wait(int timeout_ms, std::span<fd_watch> watches) {
    constexpr std::size_t most = 8;
    pollfd fds[most + 1];
    nfds_t count = 0;
    if (!reaped_ && pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    const nfds_t first_watch = count;
    for (std::size_t i = 0; i < watches.size() && i < most; ++i) {
        fd_watch& w = watches[i];
        w.readable = w.writable = w.hung_up = false;
        short events =
            static_cast<short>((w.for_input ? POLLIN : 0) | (w.for_output ? POLLOUT : 0));
        // A descriptor watched for nothing is left out: poll would still report its hang-up.
        fds[count++] = {events ? w.fd : -1, events, 0};
    }
    int t = timeout_ms;
    if (!reaped_ && pidfd_ < 0 && (t < 0 || t > 50)) t = 50;
    int r = ::poll(count ? fds : nullptr, count, t);
    bool any = false;
    if (r > 0) {
        for (std::size_t i = 0; i < watches.size() && i < most; ++i) {
            short got = fds[first_watch + i].revents;
            fd_watch& w = watches[i];
            w.readable = (got & POLLIN) != 0;
            w.writable = (got & POLLOUT) != 0;
            w.hung_up = (got & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            any = any || w.readable || w.writable || w.hung_up;
        }
    }
    if (!reaped_) {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG | WUNTRACED) == pid_) {
            if (WIFSTOPPED(st))
                kill(-pid_, SIGCONT);  // as in the other wait: nobody is there to let it go on
            else
                reaped(st);
        }
    }
    if (any) return wake::ready;
    return reaped_ ? wake::ended : wake::time_passed;
}

void child_process::end(int grace_ms) {
    if (reaped_) return;
    kill(-pid_, SIGHUP);
    kill(-pid_, SIGCONT);
    std::int64_t until = now_ms() + grace_ms;
    for (;;) {
        std::int64_t left = until - now_ms();
        if (!reaped_) {
            if (left <= 0) break;
            wait(static_cast<int>(left < 50 ? left : 50));
            continue;
        }
        if (!group_alive(pid_) || left <= 0) break;
        sleep_ms(static_cast<int>(left < 20 ? left : 20));
    }
    if (group_alive(pid_)) kill(-pid_, SIGKILL);
    if (!reaped_) {
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped(st);
    }
}

bool group_alive(pid_t group) {
    if (group <= 0) return false;
    if (kill(-group, 0) != 0 && errno == ESRCH) return false;
    return live_member(group);
}

std::vector<pid_t> session_groups(pid_t session) {
    std::vector<pid_t> groups;
    if (session <= 0) return groups;
    (void)each_live_process([&](pid_t pgrp, pid_t sid) {
        if (sid == session && std::find(groups.begin(), groups.end(), pgrp) == groups.end())
            groups.push_back(pgrp);
        return true;
    });
    return groups;
}

void hang_up_group(pid_t group) {
    if (group <= 0) return;
    kill(-group, SIGHUP);
    kill(-group, SIGCONT);
}

void end_groups(const std::vector<pid_t>& groups, int grace_ms) {
    std::vector<pid_t> left;
    for (pid_t g : groups) {
        if (!group_alive(g)) continue;
        kill(-g, SIGHUP);
        kill(-g, SIGCONT);
        left.push_back(g);
    }
    std::int64_t until = now_ms() + grace_ms;
    while (!left.empty()) {
        std::vector<pid_t> still;
        for (pid_t g : left)
            if (group_alive(g)) still.push_back(g);
        left = std::move(still);
        std::int64_t remaining = until - now_ms();
        if (left.empty() || remaining <= 0) break;
        sleep_ms(static_cast<int>(remaining < 20 ? remaining : 20));
    }
    for (pid_t g : left)
        kill(-g, SIGKILL);
}

bool become_subreaper() {
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

namespace {

// The processes whose parent is this one, ended ones too (they are reaped here).
std::vector<pid_t> own_children() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    (void)each_process([&](const process_entry& p) {
        if (p.ppid == self) found.push_back(p.pid);
        return true;
    });
    return found;
}

// Reaps every child that has ended; true when some are still there.
bool reap_ended(const std::vector<pid_t>& pids) {
    bool left = false;
    for (pid_t p : pids) {
        int status = 0;
        pid_t r = waitpid(p, &status, WNOHANG);
        if (r == 0) left = true;
    }
    return left;
}

}  // namespace

void end_orphans(int grace_ms) {
    for (int round = 0; round < 8; ++round) {
        std::vector<pid_t> pids = own_children();
        if (pids.empty()) return;
        for (pid_t p : pids) {
            kill(p, SIGHUP);
            kill(p, SIGCONT);
        }
        std::int64_t until = now_ms() + grace_ms;
        while (reap_ended(pids) && now_ms() < until)
            sleep_ms(20);
        for (pid_t p : pids)
            kill(p, SIGKILL);
        // A process stuck in the kernel may take a moment to go; it is not waited for forever.
        until = now_ms() + 1000;
        while (reap_ended(pids) && now_ms() < until)
            sleep_ms(10);
    }
}

}  // namespace kestle::platform
