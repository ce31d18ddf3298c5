// The private INN news server and its NNTP client, through POSIX processes and sockets.
#include "support/inn_server.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace kestle::testing {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Where Debian's inn2 puts its programs; KESTLE_INN_BIN names another place.
std::string inn_bin() {
    const char* e = std::getenv("KESTLE_INN_BIN");
    return e && *e ? e : "/usr/lib/news/bin";
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool iequal_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The article's lines, each without its line end; a last line without one counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line =
            text.substr(at, (end == std::string_view::npos ? text.size() : end) - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw inn_error("cannot write " + path.string());
}

// Through the system's own calls: a /proc file whose process ends while it is read fails with
// ESRCH, which a stream throws.
std::string read_text(const fs::path& path) {
    return read_file(path);
}

// A port on 127.0.0.1 that nothing listens on just now. innd binds it a moment later; a start
// that loses it to another program is tried again on a new one.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw inn_error(errno_text("socket"));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        throw inn_error(errno_text("bind 127.0.0.1:0"));
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Whether another program holds the port of 127.0.0.1: a bind as innd makes it (with
// SO_REUSEADDR, so that connections of an earlier server still in TIME_WAIT do not count).
bool port_taken(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw inn_error(errno_text("socket"));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    int r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int e = errno;
    ::close(fd);
    if (r == 0) return false;
    if (e == EADDRINUSE) return true;
    errno = e;
    throw inn_error(errno_text("bind 127.0.0.1:" + std::to_string(port)));
}

std::string taken_text(int port) {
    return "127.0.0.1:" + std::to_string(port) + " is in use by another program";
}

// The environment of INN's programs: ours, with INNCONF naming the private inn.conf.
std::vector<std::string> inn_environment(const fs::path& inn_conf) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "INNCONF=", 8) != 0) env.emplace_back(*e);
    env.push_back("INNCONF=" + inn_conf.string());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for a child by pid until the deadline; true when it ended (and its status is kept).
