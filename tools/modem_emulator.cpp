// kestle-modem: a Hayes modem on a pseudo-terminal whose calls come in over TCP. Kestle's
// NATIVE driver opens the terminal as it would a modem's serial port; each TCP connection is a
// call that rings, is answered (ATA or S0 rings) and is bridged byte for byte until either side
// hangs up. Carrier is the terminal's window size (rows while a call is up, 0x0 between calls);
// DTR is the terminal being held open by the program on it. With --telnet the callers are
// telnet clients: the emulator answers their option negotiation itself (the program on the
// terminal sees only the caller's keys) and puts the caller's own modem's NO CARRIER on the
// caller's screen when the system hangs up.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "comm/telnet.h"
#include "hayes_modem.h"

namespace {

using kestle::tools::call_state;
using kestle::tools::hayes_modem;

volatile sig_atomic_t g_stop = 0;
void on_stop(int) {
    g_stop = 1;
}

struct options {
    std::string link;
    std::string listen = "127.0.0.1:0";
    unsigned speed = 2400;
    int ring_ms = 2000;
    int max_rings = 8;
    int columns = 80, rows = 24;
    bool verbose = false;
    bool telnet = false;
};

bool g_verbose = false;

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log(const char* format, ...) {
    if (!g_verbose) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("kestle-modem: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// A message about something that keeps the program from running, on standard error; the
// value given back is what the caller returns.
int fail(const char* what, const std::string& detail, int value = 1) {
    std::fprintf(stderr, "kestle-modem: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    return value;
}

int usage(int code = 2) {
    std::fputs(
        "usage: kestle-modem [--listen HOST:PORT] [--speed BPS] [--link PATH]\n"
        "                    [--window COLSxROWS] [--ring-interval MS] [--rings N] [--telnet]\n"
        "                    [--verbose]\n"
        "  A Hayes modem on a pseudo-terminal; each TCP connection to HOST:PORT is a call.\n"
        "  --listen         where calls come in (default 127.0.0.1:0, a free port; [::1]:PORT\n"
        "                   for IPv6)\n"
        "  --speed          the CONNECT speed: 300 1200 2400 4800 7200 9600 12000 14400 19200\n"
        "                   38400 (default 2400)\n"
        "  --link           a symbolic link to the terminal, removed at exit (for `serial`)\n"
        "  --window         the caller's window while a call is up (default 80x24; with\n"
        "                   --telnet the window the client reports)\n"
        "  --ring-interval  milliseconds between rings (default 2000)\n"
        "  --rings          rings before an unanswered caller gives up (default 8)\n"
        "  --telnet         the callers are telnet clients: their negotiation is answered\n"
        "                   here (character at a time, no local echo), the window they\n"
        "                   report is the terminal's, and the data goes as telnet wants it\n"
        "  --verbose        tell on standard error what the modem does\n",
        code == 0 ? stdout : stderr);
    return code;
}

bool to_int(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// -1 when the program is to run with the options, else the exit code to end it with.
int parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "--telnet") {
            o.telnet = true;
            continue;
        }
        if (a == "--help" || a == "-h") return usage(0);
        if (a != "--link" && a != "--listen" && a != "--speed" && a != "--ring-interval" &&
            a != "--rings" && a != "--window") {
            std::fprintf(stderr, "kestle-modem: unknown option %s\n", a.c_str());
            return usage();
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kestle-modem: %s needs a value\n", a.c_str());
            return usage();
        }
        const char* v = argv[++i];
        long n = 0;
        if (a == "--link") {
            o.link = v;
        } else if (a == "--listen") {
            o.listen = v;
        } else if (a == "--speed") {
            if (!to_int(v, 1, 65535, n) ||
                kestle::tools::connect_code(static_cast<unsigned>(n)) < 0) {
                return fail("a speed without a CONNECT code", v, 2);
            }
            o.speed = static_cast<unsigned>(n);
        } else if (a == "--ring-interval") {
            if (!to_int(v, 10, 60000, n)) {
                return fail("the ring interval is 10 to 60000 ms", v, 2);
            }
            o.ring_ms = static_cast<int>(n);
        } else if (a == "--rings") {
            if (!to_int(v, 1, 255, n)) {
                return fail("the rings are 1 to 255", v, 2);
            }
            o.max_rings = static_cast<int>(n);
        } else if (a == "--window") {
            unsigned c = 0, r = 0;
            char x = 0;
            if (std::sscanf(v, "%u%c%u", &c, &x, &r) != 3 || (x != 'x' && x != 'X') || c < 1 ||
                c > 1000 || r < 1 || r > 1000) {
                return fail("the window is COLUMNSxROWS, as 80x24", v, 2);
            }
            o.columns = static_cast<int>(c);
            o.rows = static_cast<int>(r);
        }
    }
    return -1;
}

std::int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The address calls come to: "host:port", "[v6-address]:port".
int open_listener(const std::string& where, std::string& shown) {
    std::string host, port;
    if (!where.empty() && where[0] == '[') {
        std::size_t close = where.find(']');
        if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':') {
            return fail("the listen address is HOST:PORT or [ADDRESS]:PORT", where, -1);
        }
        host = where.substr(1, close - 1);
        port = where.substr(close + 2);
    } else {
        std::size_t colon = where.rfind(':');
        if (colon == std::string::npos) {
            return fail("the listen address is HOST:PORT or [ADDRESS]:PORT", where, -1);
        }
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int r = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (r != 0) {
        return fail("cannot use the listen address", where + ": " + gai_strerror(r), -1);
    }
    int fd = -1;
    std::string why;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int on = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 4) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        return fail("cannot listen", where + ": " + why, -1);
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, name, sizeof name, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        ::close(fd);
        { return fail("cannot tell the listening port", std::strerror(errno), -1); }
    }
    shown = bound.ss_family == AF_INET6 ? std::string("[") + name + "]:" + service
                                        : std::string(name) + ":" + service;
    return fd;
}

