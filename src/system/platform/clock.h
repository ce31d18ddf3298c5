// The system clock and the sleeping wait, behind an interface so tests can run on a fake clock.
#pragma once

#include <cstdint>
#include <span>

#include "system/platform/file_lock.h"

namespace kestle::platform {

class clock {
  public:
    virtual ~clock() = default;
    // Seconds since 1970 by the system's calendar clock.
    virtual std::int64_t now() = 0;
    // A steady count of milliseconds for timeouts.
    virtual std::int64_t monotonic_ms() = 0;
    // Sleeps until one of fds has input, a signal arrives, or timeout_ms passes (-1: no limit).
    // Returns at once when timeout_ms is 0.
    virtual void wait_readable(std::span<const int> fds, int timeout_ms) = 0;
    // Waits at most timeout_ms for the four-byte lock of a file (0: one try).
    virtual lock_wait wait_for_lock(int fd, int timeout_ms) = 0;
};

class system_clock final : public clock {
  public:
    std::int64_t now() override;
    std::int64_t monotonic_ms() override;
    void wait_readable(std::span<const int> fds, int timeout_ms) override;
    lock_wait wait_for_lock(int fd, int timeout_ms) override;
};

// A clock that only moves when told to, or when something waits on it.
class fake_clock final : public clock {
  public:
    explicit fake_clock(std::int64_t start = 1'000'000'000) : now_ms_(start * 1000) {}
    std::int64_t now() override { return now_ms_ / 1000; }
    std::int64_t monotonic_ms() override { return now_ms_; }
    void wait_readable(std::span<const int>, int timeout_ms) override {
        now_ms_ += timeout_ms < 0 ? 1000 : timeout_ms;
        ++waits_;
    }
    // One try for the lock; when it is held elsewhere the time passes as if waited.
    lock_wait wait_for_lock(int fd, int timeout_ms) override {
        lock_wait w = lock_region(fd, 0);
        if (w.outcome != lock_outcome::locked && timeout_ms > 0) {
            now_ms_ += timeout_ms;
            ++waits_;
        }
        return w;
    }
    void advance_seconds(std::int64_t s) { now_ms_ += s * 1000; }
    void set(std::int64_t seconds) { now_ms_ = seconds * 1000; }
    int waits() const { return waits_; }

  private:
    std::int64_t now_ms_;
    int waits_ = 0;
};

// A moment of the calendar clock as the local calendar shows it (the machine's time zone).
struct calendar_fields {
    int year = 1970;  // the full year
    int month = 0;    // 0 = January .. 11 = December
    int day = 1;      // of the month, from 1
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 4;  // 0 = Sunday .. 6 = Saturday
    bool summer_time = false;
};
calendar_fields local_calendar(std::int64_t seconds);

// A cheap millisecond count for throttling polls (no system call on Linux).
std::int64_t coarse_ms();

}  // namespace kestle::platform