bool wait_child(pid_t pid, clock_type::time_point deadline, int* status) {
    for (;;) {
        pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not ours any more: nothing left to wait for
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

bool group_alive(pid_t pgid) {
    return ::kill(-pgid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string inn_unavailable() {
    for (const char* program : {"innd", "nnrpd", "ctlinnd", "makedbz"}) {
        std::string path = inn_bin() + "/" + program;
        if (::access(path.c_str(), X_OK) != 0) return path + " is missing (install Debian's inn2)";
    }
    // innd runs as the user and group news, whatever inn.conf says: started by root it becomes
    // them, started by anybody else it refuses to run.
    const passwd* news = ::getpwnam("news");
    const struct group* news_group = ::getgrnam("news");
    if (!news || !news_group) return "innd runs as the user and group news, and there are none";
    if (::geteuid() != 0 && (::geteuid() != news->pw_uid || ::getegid() != news_group->gr_gid))
        return "innd runs only as root or as the user news (run the tests as root)";
    return {};
}

bool inn_required() {
    const char* e = std::getenv("KESTLE_REQUIRE_INN");
    return e && *e && std::string_view(e) != "0";
}

std::string inn_tls_unavailable() {
    if (!find_program("openssl")) return "the openssl program is missing (install openssl)";
    return {};
}

std::string to_wire(std::string_view article) {
    std::string out;
    out.reserve(article.size() + article.size() / 32 + 8);
    for (std::string_view line : split_lines(article)) {
        if (!line.empty() && line.front() == '.') out.push_back('.');
        out.append(line);
        out.append("\r\n");
    }
    out.append(".\r\n");
    return out;
}

std::string message_id_of(std::string_view article) {
    for (std::string_view line : split_lines(article)) {
        if (line.empty()) break;
        if (!iequal_prefix(line, "Message-ID:")) continue;
        std::string_view v = line.substr(11);
        std::size_t open = v.find('<'), close = v.find('>', open == v.npos ? 0 : open);
        if (open == v.npos || close == v.npos) return {};
        return std::string(v.substr(open, close - open + 1));
    }
    return {};
}

std::string make_article(std::string_view message_id, std::string_view group,
                         std::string_view subject, std::string_view body) {
    std::string a = "Path: tester!not-for-mail\nFrom: tester@example.org\nNewsgroups: ";
    a.append(group).append("\nSubject: ").append(subject).append("\nMessage-ID: ");
    a.append(message_id).append("\nDate: Mon, 22 Dec 2025 10:00:00 +0000\n\n").append(body);
    return a;
}

std::string big_body(std::size_t bytes) {
    std::string body;
    body.reserve(bytes + 128);
    for (long n = 1; body.size() < bytes; ++n) {
        // Now and then the lines that the wire changes: a dot alone, and dots that lead a line.
        switch (n % 1000) {
            case 500:
                body += ".\n";
                continue;
            case 501:
                body += "..\n";
                continue;
            case 502:
                body += "...leading dots\n";
                continue;
            default:
                break;
        }
        char line[128];
        std::snprintf(line, sizeof line,
                      "%08ld the quick brown fox jumps over the lazy dog %08ld\n", n, n);
        body += line;
    }
    return body;
}

namespace {

// OpenSSL's queued errors as one line, the queue emptied.
std::string ssl_errors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? "no detail" : text;
}

// OpenSSL writes to the socket with write(2): a server that has gone would end this process
// with SIGPIPE. While one lives, the signal is held back, and one it raised is taken away.
class sigpipe_held {
  public:
    sigpipe_held() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~sigpipe_held() {
        if (!was_pending_) {
            timespec zero{};
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;

  private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
};

// Waits until the socket is ready for what was asked or the deadline passes; false then.
bool wait_ready(int fd, short events, clock_type::time_point deadline) {
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) throw inn_error(errno_text("poll"));
    }
}

}  // namespace

// -- the client ------------------------------------------------------------------------------

nntp_client::nntp_client(int port, std::chrono::milliseconds timeout) : timeout_(timeout) {
    nntp_connection_options o;
    o.timeout = timeout;
    connect_to(port, o);
}

nntp_client::nntp_client(int port, const nntp_connection_options& options)
    : timeout_(options.timeout) {
    connect_to(port, options);
}

void nntp_client::connect_to(int port, const nntp_connection_options& options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw inn_error(errno_text("socket"));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (options.receive_buffer > 0 &&
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer,
                     sizeof options.receive_buffer) != 0) {
        std::string why = errno_text("SO_RCVBUF");
        close_socket();
        throw inn_error(why);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::string why = errno_text("connect 127.0.0.1:" + std::to_string(port));
        close_socket();
        throw inn_error(why);
    }
    try {
        if (!options.tls_ca_file.empty()) handshake(options.tls_ca_file, options.tls_host);
        greeting_ = read_status();
    } catch (const inn_error&) {
        close_socket();
        throw;
    }
}

nntp_client::~nntp_client() {
    if (fd_ >= 0) {
        // A polite end, so that nnrpd exits at once; no answer is awaited.
        static constexpr char quit[] = "QUIT\r\n";
        if (ssl_) {
            sigpipe_held held;
            (void)SSL_write(ssl_, quit, sizeof quit - 1);
        } else [[maybe_unused]]
            ssize_t w = ::send(fd_, quit, sizeof quit - 1, MSG_NOSIGNAL);
    }
    close_socket();
}

nntp_client::nntp_client(nntp_client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      taken_(std::exchange(other.taken_, 0)),
      greeting_(std::move(other.greeting_)) {}

nntp_client& nntp_client::operator=(nntp_client&& other) noexcept {
    if (this != &other) {
        close_socket();
        fd_ = std::exchange(other.fd_, -1);
        ssl_ = std::exchange(other.ssl_, nullptr);
        timeout_ = other.timeout_;
        buffer_ = std::move(other.buffer_);
        taken_ = std::exchange(other.taken_, 0);
        greeting_ = std::move(other.greeting_);
    }
    return *this;
}

void nntp_client::close_socket() {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void nntp_client::handshake(const fs::path& ca_file, std::string_view host) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) throw inn_error("TLS: " + ssl_errors());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        throw inn_error("TLS: cannot load the CA file " + ca_file.string() + ": " + ssl_errors());
    }
    ssl_ = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the connection keeps its own reference
    if (!ssl_) throw inn_error("TLS: " + ssl_errors());
    std::string name(host);
    // The certificate must be for this address or name; a name also goes out as SNI.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
        ERR_clear_error();
        if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0) != 1 ||
            SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1)
            throw inn_error("TLS: bad host name " + name);
    }
    SSL_set_fd(ssl_, fd_);
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
        throw inn_error(errno_text("fcntl O_NONBLOCK"));
    auto deadline = clock_type::now() + timeout_;
    sigpipe_held held;
    for (;;) {
        int r = SSL_connect(ssl_);
        if (r == 1) return;
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!wait_ready(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                throw inn_error("TLS: no handshake within " + std::to_string(timeout_.count()) +
                                " ms");
            continue;
        }
        long verify = SSL_get_verify_result(ssl_);
        std::string why = verify != X509_V_OK ? std::string("certificate refused: ") +
                                                    X509_verify_cert_error_string(verify)
                                              : ssl_errors();
        ERR_clear_error();
        throw inn_error("TLS handshake with the NNTP server failed: " + why);
    }
}

void nntp_client::start_tls(const fs::path& ca_file, std::string_view host) {
    if (ssl_) throw inn_error("STARTTLS: the connection is under TLS already");
    nntp_reply r = command("STARTTLS");
    if (r.code != 382) throw inn_error("STARTTLS: " + r.status);
    // Nothing the server sent in the clear counts after the handshake.
    buffer_.clear();
    taken_ = 0;
    try {
        handshake(ca_file, host);
    } catch (const inn_error&) {
        // Half a handshake leaves nothing to talk on.
        close_socket();
        throw;
    }
}

nntp_reply nntp_client::authenticate(std::string_view user, std::string_view password) {
    nntp_reply r = command("AUTHINFO USER " + std::string(user));
    if (r.code != 381) return r;
    return command("AUTHINFO PASS " + std::string(password));
}

