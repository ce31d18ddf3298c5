// Waiting key bytes through poll and read.
#include "system/platform/key_poll.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "system/platform/clock.h"

namespace kestle::platform {

std::size_t key_poll::read_waiting(unsigned char* buf, std::size_t size) {
    if (fd_ < 0 || closed_) return 0;
    long long tick = coarse_ms();
    if (wrote_since_look_ && tick == last_look_ms_) return 0;
    wrote_since_look_ = false;
    last_look_ms_ = tick;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
    ssize_t n = ::read(fd_, buf, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0 || errno != EINTR) closed_ = true;  // end of input, or the terminal hung up
    return 0;
}

}  // namespace kestle::platform