// Writes what the descriptor takes now; the rest stays in buf. False when it is gone.
bool push(int fd, std::string& buf) {
    while (!buf.empty()) {
        ssize_t n = ::write(fd, buf.data(), buf.size());
        if (n > 0) {
            buf.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

class emulator {
  public:
    emulator(const options& o, int master, int listener)
        : o_(o), modem_(o.speed, o.max_rings), master_(master), listener_(listener) {}

    int run() {
        sigset_t normal;
        sigemptyset(&normal);
        while (!g_stop) {
            look_at_terminal();
            pollfd p[3];
            nfds_t count = 0;
            p[count++] = {listener_, POLLIN, 0};
            int master_at = -1, call_at = -1;
            if (terminal_open_) {
                short ev = 0;
                if (to_tcp_.size() < buffer_limit) ev |= POLLIN;
                if (!to_pty_.empty()) ev |= POLLOUT;
                master_at = static_cast<int>(count);
                p[count++] = {master_, ev, 0};
            }
            if (call_ >= 0) {
                short ev = 0;
                // A caller hanging up while it rings; on a call the read sees it.
                if (modem_.state() == call_state::ringing) ev |= POLLRDHUP;
                if (modem_.state() == call_state::online && terminal_open_ &&
                    to_pty_.size() < buffer_limit)
                    ev |= POLLIN;
                if (!to_tcp_.empty()) ev |= POLLOUT;
                call_at = static_cast<int>(count);
                p[count++] = {call_, ev, 0};
            }
            int timeout_ms = -1;
            if (modem_.state() == call_state::ringing)
                timeout_ms = static_cast<int>(std::max<std::int64_t>(0, next_ring_ - now_ms()));
            // Nothing tells when the terminal is opened again: look every 50 ms meanwhile.
            if (!terminal_open_ && (timeout_ms < 0 || timeout_ms > 50)) timeout_ms = 50;
            timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
            int r = ppoll(p, count, timeout_ms < 0 ? nullptr : &ts, &normal);
            if (r < 0) {
                if (errno == EINTR) continue;
                return fail("poll", std::strerror(errno));
            }
            if (p[0].revents & POLLIN) take_call();
            if (master_at >= 0) {
                short ev = p[master_at].revents;
                if (ev & POLLIN) read_terminal();
                if ((ev & POLLOUT) && terminal_open_ && !push(master_, to_pty_)) to_pty_.clear();
            }
            if (call_at >= 0 && call_ >= 0) {
                short ev = p[call_at].revents;
                if ((ev & POLLOUT) && !push(call_, to_tcp_)) caller_gone();
                if (call_ >= 0 && (ev & (POLLIN | POLLHUP | POLLERR))) read_call();
                if (call_ >= 0 && (ev & POLLRDHUP) && modem_.state() == call_state::ringing)
                    caller_gone();
            }
            if (modem_.state() == call_state::ringing && now_ms() >= next_ring_) ring();
        }
        log("stopping");
        if (call_ >= 0 && modem_.state() == call_state::online) tell_caller_no_carrier();
        if (call_ >= 0) hang_up_call();
        carrier(false);
        return 0;
    }

  private:
    static constexpr std::size_t buffer_limit = 64 * 1024;

    // Is the terminal held open (DTR up)? A pseudo-terminal's master reports a hang-up while no
    // one has the other side open.
    void look_at_terminal() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return;
        bool open = !(p.revents & POLLHUP);
        if (open == terminal_open_) return;
        terminal_open_ = open;
        if (open) {
            log("DTR up: the terminal was opened");
            return;
        }
        log("DTR down: the terminal was closed");
        // What the terminal wrote before it closed is still there to read: on a call it is the
        // last the caller gets, else it is not heard any more.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(master_, buf, sizeof buf)) > 0)
            if (modem_.state() == call_state::online)
                to_caller(std::string_view(buf, static_cast<std::size_t>(n)));
        call_state before = modem_.state();
        modem_.dtr_dropped();
        if (before == call_state::online && modem_.state() != call_state::online) {
            log("hanging up on DTR drop (&D%d)", modem_.dtr_mode());
            tell_caller_no_carrier();
            hang_up_call();
            carrier(false);
        }
        // Nobody is there to read replies meant for the terminal.
        if (modem_.state() != call_state::online) to_pty_.clear();
    }

    void say(const std::string& text) {
        if (terminal_open_) to_pty_ += text;
    }

    void carrier(bool up) {
        winsize ws{};
        if (up) {
            ws.ws_row = static_cast<unsigned short>(rows_);
            ws.ws_col = static_cast<unsigned short>(columns_);
        }
        if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
            fail(up ? "cannot raise the carrier (the terminal's window size)"
                    : "cannot drop the carrier (the terminal's window size)",
                 std::strerror(errno));
    }

    void after(call_state before) {
        call_state now = modem_.state();
        if (before != call_state::online && now == call_state::online) {
            log("answered: CONNECT %u", o_.speed);
            carrier(true);
        }
        if (before != call_state::idle && now == call_state::idle && call_ >= 0) {
            log("the call is turned away");
            hang_up_call();
        }
    }

    void take_call() {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                return;
            // Out of descriptors, say: the call waits in the queue, and the loop does not spin
            // on it meanwhile.
            fail("cannot take a call", std::strerror(errno));
            (void)::poll(nullptr, 0, 200);
            return;
        }
        std::string out;
        call_state before = modem_.state();
        if (!modem_.incoming(out, terminal_open_)) {
            log("a second call while one is up: busy");
            static const char busy[] = "BUSY\r\n";
            (void)!send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
            ::close(fd);
            return;
        }
        log("a call comes in: RING");
        call_ = fd;
        rows_ = o_.rows;
        columns_ = o_.columns;
        if (o_.telnet) {
            // Offered at once: the client goes to a character at a time without local echo
            // before the caller types anything, and its answers wait for the call to be up.
            telnet_.emplace();
            to_tcp_ += telnet_->opening();
        }
        next_ring_ = now_ms() + o_.ring_ms;
        say(out);
        after(before);
    }

    void ring() {
        std::string out;
        call_state before = modem_.state();
        modem_.ring(out, terminal_open_);
        next_ring_ = now_ms() + o_.ring_ms;
        if (modem_.state() == call_state::ringing) log("RING %d", modem_.rings());
        say(out);
        after(before);
    }

    void read_terminal() {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;  // EIO: closed, seen by look_at_terminal
        std::string_view bytes(buf, static_cast<std::size_t>(n));
        if (modem_.state() == call_state::online) {
            to_caller(bytes);
            return;
        }
        std::string out;
        call_state before = modem_.state();
        std::size_t used = modem_.typed(bytes, out);
        say(out);
        after(before);
        if (modem_.state() == call_state::online) to_caller(bytes.substr(used));
    }

    void read_call() {
        char buf[4096];
        ssize_t n = ::read(call_, buf, sizeof buf);
        if (n > 0) {
            from_caller(std::string_view(buf, static_cast<std::size_t>(n)));
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        caller_gone();
    }

    void caller_gone() {
        log("the caller hung up");
        std::string out;
        call_state before = modem_.state();
        modem_.remote_hung_up(out);
        ::close(call_);
        call_ = -1;
        telnet_.reset();
        to_tcp_.clear();
        if (before == call_state::online) carrier(false);
        say(out);
    }

    // The modem's side of a hang-up: what the terminal sent last still goes out (for a moment
    // at most), then the connection is closed without leaving the caller's bytes unread, so
    // that it ends with a FIN and not a reset that could lose them.
    void hang_up_call() {
        if (call_ < 0) return;
        std::int64_t until = now_ms() + 2000;
        while (!to_tcp_.empty() && now_ms() < until) {
            if (!push(call_, to_tcp_)) break;
            if (to_tcp_.empty()) break;
            pollfd p{call_, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
        }
        to_tcp_.clear();
        (void)shutdown(call_, SHUT_WR);
        char buf[4096];
        while (::read(call_, buf, sizeof buf) > 0) {
        }
        ::close(call_);
        call_ = -1;
        telnet_.reset();
    }

    // What the system sends goes to the caller: escaped for a telnet client, which would take
    // a 0xFF for a command. Nothing is held back between two reads of the terminal.
    void to_caller(std::string_view bytes) {
        if (!telnet_) {
            to_tcp_.append(bytes);
            return;
        }
        telnet_->encode(bytes, to_tcp_);
        telnet_->end_of_output(to_tcp_);
    }

    // What the caller typed goes to the terminal; a telnet client's commands are answered here
    // and its window, once it tells one, becomes the terminal's while the call is up.
    void from_caller(std::string_view bytes) {
        if (!telnet_) {
            to_pty_.append(bytes);
            return;
        }
        kestle::comm::telnet_output got;
        telnet_->decode(bytes, got);
        to_tcp_ += got.replies;
        to_pty_ += got.data;
        // A window of no rows would read as no carrier: such a report is not taken.
        if (telnet_->take_window_change() && telnet_->rows() > 0 && telnet_->columns() > 0) {
            rows_ = telnet_->rows();
            columns_ = telnet_->columns();
            log("the caller's window: %dx%d", columns_, rows_);
            if (modem_.state() == call_state::online) carrier(true);
        }
    }

    // The system hung up: the caller's own modem says so on the caller's screen before the
    // connection closes.
    void tell_caller_no_carrier() {
        if (telnet_) to_caller("\r\nNO CARRIER\r\n");
    }

    const options& o_;
    hayes_modem modem_;
    int master_, listener_;
    int call_ = -1;
    std::optional<kestle::comm::telnet_codec> telnet_;  // for a call with --telnet
    int rows_ = 0, columns_ = 0;                        // the window while the call is up
    bool terminal_open_ = false;
    std::string to_pty_, to_tcp_;
    std::int64_t next_ring_ = 0;
};

// The link to the terminal, removed at exit while it still points there.
class terminal_link {
  public:
    terminal_link(std::string path, std::string target)
        : path_(std::move(path)), target_(std::move(target)) {}
    ~terminal_link() {
        if (path_.empty()) return;
        char now[512];
        ssize_t n = readlink(path_.c_str(), now, sizeof now - 1);
        if (n > 0 && std::string(now, static_cast<std::size_t>(n)) == target_)
            (void)unlink(path_.c_str());
    }
    // False, with the message given, when the link cannot be made.
    bool make() {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0) {
            // A link left by a run that did not end cleanly is replaced; anything else stays.
            if (!S_ISLNK(st.st_mode)) {
                fail("the link path is taken by something that is not a link", path_);
                path_.clear();
                return false;
            }
            if (unlink(path_.c_str()) != 0) {
                fail("cannot replace the old link", path_ + ": " + std::strerror(errno));
                path_.clear();
                return false;
            }
        }
        if (symlink(target_.c_str(), path_.c_str()) != 0) {
            fail("cannot make the link", path_ + ": " + std::strerror(errno));
            path_.clear();
            return false;
        }
        return true;
    }

  private:
    std::string path_, target_;
};

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (int r = parse_options(argc, argv, o); r >= 0) return r;
    g_verbose = o.verbose;

    // The stop signals are taken only inside the wait, so that none is lost between a look at
    // the flag and the wait.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0)
        return fail("sigaction", std::strerror(errno));
    signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0)
        return fail("sigprocmask", std::strerror(errno));

    int master = -1, slave = -1;
    char name[256] = "";
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return fail("cannot open a pseudo-terminal", std::strerror(errno));
    // Raw until the program on the terminal sets its own mode; then the terminal is let go, so
    // that its being opened and closed is the DTR the modem sees.
    termios t{};
    if (tcgetattr(slave, &t) != 0)
        return fail("cannot set up the pseudo-terminal", std::strerror(errno));
    cfmakeraw(&t);
    if (tcsetattr(slave, TCSANOW, &t) != 0)
        return fail("cannot set up the pseudo-terminal", std::strerror(errno));
    ::close(slave);
    if (fcntl(master, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl", std::strerror(errno));
    winsize none{};
    (void)ioctl(master, TIOCSWINSZ, &none);  // no carrier until a call is up

    std::string shown;
    int listener = open_listener(o.listen, shown);
    if (listener < 0) return 1;

    terminal_link link(o.link, name);
    if (!o.link.empty() && !link.make()) return 1;

    std::printf("kestle-modem: line %s\n", name);
    if (!o.link.empty()) std::printf("kestle-modem: link %s\n", o.link.c_str());
    std::printf("kestle-modem: listening on %s\n", shown.c_str());
    std::fflush(stdout);

    emulator e(o, master, listener);
    int r = e.run();
    ::close(listener);
    ::close(master);
    return r;
}
