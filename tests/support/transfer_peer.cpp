// The caller's transfer program on a socket pair, the relay to the connection around it, and the
// small telnet speaker the telnet scenarios put in between.
#include "support/transfer_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Runs a program on one end of a socket pair and relays bytes between the other end and the
// connection in a single poll loop. Each direction has its own pending buffer, so a slow reader on
// one side does not block the other. The codec sits between them and may add replies of its own to
// the outgoing bytes. The telnet codec keeps its parse and option state between calls, so one
// object has to follow a connection from its start.
extern char** environ;

namespace kestle::testing {
namespace {

constexpr unsigned char iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250,
                        se = 240;
constexpr unsigned char opt_binary = 0, opt_echo = 1, opt_sga = 3;

using clock_type = std::chrono::steady_clock;

// Writes what it can without waiting; the rest stays in the buffer.
bool write_some(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // send works only on sockets; on a terminal it fails with ENOTSOCK and write takes over,
        // where not waiting depends on the descriptor's own O_NONBLOCK.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, pending.data(), pending.size());
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full peer counts as success with the rest still pending; false means that the bytes
        // cannot be delivered.
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

// What can be read now; false at the end of the stream or on an error.
bool read_some(int fd, std::string& into) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            // A short read is taken as having emptied the descriptor; a full buffer means there
            // may be more. Bytes appended before an end or error stay in the output even when the
            // result is false.
            if (static_cast<std::size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

void telnet_speaker::option(unsigned char verb, unsigned char opt, std::string& replies) {
    auto reply = [&](unsigned char v) {
        replies.push_back(static_cast<char>(iac));
        replies.push_back(static_cast<char>(v));
        replies.push_back(static_cast<char>(opt));
    };
    // Echo is accepted from the far end only: WILL ECHO gets DO ECHO, but DO ECHO gets WONT ECHO.
    const bool ours_ok = opt == opt_binary || opt == opt_sga;
    const bool his_ok = ours_ok || opt == opt_echo;
    // A request is answered only when it changes what is in force, so nothing loops.
    if (verb == will && !him_[opt]) {
        if (his_ok) him_[opt] = true;
        reply(his_ok ? do_ : dont);
    } else if (verb == wont && him_[opt]) {
        him_[opt] = false;
        reply(dont);
    } else if (verb == do_ && !us_[opt]) {
        if (ours_ok) us_[opt] = true;
        reply(ours_ok ? will : wont);
    } else if (verb == dont && us_[opt]) {
        us_[opt] = false;
        reply(wont);
    }
    // This flag latches, so it stays true after either side leaves binary mode again.
    if (binary()) was_binary_ = true;
}

// The phase, verb and carriage-return flag are members because a sequence may be split between two
// reads. For example, 255 253 in one call and 0 in the next still turns on our binary mode and
// replies 255 251 0, while the program gets nothing.
void telnet_speaker::from_line(std::string_view in, std::string& to_program, std::string& replies) {
    for (unsigned char b : in) {
        switch (phase_) {
            case phase::data:
                if (b == iac) {
                    phase_ = phase::command;
                } else {
                    // Outside binary mode the server sends a carriage return alone as CR NUL.
                    if (!him_[opt_binary] && after_cr_ && b == 0) {
                        after_cr_ = false;
                        break;
                    }
                    after_cr_ = b == '\r';
                    to_program.push_back(static_cast<char>(b));
                }
                break;
            case phase::command:
                if (b == iac) {
                    // A doubled 255 stands for one data byte of 255.
                    to_program.push_back(static_cast<char>(iac));
                    after_cr_ = false;
                    phase_ = phase::data;
                } else if (b == will || b == wont || b == do_ || b == dont) {
                    verb_ = b;
                    phase_ = phase::option;
                } else {
                    phase_ = b == sb ? phase::subneg : phase::data;
                }
                break;
            case phase::option:
                option(verb_, b, replies);
                phase_ = phase::data;
                break;
            case phase::subneg:
                if (b == iac) phase_ = phase::subneg_iac;
                break;
            case phase::subneg_iac:
                // Only 255 followed by 240 ends a subnegotiation; any other byte after 255 returns
                // to skipping its contents.
                phase_ = b == se ? phase::data : phase::subneg;
                break;
        }
    }
}

void telnet_speaker::to_line(std::string_view in, std::string& out) {
    for (unsigned char b : in) {
        out.push_back(static_cast<char>(b));
        // Doubling applies in binary mode too, while the added NUL depends on our own direction
        // only. Outside binary, 255 13 goes out as 255 255 13 0.
        if (b == iac) out.push_back(static_cast<char>(iac));
        if (b == '\r' && !us_[opt_binary]) out.push_back('\0');
    }
}

exit_status run_transfer_program(int line_fd, const program& p, line_codec& codec,
                                 const std::string& dir, const std::string& stderr_file,
                                 std::string early, std::string& left_over, millis timeout) {
    int pair[2];
    // Close-on-exec keeps both original descriptors out of the program, while the dup2 copies on 0
    // and 1 survive execve.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return {};
    }
    int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::vector<std::string> args = {p.path};
    args.insert(args.end(), p.args.begin(), p.args.end());
    // These pointers refer into args, which must not change until execve has used them.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // A blocked signal mask survives execve, so it is cleared to let the program receive its
        // signals normally.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(pair[1], 0);
        dup2(pair[1], 1);
        if (err >= 0) dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), environ);
        // _exit leaves the parent's exit handlers and buffered output alone in the forked child.
        _exit(127);
    }
    ::close(pair[1]);
    if (err >= 0) ::close(err);
    const int prog = pair[0];
    set_nonblocking(prog);
    // The caller's flags are saved here and put back after the loop, since non-blocking mode is
    // needed only for the relay.
    const int line_flags = fcntl(line_fd, F_GETFL);
    set_nonblocking(line_fd);