void nntp_client::send(std::string_view bytes) {
    if (fd_ < 0) throw inn_error("the NNTP connection is closed");
    auto deadline = clock_type::now() + timeout_;
    while (!bytes.empty()) {
        if (ssl_) {
            sigpipe_held held;
            std::size_t written = 0;
            int r = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
            if (r == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (!wait_ready(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    throw inn_error("the NNTP server takes no more data");
                continue;
            }
            throw inn_error("TLS send to the NNTP server: " + ssl_errors());
        }
        ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd_, POLLOUT, deadline))
                throw inn_error("the NNTP server takes no more data");
            continue;
        }
        throw inn_error(errno_text("send to the NNTP server"));
    }
}

void nntp_client::fill(clock_type::time_point deadline) {
    char chunk[65536];
    if (ssl_) {
        // Bytes OpenSSL holds already are read before the socket is waited on.
        if (SSL_pending(ssl_) == 0 && !wait_ready(fd_, POLLIN, deadline)) return;
        sigpipe_held held;
        std::size_t n = 0;
        int r = SSL_read_ex(ssl_, chunk, sizeof chunk, &n);
        if (r == 1) {
            buffer_.append(chunk, n);
            return;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
        if (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            throw inn_error("the NNTP server closed the connection");
        }
        throw inn_error("TLS read from the NNTP server: " + ssl_errors());
    }
    if (!wait_ready(fd_, POLLIN, deadline)) return;
    // The acknowledgement goes out at once, not 40 ms later: nnrpd writes a reply in pieces and
    // holds each piece back until the one before is acknowledged.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n == 0) throw inn_error("the NNTP server closed the connection");
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        if (errno == ECONNRESET) throw inn_error("the NNTP server closed the connection");
        throw inn_error(errno_text("recv from the NNTP server"));
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
}

std::string nntp_client::read_line() {
    if (fd_ < 0) throw inn_error("the NNTP connection is closed");
    auto deadline = clock_type::now() + timeout_;
    for (;;) {
        std::size_t end = buffer_.find('\n', taken_);
        if (end != std::string::npos) {
            std::size_t len = end - taken_;
            if (len > 0 && buffer_[end - 1] == '\r') --len;
            std::string line = buffer_.substr(taken_, len);
            taken_ = end + 1;
            return line;
        }
        // What was taken goes before more is read, so a long reply moves each byte once.
        buffer_.erase(0, taken_);
        taken_ = 0;
        if (clock_type::now() >= deadline)
            throw inn_error("no reply from the NNTP server within " +
                            std::to_string(timeout_.count()) + " ms");
        fill(deadline);
    }
}

nntp_reply nntp_client::read_status() {
    nntp_reply r;
    r.status = read_line();
    if (r.status.size() < 3 || !std::isdigit(static_cast<unsigned char>(r.status[0])))
        throw inn_error("not an NNTP status line: " + r.status);
    r.code = std::atoi(r.status.substr(0, 3).c_str());
    return r;
}

nntp_reply nntp_client::command(std::string_view line) {
    send(std::string(line) + "\r\n");
    return read_status();
}

nntp_reply nntp_client::data_command(std::string_view line) {
    send(std::string(line) + "\r\n");
    nntp_reply r = read_status();
    static constexpr int with_data[] = {100, 101, 215, 220, 221, 222, 224, 225, 230, 231, 282};
    if (std::find(std::begin(with_data), std::end(with_data), r.code) == std::end(with_data))
        return r;
    for (;;) {
        std::string l = read_line();
        if (l == ".") break;
        if (!l.empty() && l.front() == '.') l.erase(0, 1);
        r.lines.push_back(std::move(l));
    }
    return r;
}

nntp_group nntp_client::group(std::string_view name) {
    nntp_reply r = command("GROUP " + std::string(name));
    nntp_group g;
    if (r.code != 211 ||
        std::sscanf(r.status.c_str(), "211 %ld %ld %ld", &g.count, &g.low, &g.high) != 3)
        throw inn_error("GROUP " + std::string(name) + ": " + r.status);
    return g;
}

std::vector<std::pair<long, std::string>> nntp_client::xhdr(std::string_view header,
                                                            std::string_view range) {
    std::string cmd = "XHDR " + std::string(header) + " " + std::string(range);
    nntp_reply r = data_command(cmd);
    if (r.code != 221) throw inn_error(cmd + ": " + r.status);
    std::vector<std::pair<long, std::string>> out;
    for (const std::string& l : r.lines) {
        char* end = nullptr;
        long number = std::strtol(l.c_str(), &end, 10);
        std::string value = *end == ' ' ? std::string(end + 1) : std::string(end);
        out.emplace_back(number, std::move(value));
    }
    return out;
}

namespace {
std::vector<std::string> article_part(nntp_client& c, const char* verb, int code, long number) {
    std::string cmd = std::string(verb) + " " + std::to_string(number);
    nntp_reply r = c.data_command(cmd);
    if (r.code != code) throw inn_error(cmd + ": " + r.status);
    return std::move(r.lines);
}
}  // namespace

std::vector<std::string> nntp_client::article(long number) {
    return article_part(*this, "ARTICLE", 220, number);
}
std::vector<std::string> nntp_client::head(long number) {
    return article_part(*this, "HEAD", 221, number);
}
std::vector<std::string> nntp_client::body(long number) {
    return article_part(*this, "BODY", 222, number);
}

// -- the server ------------------------------------------------------------------------------

inn_server::inn_server(inn_options options) : as_root_(::geteuid() == 0), options_(options) {
    if (std::string why = inn_unavailable(); !why.empty()) throw inn_error(why);
    if (options.tls)
        if (std::string why = inn_tls_unavailable(); !why.empty()) throw inn_error(why);
    if (options.port < 0 || options.port > 65535)
        throw inn_error("not a port: " + std::to_string(options.port));
    if (options.port > 0 && port_taken(options.port)) throw inn_error(taken_text(options.port));
    if (options.directory.empty()) {
        dir_.emplace("kestle-inn");
        root_ = dir_->path();
    } else {
        // INN's configuration names every path in full.
        std::error_code ec;
        root_ = fs::absolute(options.directory, ec);
        if (!ec) fs::create_directories(root_, ec);
        if (ec) throw inn_error("cannot make " + options.directory.string() + ": " + ec.message());
    }
    make_tree(options);
    // Another program may take the port between our look and innd's bind: then a new one, unless
    // the port was given.
    for (int attempt = 0;; ++attempt) {
        try {
            start_innd();
            return;
        } catch (const inn_error&) {
            stop();
            bool in_use = log_tail().find("Address already in use") != std::string::npos;
            if (in_use && options.port > 0) throw inn_error(taken_text(options.port));
            if (attempt == 2 || !in_use) throw;
        }
    }
}

inn_server::~inn_server() {
    stop();
}

fs::path inn_server::group_directory(std::string_view group) const {
    std::string rel(group);
    std::replace(rel.begin(), rel.end(), '.', '/');
    return articles() / rel;
}

void inn_server::make_tree(const inn_options& options) {
    const fs::path& t = root_;
    for (const char* d :
         {"etc", "db", "run", "log", "tmp", "http", "filter", "spool/articles", "spool/overview",
          "spool/incoming/tmp", "spool/incoming/bad", "spool/outgoing", "spool/archive"})
        fs::create_directories(t / d);

    std::ostringstream conf;
    conf << "# A private server for Kestle's tests: loopback only, everything under this tree.\n"
         << "domain: kestle.invalid\n"
         << "pathhost: kestle-inn\n"
         << "server: 127.0.0.1\n"
         << "bindaddress: 127.0.0.1\n"
         << "port: " << 0 << "\n"  // written again with the port in start_innd
         << "runasuser: news\nrunasgroup: news\n"
         << "ovmethod: tradindexed\nhismethod: hisv6\nenableoverview: true\n"
         << "wireformat: " << (options.wireformat ? "true" : "false") << "\n"
         << "artcutoff: 0\nmaxartsize: 0\nlocalmaxartsize: 0\n"
         << "doinnwatch: false\nstatus: 0\ntimer: 0\nlogstatus: false\nlogsitename: false\n"
         // A busy test machine (a parallel build beside the tests) is no reason to turn
         // readers away: nnrpd's load limit is off.
         << "nnrpdloadlimit: 0\n"
         << "mta: \"/bin/true %s\"\n"
         << "pathnews: " << fs::path(inn_bin()).parent_path().string() << "\n"
         << "pathbin: " << inn_bin() << "\n"
         << "pathcontrol: " << inn_bin() << "/control\n"
         << "pathfilter: " << (t / "filter").string() << "\n"
         << "pathetc: " << (t / "etc").string() << "\n"
         << "pathdb: " << (t / "db").string() << "\n"
         << "pathrun: " << (t / "run").string() << "\n"
         << "pathlog: " << (t / "log").string() << "\n"
         << "pathtmp: " << (t / "tmp").string() << "\n"
         << "pathhttp: " << (t / "http").string() << "\n"
         << "pathspool: " << (t / "spool").string() << "\n"
         << "patharticles: " << articles().string() << "\n"
         << "pathoverview: " << (t / "spool/overview").string() << "\n"
         << "pathincoming: " << (t / "spool/incoming").string() << "\n"
         << "pathoutgoing: " << (t / "spool/outgoing").string() << "\n"
         << "patharchive: " << (t / "spool/archive").string() << "\n";
    if (options.tls) {
        fs::path tls = t / "tls";
        conf << "tlscapath: " << tls.string() << "\n"
             << "tlscafile: " << tls_ca_file().string() << "\n"
             << "tlscertfile: " << (tls / "cert.pem").string() << "\n"
             << "tlskeyfile: " << (tls / "key.pem").string() << "\n";
    }
    write_text(t / "etc/inn.conf.in", conf.str());
    write_text(t / "etc/storage.conf", "method tradspool {\n    newsgroups: *\n    class: 0\n}\n");
    // Every article is kept here and sent nowhere.
    write_text(t / "etc/newsfeeds", "ME:*::\n");
    // The feeder on loopback is a peer; a reader says MODE READER and is handed to nnrpd.
    write_text(t / "etc/incoming.conf",
               "streaming: true\nmax-connections: 8\npeer ME {\n"
               "    hostname: \"localhost, 127.0.0.1\"\n}\n");
    write_text(t / "etc/readers.conf", readers_conf(options));
    // wait_for's own readers, who may always read, on a listener of their own.
    write_text(t / "etc/readers-internal.conf",
               "auth \"internal\" {\n    hosts: \"localhost, 127.0.0.1\"\n"
               "    default: \"<internal>\"\n}\n"
               "access \"internal\" {\n    users: \"<internal>\"\n    newsgroups: \"*\"\n"
               "    access: RPA\n}\n");
    write_text(t / "etc/readers.passwd", "");
    if (::chmod((t / "etc/readers.passwd").c_str(), 0600) != 0)
        throw inn_error(errno_text("chmod readers.passwd"));
    if (options.tls) make_certificates();
    write_text(t / "etc/expire.ctl", "/remember/:11\n*:A:never:never:never\n");
    write_text(t / "db/active",
               "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
               "junk 0000000000 0000000001 n\n");
    for (const char* f : {"db/active.times", "db/newsgroups", "db/history"})
        write_text(t / f, "");

    write_text(t / "etc/inn.conf", conf.str());

    if (as_root_) {
        // The tree belongs to the user innd runs as; INN's programs started by root become it.
        const passwd* pw = ::getpwnam("news");
        if (!pw) throw inn_error("no user news");
        auto own = [&](const fs::path& p) {
            if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw inn_error(errno_text("chown " + p.string()));
        };
        own(t);
        if (::chmod(t.c_str(), 0755) != 0) throw inn_error(errno_text("chmod " + t.string()));
        for (const auto& e : fs::recursive_directory_iterator(t))
            own(e.path());
    }

    // An empty history database, sized for the feed: dbz does not grow well past its size.
    std::vector<std::string> makedbz = {inn_bin() + "/makedbz", "-i", "-o"};
    if (options.expected_articles > 0) {
        makedbz.push_back("-s");
        makedbz.push_back(std::to_string(options.expected_articles + 1000));
    }
    std::string out;
    if (run_tool(makedbz, &out) != 0) throw inn_error("makedbz failed: " + out);
}

std::string inn_server::readers_conf(const inn_options& options) const {
    // The last auth group that matches a connection is the one used.
    std::string hosts = options.readers == reader_access::refused
                            // No auth group for this machine: nnrpd greets with 502.
                            ? "192.0.2.1"
                            : "localhost, 127.0.0.1, stdin";
    std::string conf;
    // Over a plain connection nobody is known and nobody can log in: AUTHINFO is answered 483
    // until STARTTLS, after which the auth group below, which asks for encryption, is the one.
    if (options.authentication && !options.plain_authentication)
        conf += "auth \"plain\" {\n    hosts: \"" + hosts + "\"\n}\n";
    conf += "auth \"readers\" {\n    hosts: \"" + hosts + "\"\n";
    if (options.authentication) {
        conf += "    auth: \"" + inn_bin() + "/auth/passwd/ckpasswd -f " +
                (root_ / "etc/readers.passwd").string() + "\"\n";
        if (!options.plain_authentication) conf += "    require_encryption: true\n";
    } else {
        conf += "    default: \"<reader>\"\n";
    }
    conf += "}\n";
    conf += "access \"readers\" {\n    users: \"*\"\n    newsgroups: \"*\"\n    access: ";
    conf += options.readers == reader_access::read_only ? "R" : "RPA";
    conf += "\n}\n";
    return conf;
}

// A CA and the server's certificate (for 127.0.0.1 and localhost, signed by it), and a second CA
// that signed nothing of ours, made afresh for each server with the openssl program.
void inn_server::make_certificates() {
    fs::path tls = root_ / "tls";
    fs::create_directories(tls);
    std::optional<std::string> openssl = find_program("openssl");
    if (!openssl) throw inn_error("the openssl program is missing");
    write_text(tls / "openssl.cnf",
               "[ req ]\ndistinguished_name = dn\nprompt = no\n"
               "[ dn ]\nCN = unused\n"
               "[ ca_ext ]\nbasicConstraints = critical, CA:true\n"
               "keyUsage = critical, keyCertSign, cRLSign\nsubjectKeyIdentifier = hash\n"
               "[ server_ext ]\nbasicConstraints = critical, CA:false\n"
               "keyUsage = critical, digitalSignature, keyEncipherment\n"
               "extendedKeyUsage = serverAuth\n"
               "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
               "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n");
    std::string cnf = (tls / "openssl.cnf").string();
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), *openssl);
        std::string out;
        if (run_tool(args, &out) != 0) throw inn_error("openssl " + args[1] + " failed: " + out);
    };
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    auto make_ca = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> a = {"req", "-x509", "-config", cnf, "-extensions", "ca_ext"};
        a.insert(a.end(), ec_key.begin(), ec_key.end());
        a.insert(a.end(), {"-keyout", (tls / (name + ".key")).string(), "-out",
                           (tls / (name + ".pem")).string(), "-days", "30", "-subj", subject});
        run(a);
    };
    make_ca("ca", "/CN=Kestle test CA");
    make_ca("other-ca", "/CN=Kestle unrelated test CA");
    std::vector<std::string> request = {"req", "-new", "-config", cnf};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", (tls / "key.pem").string(), "-out",
                                   (tls / "server.csr").string(), "-subj", "/CN=localhost"});
    run(request);
    run({"x509", "-req", "-in", (tls / "server.csr").string(), "-CA", tls_ca_file().string(),
         "-CAkey", (tls / "ca.key").string(), "-set_serial", "2", "-days", "30", "-out",
         (tls / "cert.pem").string(), "-extfile", cnf, "-extensions", "server_ext"});
    // nnrpd takes a key that nobody but its owner (news, once the tree is handed over) can read.
    if (::chmod((tls / "key.pem").c_str(), 0600) != 0) throw inn_error(errno_text("chmod key.pem"));
}

