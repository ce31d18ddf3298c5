// A TCP connection the program opens itself (the news server's): a name resolved for IPv4 and
// IPv6, each address tried in turn within a time limit, and lines read back with a bound on
// their length and on the wait, so that a dead, silent or hostile server never hangs a caller
// nor takes unbounded memory. TLS can be started on it, from the first byte or after a plain
// exchange (STARTTLS).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform/result.h"

namespace kestle::platform {

// One address a name resolved to, with the port.
struct tcp_address {
    int family = 0;     // AF_INET or AF_INET6
    std::string bytes;  // the address itself: 4 or 16 bytes in network order
    unsigned short port = 0;
    // The address as hexadecimal digits, 8 for IPv4 (7F000001), 32 for IPv6.
    std::string hex() const;
};

// What start_tls checks the server's certificate against.
struct tls_options {
    std::string server_name;  // the host name (or address literal) the certificate must name;
                              // a name is also sent to the server (SNI)
    std::string ca_path;  // a CA file or a directory of hashed certificates; empty: the system's
    bool verify = true;   // false takes any certificate (a sysop's choice, never the default)
};

class tcp_connection {
  public:
    // host: a name or a literal address; service: a port number or a service name. The first
    // address that answers within timeout_ms (each address gets the whole limit) wins; small
    // writes go out at once.
    static result<tcp_connection> connect(const std::string& host, const std::string& service,
                                          int timeout_ms);
    // The same in two steps, for a caller that tells each: the addresses of a name (a literal
    // address is its own), then a connection to one of them. A failure of connect_to is
    // "socket" or "connect" when the attempt could not start, "establish" when the server
    // did not take it within timeout_ms.
    static result<std::vector<tcp_address>> resolve(const std::string& host, unsigned short port);
    static result<tcp_connection> connect_to(const tcp_address& address, int timeout_ms);

    // TLS on the open connection: a client handshake within timeout_ms (TLS 1.2 or newer), the
    // server's certificate checked against the store and the name; from then on send and
    // read_line are encrypted. Bytes the server sent ahead of the handshake are refused. A
    // failure is ("tls", why in words for the sysop, errno: ETIMEDOUT, ENOTSUP without TLS,
    // EPROTO for most others); the connection is closed then, and tls_error() says why too.
    status start_tls(const tls_options& options, int timeout_ms);
    bool is_encrypted() const { return tls_ != nullptr; }
    // Why the last handshake, or encrypted read or send, failed; kept after the close.
    const std::string& tls_error() const { return tls_error_; }
    // False in a build without OpenSSL.
    static bool tls_available();

    tcp_connection() = default;
    ~tcp_connection() { close(); }
    tcp_connection(tcp_connection&& other) noexcept;
    tcp_connection& operator=(tcp_connection&& other) noexcept;
    tcp_connection(const tcp_connection&) = delete;
    tcp_connection& operator=(const tcp_connection&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    void close();

    // Every byte, or the failure ("send"; ETIMEDOUT when the server took nothing for
    // timeout_ms).
    status send(std::string_view bytes, int timeout_ms);

    enum class line_end {
        line,       // a whole line, without its CR LF (or LF)
        too_long,   // longer than the limit: the rest of it up to its line feed is dropped
        closed,     // the server closed the connection (a last line without a line feed is given)
        timed_out,  // nothing more came within the time limit
        failed,     // the connection failed
    };
    // One line into out, at most limit bytes of it kept.
    line_end read_line(std::string& out, std::size_t limit, int timeout_ms);

  private:
    explicit tcp_connection(int fd) : fd_(fd) {}
    struct tls_state;
    struct tls_free {
        void operator()(tls_state* s) const;  // a best-effort close_notify, then freed
    };
    // Encrypted reads and writes: bytes into buffer (> 0), 0 when the server closed, -1 on a
    // failure, -2 when nothing came within timeout_ms.
    long tls_receive(char* buffer, std::size_t size, int timeout_ms);
    status tls_send(std::string_view bytes, int timeout_ms);

    int fd_ = -1;
    std::string pending_;    // bytes read past the last line given
    std::size_t taken_ = 0;  // of pending_, given out already: moved away before the next read
    bool dropping_ = false;  // inside a line too long to keep, up to its line feed
    std::unique_ptr<tls_state, tls_free> tls_;  // set once the handshake is done
    std::string tls_error_;
};

}  // namespace kestle::platform
