// The pseudo-terminal driver: openpty and fork as forkpty does, with standard error and the
// controlling terminal chosen by the test; non-blocking reads fed into the screen model.
#include "support/pty_session.h"

#include "support/transfer_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Starts a program on the slave side of a pseudo-terminal and plays the terminal on the master
// side. Output read there is kept raw and also fed to the screen model, so the waits can search
// both. A wait loops over reading, checking, looking for the child's end and pausing, until its
// text appears, nothing more can come or its deadline passes. Once the child is reaped its process
// id is not signalled again, as the system may reuse it. Waits that fail record a test failure
// with a report, while a failed set-up throws. Running without a terminal has its own simpler loop
// over files.
extern char** environ;

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;

// A deadline that has passed gives 0, not a negative wait. Fractions are cut off, so 0.6 ms left
// also counts as 0, and pump then reads once without sleeping.
int millis_left(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<millis>(deadline - clock_type::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Takes the reason from errno, so it has to follow the failed call directly.
[[noreturn]] void fail_setup(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// argv and envp built before fork, so the child only calls async-signal-safe functions.
struct exec_image {
    // argv and envp point into these strings, so both lists must be complete before the first
    // pointer is taken: a later push_back could move the strings. A copy of the object would still
    // point into the original's strings.
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;

    explicit exec_image(const program& p) {
        args.push_back(p.path);
        args.insert(args.end(), p.args.begin(), p.args.end());
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            // The name must be followed by "=" to match: with KESTLE given, an inherited
            // "KESTLE=/a" is dropped and "KESTLE_X=1" stays. Dropping it matters because a lookup
            // in a list with two entries of one name could find the old one.
            for (const auto& [name, value] : p.env)
                if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                    entry[name.size()] == '=')
                    replaced = true;
            if (!replaced) env.emplace_back(entry);
        }
        for (const auto& [name, value] : p.env)
            env.push_back(name + "=" + value);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

void set_cloexec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

exit_status exit_status::from_wait(int status) {
    if (WIFEXITED(status)) return exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return signalled(WTERMSIG(status));
    // A status that is neither an exit nor a death by signal gives the default, still_running.
    return {};
}

std::ostream& operator<<(std::ostream& os, const exit_status& s) {
    switch (s.how) {
        case exit_status::kind::still_running:
            return os << "still running";
        case exit_status::kind::exited:
            return os << "exit code " << s.value;
        case exit_status::kind::signalled:
            return os << "killed by signal " << s.value << " (" << strsignal(s.value) << ")";
    }
    return os;
}

std::string visible(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // The newline is spelt out and then also made, so the report keeps the line layout of
            // the output.
            out += "\\n\n";
        } else if (c < 32 || c == 127) {
            // Room for four characters and the closing null: byte 7 becomes \x07. Bytes from 128
            // up are not escaped, so UTF-8 text stays readable.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

pty_session::pty_session(const program& p, const pty_options& options)
    : screen_(options.rows, options.columns) {
    exec_image image(p);

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.columns);
    int slave = -1;
    // The size is set as the pair is made, so the program finds it at its very first query.
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) fail_setup("openpty");
    // The program must not inherit the master: with a second copy open in the child, closing ours
    // would not hang up the terminal.
    set_cloexec(master_);
    set_cloexec(slave);
    // ptsname may reuse its buffer on a later call, so the name is copied. If it is empty,
    // current_mode has no answer.
    slave_name_ = ptsname(master_) ? ptsname(master_) : "";
    tcgetattr(slave, &initial_mode_);

    int err_fd = -1;
    if (options.err == stderr_to::file) {
        err_fd =
            ::open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err_fd < 0) fail_setup("open " + options.stderr_file);
    } else if (options.err == stderr_to::pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail_setup("pipe");
        err_pipe_ = fds[0];
        err_fd = fds[1];
        // Only the read end stops blocking. The write end has flags of its own, so the program's
        // standard error still blocks when the pipe is full.
        fcntl(err_pipe_, F_SETFL, fcntl(err_pipe_, F_GETFL) | O_NONBLOCK);
    }
    bool controlling = options.role == terminal_role::controlling;

    pid_ = fork();
    if (pid_ < 0) fail_setup("fork");
    if (pid_ == 0) {
        // The signal mask passes through fork and exec. Emptying it keeps a signal blocked in the
        // test process from being blocked in the program, where SIGHUP or SIGWINCH would then not
        // arrive.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Has to come before TIOCSCTTY, since only a session leader without a controlling terminal
        // can take one.
        setsid();
        if (controlling && ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
        // The copies made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive
        // execve while the descriptors they came from are closed by it.
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err_fd >= 0 ? err_fd : slave, 2);
        execve(image.argv[0], image.argv.data(), image.envp.data());
        // Reached only when execve failed; the test then sees exit code 127, or 126 when the
        // terminal could not be made the controlling one. _exit skips the exit handlers and
        // unwritten buffers copied from the test process.
        _exit(127);
    }
    // Only the child holds the slave now, so its end shows on the master as EIO.
    ::close(slave);
    // As long as this process held a write end itself, the pipe would never report end of file.
    if (err_fd >= 0) ::close(err_fd);
    // read_available reads until EAGAIN, so a blocking master would hang it as soon as the output
    // ran dry.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

pty_session::~pty_session() {
    // SIGKILL cannot be caught, so the wait that follows ends, and it leaves no zombie behind.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) ::close(master_);
    if (err_pipe_ >= 0) ::close(err_pipe_);
}

bool pty_session::read_available() {
    bool got = false;
    char buf[4096];
    while (master_ >= 0 && !master_eof_) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            std::string_view bytes(buf, static_cast<std::size_t>(n));
            output_.append(bytes);
            screen_.feed(bytes);
            got = true;
            // A terminal answers the queries it is sent.
            std::string replies = screen_.take_replies();
            // The replies reach the program as input, as typed keys do.
            if (!replies.empty()) (void)!::write(master_, replies.data(), replies.size());
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            master_eof_ = true;  // EIO: nobody holds the slave side any more
        }
    }
    while (err_pipe_ >= 0) {
        ssize_t n = ::read(err_pipe_, buf, sizeof buf);
        if (n > 0) {
            error_output_.append(buf, static_cast<std::size_t>(n));
            got = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of file means the last writer has gone. EAGAIN also lands in this branch and
            // leaves the pipe open for the next call.
            if (n == 0) {
                ::close(err_pipe_);
                err_pipe_ = -1;
            }
            break;
        }
    }
    return got;
}