void inn_server::add_reader_user(std::string_view name, std::string_view password) {
    if (name.empty() || name.find_first_of(": \t\r\n") != std::string_view::npos)
        throw inn_error("not a reader's name: \"" + std::string(name) + "\"");
    if (password.find_first_of("\r\n") != std::string_view::npos ||
        password.find('\0') != password.npos)
        throw inn_error("a reader's password holds a line end");
    // A SHA-512 hash ("$6$") with a salt of random bytes from the system.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!::crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        throw inn_error(errno_text("crypt_gensalt"));
    crypt_data data{};
    std::string pw(password);
    const char* hash = ::crypt_rn(pw.c_str(), salt, &data, sizeof data);
    if (!hash || hash[0] == '*') throw inn_error(errno_text("crypt"));
    fs::path file = root_ / "etc/readers.passwd";
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << name << ':' << hash << '\n';
    out.close();
    if (!out) throw inn_error("cannot write " + file.string());
}

int inn_server::run_tool(const std::vector<std::string>& argv, std::string* output) const {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw inn_error(errno_text("pipe"));
    auto env = inn_environment(root_ / "etc/inn.conf");
    auto args = argv;
    auto envp = pointers(env);
    auto argp = pointers(args);
    pid_t pid = ::fork();
    if (pid < 0) throw inn_error(errno_text("fork"));
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string text;
    auto deadline = clock_type::now() + 30s;
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) break;
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char chunk[4096];
        ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (!wait_child(pid, clock_type::now() + 5s, &status)) {
        ::kill(pid, SIGKILL);
        wait_child(pid, clock_type::now() + 5s, &status);
        text += "\n(" + argv[0] + " did not end and was killed)";
        status = -1;
    }
    if (output) *output = text;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void inn_server::start_innd() {
    const fs::path& t = root_;
    port_ = options_.port > 0 ? options_.port : free_port();
    std::string conf = read_text(t / "etc/inn.conf.in");
    std::string::size_type at = conf.find("port: 0\n");
    conf.replace(at, 8, "port: " + std::to_string(port_) + "\n");
    write_text(t / "etc/inn.conf", conf);

    auto env = inn_environment(t / "etc/inn.conf");
    std::string log = (t / "log/innd.out").string();
    // -f: stays in the foreground as our child, output to its logs; -N: no filters; -c 0: no
    // article is too old.
    std::vector<std::string> args = {inn_bin() + "/innd", "-f", "-N", "-c", "0"};
    auto envp = pointers(env);
    auto argp = pointers(args);
    pid_t pid = ::fork();
    if (pid < 0) throw inn_error(errno_text("fork"));
    if (pid == 0) {
        // A process group of its own, so that its nnrpd children are stopped with it by its id.
        ::setsid();
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    start_watchdog();

    // Up when it greets a connection; a start that ends or hangs is reported with its logs.
    auto deadline = clock_type::now() + 15s;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            end_watchdog();
            throw inn_error("innd ended at its start (status " + std::to_string(status) + "):\n" +
                            log_tail());
        }
        try {
            nntp_client probe(port_, 2s);
            if (probe.greeting().code == 200 || probe.greeting().code == 201) return;
            throw inn_error("innd greets with " + probe.greeting().status);
        } catch (const inn_error&) {
            if (clock_type::now() >= deadline)
                throw inn_error("innd did not answer on 127.0.0.1:" + std::to_string(port_) +
                                ":\n" + log_tail());
        }
        std::this_thread::sleep_for(20ms);
    }
}

