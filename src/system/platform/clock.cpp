// The system clock and the sleeping wait on Linux.
#include "system/platform/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

namespace kestle::platform {

std::int64_t system_clock::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

std::int64_t system_clock::monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void system_clock::wait_readable(std::span<const int> fds, int timeout_ms) {
    if (timeout_ms == 0) return;
    std::vector<pollfd> p;
    p.reserve(fds.size());
    for (int fd : fds)
        if (fd >= 0) p.push_back({fd, POLLIN, 0});
    // EINTR simply ends the wait: the caller looks at the signal flags.
    (void)poll(p.data(), p.size(), timeout_ms);
}

lock_wait system_clock::wait_for_lock(int fd, int timeout_ms) {
    return lock_region(fd, timeout_ms);
}

std::int64_t coarse_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace kestle::platform
