// Open-file-description locks on the first four bytes of a file. A timed wait is the blocking
// lock call with a timer armed to interrupt it: the kernel wakes the waiter the moment the lock
// is free, and the timer only ends a wait that has gone on too long.
#include "system/platform/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kestle::platform {
namespace {

bool set_lock(int fd, short type, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 4;
    fl.l_pid = 0;  // required for open-file-description locks
    return ::fcntl(fd, command, &fl) == 0;
}

void on_lock_timer(int) {}  // its only work is to interrupt the wait

// The timer that ends a wait, made once; none when the system will not make one.
timer_t* wait_timer() {
    static timer_t timer;
    static bool made = [] {
        struct sigaction sa {};
        sa.sa_handler = on_lock_timer;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the lock call must come back with EINTR
        if (sigaction(SIGRTMIN + 2, &sa, nullptr) != 0) return false;
        sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGRTMIN + 2;
        return timer_create(CLOCK_MONOTONIC, &ev, &timer) == 0;
    }();
    return made ? &timer : nullptr;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void arm(timer_t* t, long long ms) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    when.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    timer_settime(*t, 0, &when, nullptr);
}

}  // namespace

lock_wait lock_region(int fd, int timeout_ms) {
    // While the locks are busy (many nodes logging at once) a first try mostly fails and only
    // costs the kernel's lock once more: the wait goes straight to sleeping then.
    static bool busy_last_time = false;
    if (timeout_ms <= 0 || !busy_last_time) {
        if (set_lock(fd, F_WRLCK, F_OFD_SETLK)) {
            busy_last_time = false;
            return {lock_outcome::locked, 0};
        }
        if (errno != EAGAIN && errno != EACCES) return {lock_outcome::failed, errno};
        if (timeout_ms <= 0) return {lock_outcome::timed_out, 0};
    }
    busy_last_time = true;
    timer_t* t = wait_timer();
    // When the timer will go off at some moment within this wait, it is left as it is: a wait
    // it ends early simply goes on. So a node that waits for the lock line after line sets it
    // about once a second, not twice a line; a tick that comes after the waiting is done ends
    // at most one other wait early, which every wait of the system takes in its stride.
    static long long armed_until = 0;
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return {lock_outcome::timed_out, 0};
        if (!t) {
            // Without a timer the wait is a sleep between tries.
            usleep(static_cast<useconds_t>(left < 10 ? left * 1000 : 10'000));
            if (set_lock(fd, F_WRLCK, F_OFD_SETLK)) return {lock_outcome::locked, 0};
            if (errno != EAGAIN && errno != EACCES) return {lock_outcome::failed, errno};
            continue;
        }
        long long now = now_ms();
        if (armed_until <= now || armed_until > deadline) {
            arm(t, left);
            armed_until = deadline;
        }
        bool ok = set_lock(fd, F_WRLCK, F_OFD_SETLKW);
        int error = errno;
        if (ok) return {lock_outcome::locked, 0};
        if (error != EINTR) return {lock_outcome::failed, error};
        // The timer, or another signal: the loop looks at the clock.
    }
}

bool unlock_region(int fd) {
    return set_lock(fd, F_UNLCK, F_OFD_SETLK);
}

}  // namespace kestle::platform