// A test that crashes or is killed never reaches stop(): a small process of ours waits on a
// socket from this one, and when it closes without a word it stops innd's group and each
// listener's group by its id and removes the tree. Each listener's id comes to it as 'g' and
// the id's bytes; stop() tells it to end quietly with 'q'.
void inn_server::start_watchdog() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw inn_error(errno_text("socketpair"));
    pid_t innd = pid_;
    // A directory the options named is left in place, as stop() leaves it.
    std::string root = dir_ ? root_.string() : std::string();
    pid_t w = ::fork();
    if (w < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw inn_error(errno_text("fork"));
    }
    if (w == 0) {
        // Nothing of the test's own (such as the pipe its runner reads) is kept open here.
        int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != fds[0]) ::close(fd);
        // A fixed table: nothing is allocated in a child of a process that may have threads.
        pid_t groups[64] = {innd};
        int count = 1;
        for (;;) {
            char message[1 + sizeof(pid_t)];
            ssize_t n;
            do
                n = ::read(fds[0], message, sizeof message);
            while (n < 0 && errno == EINTR);
            if (n >= 1 && message[0] == 'q') ::_exit(0);
            if (n != static_cast<ssize_t>(sizeof message) || message[0] != 'g') break;
            pid_t g;
            std::memcpy(&g, message + 1, sizeof g);
            if (count < 64) groups[count++] = g;
        }
        for (int i = 0; i < count; ++i)
            ::kill(-groups[i], SIGTERM);
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < 300 && group_alive(groups[i]); ++j)
                ::usleep(10000);
            if (group_alive(groups[i])) ::kill(-groups[i], SIGKILL);
        }
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
        ::_exit(0);
    }
    ::close(fds[0]);
    watchdog_ = w;
    watchdog_socket_ = fds[1];
}