void pty_session::drain() {
    // The kernel hands bytes from the slave to the master a moment after they were written, so
    // a child that has just ended may still have output on its way: read up to the EIO that
    // says the slave side is closed and empty.
    auto deadline = clock_type::now() + 2s;
    // If another process started by the child still holds the slave, EIO does not come, and the 2
    // seconds end the loop.
    while (master_ >= 0 && !master_eof_ && clock_type::now() < deadline)
        pump(20ms);
}

void pty_session::pump(millis wait) {
    // Bytes that are already there end the pump without a pause, and a wait of 0 makes it a single
    // read.
    if (read_available() || wait.count() <= 0) return;
    pollfd fds[2];
    nfds_t count = 0;
    // A master that has reached its end stays out of the list: poll would report it at once each
    // time, and the waiting loops would spin instead of pausing.
    if (master_ >= 0 && !master_eof_) fds[count++] = {master_, POLLIN, 0};
    if (err_pipe_ >= 0) fds[count++] = {err_pipe_, POLLIN, 0};
    // With nothing left to read this is the pause between looks at the child.
    (void)::poll(count ? fds : nullptr, count, static_cast<int>(wait.count()));
    read_available();
}

void pty_session::send(std::string_view bytes) {
    // One deadline covers the whole text, not each piece of it.
    auto deadline = clock_type::now() + patience;
    while (!bytes.empty()) {
        if (master_ < 0) {
            ADD_FAILURE() << "typing after the terminal was closed";
            return;
        }
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            // write may take only part: if 4 of 10 bytes are accepted, the next round sends the
            // other 6.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            ADD_FAILURE() << "typing at the terminal failed: " << std::strerror(errno) << "\n"
                          << report();
            return;
        }
        if (clock_type::now() > deadline) {
            ADD_FAILURE() << "the program took no more keys for " << patience.count() << " ms\n"
                          << report();
            return;
        }
        // The input queue is full: read what the program says while it catches up.
        pollfd p{master_, POLLIN | POLLOUT, 0};
        (void)::poll(&p, 1, 50);
        read_available();
    }
}

