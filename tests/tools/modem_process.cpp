// Starting, talking to and stopping the real kestle-modem for the tests.
#include "modem_process.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/files.h"

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;

// Waits for the child to end until the deadline: its status, or -2 when it still runs.
int reap_by(pid_t pid, clock_type::time_point deadline) {
    // The child is asked about before the clock is read, so one that has already ended is reaped
    // even when the deadline has passed.
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A normal exit gives its code, 0 to 255. An end by a signal gives -1, the same as a
        // failed waitpid on the next line, so the -2 for "still running" stays distinct.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (clock_type::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Starts args[0]; its standard output on out_fd (when >= 0), standard error into a file.
pid_t start(const std::vector<std::string>& args, int out_fd, const std::string& errors_path) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null. The list is built before fork, so the
    // child allocates nothing, and its pointers lead into args, which must outlive the call.
    argv.push_back(nullptr);
    pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 when fork failed; what follows runs
    // in the child.
    if (pid != 0) return pid;
    int null = ::open("/dev/null", O_RDWR);
    int err = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    // A descriptor made by dup2 does not carry close-on-exec, so the pipe survives execv as
    // descriptor 1 while the O_CLOEXEC original is closed.
    dup2(out_fd >= 0 ? out_fd : null, 1);
    dup2(err >= 0 ? err : null, 2);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit skips the exit handlers and buffered output that the child
    // copied from the test process.
    _exit(127);
}

temp_dir& scratch() {
    static temp_dir dir("kestle-modem-test");
    return dir;
}

// The counter gives each start its own file (errors-1, errors-2), so the O_TRUNC in start() does
// not empty the file of an earlier one.
std::string next_errors_path() {
    static int count = 0;
    return (scratch().path() / ("errors-" + std::to_string(++count))).string();
}

}  // namespace

modem_process::modem_process(const std::vector<std::string>& args) {
    errors_path_ = next_errors_path();
    int out[2];
    // Without a pipe nothing is started: line_path stays empty and pid_ -1, so started() is false
    // and stop() does nothing.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> full{KESTLE_MODEM_PROGRAM};
    full.insert(full.end(), args.begin(), args.end());
    // Our copy of the write end is closed straight after, so that read gives 0 once the program
    // has ended rather than leaving the loop to wait out its deadline.
    pid_ = start(full, out[1], errors_path_);
    ::close(out[1]);
    // "kestle-modem: line PATH", then (with --link) "kestle-modem: link PATH", then
    // "kestle-modem: listening on HOST:PORT".
    std::string text;
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    // The label alone is not enough: a read may stop inside the line and cut port 4000 to 40.
    // text.back() is reached when the label was found, so text is not empty there.
    while (text.find("listening on ") == std::string::npos || text.back() != '\n') {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                .count());
        pollfd p{out[0], POLLIN, 0};
        // The time left is checked first because poll takes a negative timeout as no limit.
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Gives what stands between the label and the line end, or an empty string when the label did
    // not come. With no line end the length is huge and substr stops at the end of the text.
    auto field = [&](const std::string& label) {
        std::size_t at = text.find(label);
        if (at == std::string::npos) return std::string();
        at += label.size();
        return text.substr(at, text.find('\n', at) - at);
    };
    line_path = field("kestle-modem: line ");
    std::string where = field("listening on ");
    // The last colon parts host from port, since an IPv6 host has colons of its own: "[::1]:4000"
    // gives "[::1]" and 4000. The brackets then go, as getaddrinfo takes the bare address.
    std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) return;
    host = where.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    port = std::atoi(where.c_str() + colon + 1);
}

modem_process::~modem_process() {
    if (pid_ > 0) (void)stop();
}

int modem_process::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int r = reap_by(pid_, clock_type::now() + std::chrono::seconds(5));
    if (r == -2) {
        kill(pid_, SIGKILL);
        r = reap_by(pid_, clock_type::now() + std::chrono::seconds(5));
        r = -1;
    }
    // The child has been waited for and its pid may be given to another process, so a second
    // stop() or the destructor must not signal it.
    pid_ = -1;
    return r;
}

std::string modem_process::errors() const {
    return read_file(errors_path_);
}

tcp_caller::tcp_caller(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
    // Tries the addresses in turn until one connects. A failed socket sets fd_ back to -1, which
    // keeps the loop going and leaves connected() false if none works.
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    freeaddrinfo(found);
}

tcp_caller::~tcp_caller() {
    hang_up();
}

void tcp_caller::send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    if (fd_ >= 0) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool tcp_caller::read_until(const std::string& text, int ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    // The search covers all that was received since the start, and a match is not removed: text
    // that came earlier returns true at once, even after the connection has closed.
    while (received.find(text) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                .count());
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        received.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool tcp_caller::closed_within(int ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
                .count());
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // A reset (below 0) counts as closed just like an orderly end (0).
        if (n <= 0) return true;
        received.append(buf, static_cast<std::size_t>(n));
    }
}

void tcp_caller::hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int run_to_end(const std::vector<std::string>& args, std::string& errors) {
    std::string path = next_errors_path();
    std::vector<std::string> full{KESTLE_MODEM_PROGRAM};
    full.insert(full.end(), args.begin(), args.end());
    pid_t pid = start(full, -1, path);
    int r = reap_by(pid, clock_type::now() + std::chrono::seconds(10));
    if (r == -2) {
        kill(pid, SIGKILL);
        (void)reap_by(pid, clock_type::now() + std::chrono::seconds(5));
        r = -1;
    }
    // Read after the child was waited for, so that what it wrote up to its end is in the file.
    errors = read_file(path);
    return r;
}

}  // namespace kestle::testing