void inn_server::end_watchdog() {
    if (watchdog_ <= 0) return;
    static constexpr char word = 'q';
    // A watchdog that is gone already must not take this process with it through SIGPIPE.
    [[maybe_unused]] ssize_t n = ::send(watchdog_socket_, &word, 1, MSG_NOSIGNAL);
    ::close(watchdog_socket_);
    watchdog_socket_ = -1;
    int status = 0;
    if (!wait_child(watchdog_, clock_type::now() + 5s, &status)) {
        ::kill(watchdog_, SIGKILL);
        wait_child(watchdog_, clock_type::now() + 5s, &status);
    }
    watchdog_ = -1;
}

void inn_server::newgroup(std::string_view group) {
    std::string out;
    int st = run_tool(
        {inn_bin() + "/ctlinnd", "-t", "20", "newgroup", std::string(group), "y", "kestle-test"},
        &out);
    if (st != 0) throw inn_error("ctlinnd newgroup " + std::string(group) + ": " + out);
}

void inn_server::cancel(std::string_view message_id) {
    std::string out;
    int st =
        run_tool({inn_bin() + "/ctlinnd", "-t", "20", "cancel", std::string(message_id)}, &out);
    if (st != 0) throw inn_error("ctlinnd cancel " + std::string(message_id) + ": " + out);
}

