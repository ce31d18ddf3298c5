// Socket pairs on Linux: socketpair(AF_UNIX, SOCK_STREAM), our end non-blocking.
#include "system/platform/socket_pair.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestle::platform {
namespace {

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

result<socket_pair> socket_pair::open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return last_failure("socketpair", "");
    socket_pair p;
    p.ours_ = fds[0];
    p.theirs_ = fds[1];
    int flags = fcntl(p.ours_, F_GETFL);
    if (flags < 0 || fcntl(p.ours_, F_SETFL, flags | O_NONBLOCK) != 0)
        return last_failure("fcntl", "");
    return p;
}

socket_pair::socket_pair(socket_pair&& other) noexcept
    : ours_(std::exchange(other.ours_, -1)), theirs_(std::exchange(other.theirs_, -1)) {}

socket_pair& socket_pair::operator=(socket_pair&& other) noexcept {
    if (this != &other) {
        close();
        ours_ = std::exchange(other.ours_, -1);
        theirs_ = std::exchange(other.theirs_, -1);
    }
    return *this;
}

void socket_pair::close_theirs() {
    close_quietly(theirs_);
}

void socket_pair::close() {
    close_quietly(ours_);
    close_quietly(theirs_);
}

socket_pair::transfer socket_pair::read(char* buffer, std::size_t size) {
    transfer t;
    if (ours_ < 0) {
        t.hung_up = true;
        return t;
    }
    for (;;) {
        ssize_t n = ::read(ours_, buffer, size);
        if (n > 0) {
            t.bytes = static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            t.would_block = true;
        } else {
            t.hung_up = true;  // 0: every copy of the other end is closed
        }
        return t;
    }
}

socket_pair::transfer socket_pair::write(std::string_view bytes) {
    transfer t;
    if (ours_ < 0) {
        t.hung_up = true;
        return t;
    }
    while (t.bytes < bytes.size()) {
        // MSG_NOSIGNAL: a child gone away is a hang-up to see here, not a SIGPIPE.
        ssize_t n = ::send(ours_, bytes.data() + t.bytes, bytes.size() - t.bytes, MSG_NOSIGNAL);
        if (n > 0) {
            t.bytes += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            t.would_block = true;
            break;
        } else {
            t.hung_up = true;
            break;
        }
    }
    return t;
}

}  // namespace kestle::platform
