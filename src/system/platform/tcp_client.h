// A TCP connection the program opens itself (the news server's): a name resolved for IPv4 and
// IPv6, each address tried in turn within a time limit, and lines read back with a bound on
// their length and on the wait, so that a dead, silent or hostile server never hangs a caller
// nor takes unbounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/platform/result.h"

namespace kestle::platform {

class tcp_connection {
  public:
    // host: a name or a literal address; service: a port number or a service name. The first
    // address that answers within timeout_ms (each address gets the whole limit) wins; small
    // writes go out at once.
    static result<tcp_connection> connect(const std::string& host, const std::string& service,
                                          int timeout_ms);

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
    int fd_ = -1;
    std::string pending_;    // bytes read past the last line given
    bool dropping_ = false;  // inside a line too long to keep, up to its line feed
};

}  // namespace kestle::platform
