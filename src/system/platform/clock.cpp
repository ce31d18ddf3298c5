// The system clock and the sleeping wait on Linux.
#include "system/platform/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <ctime>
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

calendar_fields local_calendar(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    calendar_fields f;
    // A time the C library cannot place (beyond its years) is left at 1970's first moment.
    if (!localtime_r(&t, &tm)) return f;
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    f.weekday = tm.tm_wday;
    f.summer_time = tm.tm_isdst > 0;
    return f;
}

}  // namespace kestle::platform