std::size_t pty_session::count(std::string_view text) const {
    std::size_t found = 0;
    // The search resumes behind each match, so matches do not overlap: "aa" is found twice in
    // "aaaa". The text must not be empty, or the search would not move on.
    for (std::size_t at = output_.find(text); at != std::string::npos;
         at = output_.find(text, at + text.size()))
        ++found;
    return found;
}

bool pty_session::wait_for(std::string_view text, millis timeout) {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        read_available();
        // The screen finds text painted in pieces with cursor moves between them; the raw output
        // finds text that has since been erased or scrolled away. Text from before the call counts
        // too, so a repeated prompt needs wait_for_next.
        if (screen_.contains(text) || output_.find(text) != std::string::npos) return true;
        reap_if_ended(false);
        bool nothing_more = master_ < 0 || master_eof_ || reaped_;
        // The child can be reaped while its last bytes are still on their way, so the text is
        // looked for once more after the drain before the wait fails.
        if (nothing_more) drain();
        if (screen_.contains(text) || output_.find(text) != std::string::npos) return true;
        if (nothing_more || clock_type::now() >= deadline) {
            ADD_FAILURE() << "\"" << text << "\" did not appear"
                          << (nothing_more ? " before the program ended" : " in time") << "\n"
                          << report();
            return false;
        }
        // Rounds of at most 100 ms let an end without any output be noticed soon; with 30 ms left
        // the round lasts 30.
        pump(millis(std::min(millis_left(deadline), 100)));
    }
}

bool pty_session::wait_for_count(std::string_view text, std::size_t wanted, millis timeout) {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        read_available();
        // This counts the raw output alone, so text that is drawn again counts again, and more
        // than the wanted number also passes.
        if (count(text) >= wanted) return true;
        reap_if_ended(false);
        bool nothing_more = master_ < 0 || master_eof_ || reaped_;
        if (nothing_more) drain();
        if (count(text) >= wanted) return true;
        if (nothing_more || clock_type::now() >= deadline) {
            ADD_FAILURE() << "\"" << text << "\" appeared " << count(text) << " times, not "
                          << wanted << "\n"
                          << report();
            return false;
        }
        pump(millis(std::min(millis_left(deadline), 100)));
    }
}

bool pty_session::wait_for_next(std::string_view text, millis timeout) {
    auto deadline = clock_type::now() + timeout;
    // A match at offset 40 of a text 5 long moves next_from_ to 45. A miss leaves it where it was,
    // so text that arrives split over two reads is still found whole.
    auto found = [&] {
        std::size_t at = output_.find(text, next_from_);
        if (at == std::string::npos) return false;
        next_from_ = at + text.size();
        return true;
    };
    for (;;) {
        read_available();
        if (found()) return true;
        reap_if_ended(false);
        bool nothing_more = master_ < 0 || master_eof_ || reaped_;
        if (nothing_more) drain();
        if (found()) return true;
        if (nothing_more || clock_type::now() >= deadline) {
            ADD_FAILURE() << "\"" << text << "\" did not appear after output offset " << next_from_
                          << (nothing_more ? " before the program ended" : " in time") << "\n"
                          << report();
            return false;
        }
        pump(millis(std::min(millis_left(deadline), 100)));
    }
}