feed_result inn_server::feed(const std::vector<std::string>& articles) {
    feed_result result;
    auto start = clock_type::now();
    nntp_client c(port_, 60s);
    if (nntp_reply r = c.command("MODE STREAM"); r.code != 203)
        throw inn_error("MODE STREAM: " + r.status);
    // Articles go out in batches of about 256 KB and their answers are read after each batch,
    // so that neither side's buffers fill while the other waits.
    std::size_t next = 0;
    while (next < articles.size()) {
        std::string batch;
        std::vector<std::string> ids;
        while (next < articles.size() && (batch.size() < 256 * 1024 || ids.empty())) {
            const std::string& a = articles[next++];
            std::string id = message_id_of(a);
            if (id.empty()) throw inn_error("an article to feed has no Message-ID:\n" + a);
            batch += "TAKETHIS " + id + "\r\n";
            batch += to_wire(a);
            ids.push_back(std::move(id));
        }
        c.send(batch);
        for (const std::string& id : ids) {
            ++result.offered;
            std::string reply = c.read_line();
            if (reply.rfind("239 ", 0) == 0)
                ++result.accepted;
            else if (reply.rfind("439 ", 0) == 0)
                result.refused.push_back(reply);
            else
                throw inn_error("TAKETHIS " + id + ": " + reply + "\n" + log_tail());
        }
    }
    result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return result;
}

nntp_group inn_server::wait_for(std::string_view group, long count,
                                std::chrono::milliseconds timeout) {
    auto deadline = clock_type::now() + timeout;
    // The server is asked through a listener of its own, whose readers may always read: the
    // test's readers may be refused or have to log in, and the nnrpd of this look is never one
    // of reader_pids.
    if (internal_ <= 0)
        internal_port_ =
            start_listener({"-c", (root_ / "etc/readers-internal.conf").string()}, &internal_);
    nntp_client c(internal_port_);
    for (;;) {
        nntp_group g = c.group(group);
        if (g.count >= count) return g;
        if (clock_type::now() >= deadline)
            throw inn_error("group " + std::string(group) + " holds " + std::to_string(g.count) +
                            " articles, not " + std::to_string(count) + "\n" + log_tail());
        std::this_thread::sleep_for(10ms);
    }
}

nntp_client inn_server::reader() {
    nntp_client c(port_);
    nntp_reply r = c.command("MODE READER");
    if (r.code != 200 && r.code != 201) throw inn_error("MODE READER: " + r.status);
    return c;
}

void inn_server::stop() {
    if (pid_ <= 0) {
        end_watchdog();
        return;
    }
    pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    std::string out;
    // The server's own way down first: it closes its files cleanly.
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        (void)run_tool({inn_bin() + "/ctlinnd", "-t", "5", "shutdown", "kestle test done"}, &out);
        if (!wait_child(pid, clock_type::now() + 5s, &status)) {
            ::kill(pid, SIGTERM);
            if (!wait_child(pid, clock_type::now() + 3s, &status)) {
                ::kill(pid, SIGKILL);
                wait_child(pid, clock_type::now() + 5s, &status);
            }
        }
    }
    // Whatever is left of its process group (a reader's nnrpd) goes too, by the group's id.
    stop_group(pid);
    for (pid_t l : listeners_)
        stop_group(l);
    listeners_.clear();
    if (internal_ > 0) stop_group(std::exchange(internal_, -1));
    end_watchdog();
}

