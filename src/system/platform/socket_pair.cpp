// Socket pairs on Linux: socketpair(AF_UNIX, SOCK_STREAM), our end non-blocking.
#include "system/platform/socket_pair.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/platform/descriptor_io.h"

namespace kestle::platform {
// A pair is opened here, moved to its owner and closed by its destructor; bytes pass through our
// end alone, the other is just held for the child.
result<socket_pair> socket_pair::open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return last_failure("socketpair", "");
    // p owns both descriptors from here, so the failure return below closes them.
    socket_pair p;
    p.ours_ = fds[0];
    p.theirs_ = fds[1];
    int flags = fcntl(p.ours_, F_GETFL);
    // Given to socketpair(), the non-blocking flag would cover both ends, and the child's standard
    // streams with them.
    if (flags < 0 || fcntl(p.ours_, F_SETFL, flags | O_NONBLOCK) != 0)
        return last_failure("fcntl", "");
    return p;
}

socket_pair::socket_pair(socket_pair&& other) noexcept
    : ours_(std::exchange(other.ours_, -1)), theirs_(std::exchange(other.theirs_, -1)) {}

socket_pair& socket_pair::operator=(socket_pair&& other) noexcept {
    if (this != &other) {
        // Frees the pair held so far; on self-assignment it would close the very descriptors being
        // taken.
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
    return read_now(ours_, buffer, size);
}

socket_pair::transfer socket_pair::write(std::string_view bytes) {
    return write_now(ours_, bytes, true);
}

}  // namespace kestle::platform