    std::string to_line, to_program = std::move(early), got;
    bool program_open = true;
    exit_status status;
    auto deadline = clock_type::now() + timeout;
    for (;;) {
        int wait_status = 0;
        // Once the child has been reaped, its status is kept and waitpid is not called for it
        // again. Checking before the read below lets the same pass collect output written just
        // before the exit.
        if (status.how == exit_status::kind::still_running &&
            waitpid(pid, &wait_status, WNOHANG) == pid)
            status = exit_status::from_wait(wait_status);
        const bool ended = status.how != exit_status::kind::still_running;
        if (program_open) {
            got.clear();
            program_open = read_some(prog, got);
            codec.to_line(got, to_line);
        }
        (void)write_some(line_fd, to_line);
        got.clear();
        if (!read_some(line_fd, got)) {
            if (ended) break;
        }
        if (ended) {
            // The program has gone: what comes now is the caller's session again.
            std::string ignored;
            codec.from_line(got, left_over, ignored);
            // After the program ends, the loop goes on until its last output has been sent, and
            // then until its socket has closed or the connection has nothing to read.
            if (to_line.empty() && (!program_open || got.empty())) break;
        } else {
            codec.from_line(got, to_program, to_line);
            // A program that no longer accepts input has its pending bytes dropped, so they do not
            // keep asking poll for a writable socket.
            if (!write_some(prog, to_program)) to_program.clear();
        }
        // The limit covers the whole run and is not extended by traffic.
        if (clock_type::now() > deadline) {
            ADD_FAILURE() << p.path << " did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            status = {};
            break;
        }
        // POLLOUT is requested only with bytes pending, because a writable descriptor would
        // otherwise wake poll at once. The program's socket is left out after its end of stream
        // for the same reason, and the short time-outs let waitpid be tried regularly.
        pollfd fds[2] = {
            {line_fd, static_cast<short>(POLLIN | (to_line.empty() ? 0 : POLLOUT)), 0},
            {prog, static_cast<short>(POLLIN | (to_program.empty() ? 0 : POLLOUT)), 0}};
        (void)::poll(fds, program_open ? 2 : 1, ended ? 5 : 50);
    }
    ::close(prog);
    fcntl(line_fd, F_SETFL, line_flags);
    return status;
}

}  // namespace kestle::testing