void inn_server::stop_group(pid_t pgid) {
    if (group_alive(pgid)) {
        ::kill(-pgid, SIGTERM);
        auto deadline = clock_type::now() + 2s;
        while (group_alive(pgid) && clock_type::now() < deadline) {
            // A listener is our child: it is waited for, or it would stay a zombie in its group.
            int status = 0;
            ::waitpid(pgid, &status, WNOHANG);
            std::this_thread::sleep_for(5ms);
        }
        if (group_alive(pgid)) ::kill(-pgid, SIGKILL);
    }
    int status = 0;
    wait_child(pgid, clock_type::now() + 5s, &status);
}

int inn_server::start_reader_listener(bool implicit_tls) {
    if (implicit_tls && !options_.tls)
        throw inn_error("a TLS listener needs a server made with the tls option");
    pid_t pid = -1;
    int port = start_listener(
        implicit_tls ? std::vector<std::string>{"-S"} : std::vector<std::string>{}, &pid);
    listeners_.push_back(pid);
    return port;
}

// nnrpd as a daemon in the foreground (-D -f), our child and the leader of a process group of
// its own, on 127.0.0.1 only; -n: no look-up of the reader's name. A start that loses its port
// to another program is tried again on a new one.
int inn_server::start_listener(const std::vector<std::string>& extra, pid_t* pid_out) {
    if (pid_ <= 0) throw inn_error("the server is stopped");
    for (int attempt = 0;; ++attempt) {
        int port = free_port();
        pid_t pid = start_nnrpd_daemon(port, extra);
        auto deadline = clock_type::now() + 10s;
        bool ended = false;
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) throw inn_error(errno_text("socket"));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (up) {
                *pid_out = pid;
                return port;
            }
            if (clock_type::now() >= deadline) {
                stop_group(pid);
                throw inn_error("nnrpd did not listen on 127.0.0.1:" + std::to_string(port) +
                                ":\n" + log_tail());
            }
            std::this_thread::sleep_for(10ms);
        }
        if (ended && attempt < 2 &&
            read_text(root_ / ("log/nnrpd-" + std::to_string(port) + ".out")).find("in use") !=
                std::string::npos)
            continue;
        throw inn_error("nnrpd ended at its start on port " + std::to_string(port) + ":\n" +
                        read_text(root_ / ("log/nnrpd-" + std::to_string(port) + ".out")) +
                        log_tail());
    }
}

pid_t inn_server::start_nnrpd_daemon(int port, const std::vector<std::string>& extra) {
    auto env = inn_environment(root_ / "etc/inn.conf");
    std::string log = (root_ / ("log/nnrpd-" + std::to_string(port) + ".out")).string();
    std::vector<std::string> args = {
        inn_bin() + "/nnrpd", "-D", "-f", "-n", "-b", "127.0.0.1", "-p", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto envp = pointers(env);
    auto argp = pointers(args);
    // Looked up before the fork: the child only makes system calls.
    uid_t uid = 0;
    gid_t gid = 0;
    if (as_root_) {
        const passwd* pw = ::getpwnam("news");
        if (!pw) throw inn_error("no user news");
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    pid_t pid = ::fork();
    if (pid < 0) throw inn_error(errno_text("fork"));
    if (pid == 0) {
        ::setsid();
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        // Root's listener runs as news, as innd's readers do: it needs no privilege on its port.
        if (as_root_ && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    // The watchdog learns of the new group before anything can go wrong with it.
    char message[1 + sizeof(pid_t)] = {'g'};
    std::memcpy(message + 1, &pid, sizeof pid);
    if (::send(watchdog_socket_, message, sizeof message, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof message)) {
        stop_group(pid);
        throw inn_error(errno_text("telling the watchdog of nnrpd"));
    }
    return pid;
}

std::vector<pid_t> inn_server::reader_pids() const {
    std::vector<pid_t> parents = listeners_;
    if (pid_ > 0) parents.push_back(pid_);
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // /proc/<pid>/stat: "pid (comm) state ppid ..."; the name may hold spaces and brackets.
        std::string stat = read_text(it->path() / "stat");
        std::size_t close = stat.rfind(')'), open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        long ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (comm != "nnrpd" || state == 'Z') continue;
        if (std::find(parents.begin(), parents.end(), static_cast<pid_t>(ppid)) != parents.end())
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string inn_server::log_tail() const {
    std::string all;
    for (const char* f : {"log/innd.out", "log/errlog", "log/news.err", "log/news.crit"}) {
        std::string text = read_text(root_ / f);
        if (text.empty()) continue;
        if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
        all += std::string("[") + f + "]\n" + text;
        if (all.back() != '\n') all.push_back('\n');
    }
    return all.empty() ? "(innd wrote no log)" : all;
}

}  // namespace kestle::testing