exit_status pty_session::run_at_caller_end(const program& p, line_codec& codec,
                                           const std::string& dir, const std::string& stderr_file) {
    // What came after the text the last wait found is the other end's program talking already.
    read_available();
    // With next_from_ at 45 and 60 bytes of output, the last 15 go to the transfer program.
    std::string early = output_.substr(std::min(next_from_, output_.size()));
    std::string left_over;
    exit_status status =
        run_transfer_program(master_, p, codec, dir, stderr_file, early, left_over);
    // Set before left_over is appended, so the next wait_for_next starts with what followed the
    // transfer and does not find the early bytes again.
    next_from_ = output_.size();
    output_.append(left_over);
    screen_.feed(left_over);
    return status;
}

void pty_session::close_master() {
    // Output not read before the close would be lost.
    read_available();
    if (master_ >= 0) ::close(master_);
    // The value -1 makes later waits treat the output as ended and keeps the destructor from
    // closing the descriptor twice.
    master_ = -1;
}

void pty_session::resize(int rows, int columns) {
    read_available();  // what came before the resize is drawn at the old size
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
        ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
    screen_.resize(rows, columns);
}

void pty_session::send_signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

void pty_session::reap_if_ended(bool wait) {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    pid_t r;
    do {
        // WNOHANG gives 0 while the child runs, which changes nothing here. The status can be
        // collected only once, so it is kept in status_ for later calls.
        r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = exit_status::from_wait(status);
    }
}

bool pty_session::running() {
    reap_if_ended(false);
    return !reaped_;
}

exit_status pty_session::wait_exit(millis timeout) {
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        reap_if_ended(false);
        if (reaped_) {
            drain();  // what it wrote just before it ended
            return status_;
        }
        if (clock_type::now() >= deadline) {
            ADD_FAILURE() << "the program did not end within " << timeout.count() << " ms\n"
                          << report();
            return {};
        }
        // Pumping rather than just sleeping matters: a child blocked on a full terminal could not
        // end until its output was read.
        pump(millis(std::min(millis_left(deadline), 20)));
    }
}

std::optional<termios> pty_session::current_mode() const {
    if (slave_name_.empty()) return std::nullopt;
    // O_NOCTTY keeps the test process from gaining this as its controlling terminal. The slave is
    // opened anew by name because the constructor closed its own descriptor after the fork.
    int fd = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    return t;
}

std::string pty_session::report() const {
    constexpr std::size_t tail = 1500;
    // Of 2000 bytes the first 500 are left out. The cut is made before the escapes are spelt out,
    // so the printed part can be longer than the limit.
    std::string end = output_.size() > tail ? output_.substr(output_.size() - tail) : output_;
    std::string r = "screen:\n" + screen_.dump() + "end of the raw output:\n" + visible(end) + "\n";
    if (!error_output_.empty()) r += "standard error:\n" + error_output_ + "\n";
    return r;
}

exit_status run_without_terminal(const program& p, const std::string& stdin_file,
                                 const std::string& stdout_file, const std::string& stderr_file,
                                 millis timeout) {
    exec_image image(p);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The mask set below takes effect only with the SETSIGMASK flag. SETSID leaves the child
    // without a controlling terminal, so it cannot reach the tester's terminal through /dev/tty
    // either.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    int err =
        posix_spawn(&pid, image.argv[0], &actions, &attr, image.argv.data(), image.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        ADD_FAILURE() << "cannot start " << p.path << ": " << std::strerror(err);
        return {};
    }
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        int status = 0;
        // waitpid has no time-out of its own, so the child is looked at every 20 ms; an
        // interrupted call simply goes to the next round.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_status::from_wait(status);
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return {};
        }
        if (clock_type::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child. Its status is not passed on, so the caller can tell a
            // time-out from a program that died by a signal itself.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ADD_FAILURE() << p.path << " did not end within " << timeout.count() << " ms";
            return {};
        }
        (void)::poll(nullptr, 0, 20);
    }
}

}  // namespace kestle::testing
