// The TCP connection the program opens itself, on POSIX sockets.
#include "system/platform/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "system/platform/descriptor_io.h"

namespace kestle::platform {
namespace {

using steady = std::chrono::steady_clock;

int millis_until(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// One address: a non-blocking connect waited for with poll. The descriptor, or -1 with errno
// and *waited telling whether the attempt had started.
int connect_one(const sockaddr* address, socklen_t length, int timeout_ms, bool* waited) {
    *waited = false;
    int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        *waited = true;
        const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, millis_until(deadline));
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready == 0)
            error = ETIMEDOUT;
        else if (ready < 0)
            error = errno;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

std::string tcp_address::hex() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

namespace {

// The addresses of a host for a service (a port number or a service name).
result<std::vector<tcp_address>> look_up(const std::string& host, const std::string& service) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
        // The resolver's own reasons have no errno; a name that is not known reads as one.
        return failure{"resolve", host, r == EAI_SYSTEM ? errno : EHOSTUNREACH};
    }
    std::vector<tcp_address> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        tcp_address t;
        t.family = a->ai_family;
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            t.bytes.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
            t.port = ntohs(in->sin_port);
        } else if (a->ai_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            t.bytes.assign(reinterpret_cast<const char*>(&in->sin6_addr), 16);
            t.port = ntohs(in->sin6_port);
        } else {
            continue;
        }
        out.push_back(std::move(t));
    }
    ::freeaddrinfo(found);
    if (out.empty()) return failure{"resolve", host, EHOSTUNREACH};
    return out;
}

}  // namespace

result<std::vector<tcp_address>> tcp_connection::resolve(const std::string& host,
                                                         unsigned short port) {
    return look_up(host, std::to_string(port));
}

result<tcp_connection> tcp_connection::connect_to(const tcp_address& address, int timeout_ms) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.family == AF_INET && address.bytes.size() == 4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(address.port);
        std::memcpy(&in->sin_addr, address.bytes.data(), 4);
        length = sizeof *in;
    } else if (address.family == AF_INET6 && address.bytes.size() == 16) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&storage);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(address.port);
        std::memcpy(&in->sin6_addr, address.bytes.data(), 16);
        length = sizeof *in;
    } else {
        return failure{"socket", address.hex(), EAFNOSUPPORT};
    }
    bool waited = false;
    int fd = connect_one(reinterpret_cast<const sockaddr*>(&storage), length, timeout_ms, &waited);
    if (fd < 0) return failure{waited ? "establish" : "connect", address.hex(), errno};
    return tcp_connection(fd);
}

result<tcp_connection> tcp_connection::connect(const std::string& host, const std::string& service,
                                               int timeout_ms) {
    result<std::vector<tcp_address>> found = look_up(host, service);
    if (!found) return found.error();
    int error = EHOSTUNREACH;
    for (const tcp_address& a : *found) {
        result<tcp_connection> c = connect_to(a, timeout_ms);
        if (c) return c;
        error = c.error().error;
    }
    return failure{"connect", host + ":" + service, error};
}

tcp_connection::tcp_connection(tcp_connection&& other) noexcept
    : fd_(other.fd_),
      pending_(std::move(other.pending_)),
      taken_(other.taken_),
      dropping_(other.dropping_),
      tls_(std::move(other.tls_)),
      tls_error_(std::move(other.tls_error_)) {
    other.fd_ = -1;
    other.taken_ = 0;
}

tcp_connection& tcp_connection::operator=(tcp_connection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        pending_ = std::move(other.pending_);
        taken_ = other.taken_;
        dropping_ = other.dropping_;
        tls_ = std::move(other.tls_);
        tls_error_ = std::move(other.tls_error_);
        other.fd_ = -1;
        other.taken_ = 0;
    }
    return *this;
}

void tcp_connection::close() {
    tls_.reset();  // its close_notify goes out before the socket closes
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
    taken_ = 0;
    dropping_ = false;
}

status tcp_connection::send(std::string_view bytes, int timeout_ms) {
    if (fd_ < 0) return failure{"send", "", EBADF};
    if (tls_) return tls_send(bytes, timeout_ms);
    write_options o;
    o.wait_ms = timeout_ms;
    write_outcome w = write_all(fd_, bytes, o);
    if (w.timed_out) return failure{"send", "", ETIMEDOUT};
    if (w.error != 0) return failure{"send", "", w.error};
    return {};
}

tcp_connection::line_end tcp_connection::read_line(std::string& out, std::size_t limit,
                                                   int timeout_ms) {
    out.clear();
    if (fd_ < 0) return line_end::failed;
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (std::size_t lf = pending_.find('\n', taken_); lf != std::string::npos) {
            const bool too_long = dropping_;
            dropping_ = false;
            std::size_t end = lf > taken_ && pending_[lf - 1] == '\r' ? lf - 1 : lf;
            const std::size_t length = end - taken_;
            if (!too_long && length <= limit) out.assign(pending_, taken_, length);
            // The lines given are only counted off here: moving the rest to the front after
            // every line would move a long reply's bytes once for each of its lines.
            taken_ = lf + 1;
            // Nothing left unread is an empty buffer: what start_tls looks at.
            if (taken_ == pending_.size()) {
                pending_.clear();
                taken_ = 0;
            }
            return too_long || length > limit ? line_end::too_long : line_end::line;
        }
        pending_.erase(0, taken_);
        taken_ = 0;
        // No line end yet: a line that cannot fit any more (its CR may still come) is dropped
        // up to its line feed, whatever its length.
        if (pending_.size() > limit + 1) {
            dropping_ = true;
            pending_.clear();
        }
        // What arrives is acknowledged at once, not up to 40 ms later: a server that writes a
        // reply in pieces (a status line, then its data block) holds each piece back until the
        // one before is acknowledged. The kernel drops the flag again, so it is set every time;
        // without it replies are only slower.
        int on = 1;
        char buffer[16384];
        ssize_t got;
        if (tls_) {
            (void)::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            // The TLS layer may hold decrypted bytes already: it is asked before any wait.
            got = tls_receive(buffer, sizeof buffer, millis_until(deadline));
            if (got == -2) return line_end::timed_out;
            if (got < 0) return line_end::failed;
        } else {
            pollfd p{fd_, POLLIN, 0};
            int ready = ::poll(&p, 1, millis_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return line_end::failed;
            if (ready == 0) return line_end::timed_out;  // what came of the line waits for the next
            (void)::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) return line_end::failed;
        }
        if (got == 0) {
            if (!dropping_) {
                std::size_t end = pending_.size();
                if (end > 0 && pending_[end - 1] == '\r') --end;
                out.assign(pending_, 0, end);
            }
            pending_.clear();
            dropping_ = false;
            return line_end::closed;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace kestle::platform
