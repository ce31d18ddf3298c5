// Raw mode through termios, with the restore registered for the signal handlers.
#include "system/platform/raw_mode.h"

#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "system/platform/signals.h"

namespace kestle::platform {

namespace {

termios raw_of(const termios& saved) {
    termios raw = saved;
    cfmakeraw(&raw);
    // A read waits for at least one byte, with no timer running.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

// When either termios call fails, active_ stays false, and restore, suspend and resume then leave
// the terminal alone.
raw_mode::raw_mode(int fd, const char* reset_bytes) : fd_(fd), reset_(reset_bytes) {
    if (tcgetattr(fd, &saved_) != 0) return;
    termios raw = raw_of(saved_);
    // Registered before the mode changes, so that a signal arriving in between already finds the
    // saved mode to put back.
    slot_ = register_terminal_restore(fd, saved_, reset_bytes);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        unregister_terminal_restore(slot_);
        slot_ = -1;
        return;
    }
    active_ = true;
}

// Clearing active_ first makes a second call, such as the destructor's, do nothing. The
// registration goes last, so a signal during the restore still has it. This works while suspended
// as well.
void raw_mode::restore() {
    if (!active_) return;
    active_ = false;
    // Only the pointer was kept, so the reset bytes must live as long as this object.
    if (reset_ && *reset_) (void)!write(fd_, reset_, strlen(reset_));
    tcsetattr(fd_, TCSANOW, &saved_);
    unregister_terminal_restore(slot_);
    slot_ = -1;
}

// The registration and active_ stay as they are, so restore still does its full work if resume is
// never called.
void raw_mode::suspend() {
    if (!active_ || suspended_) return;
    // At once: waiting for the output to drain would wait on a caller who stopped reading.
    tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

void raw_mode::resume() {
    if (!active_ || !suspended_) return;
    // Built from saved_ and not from the terminal's present mode, so nothing a child changed there
    // is carried over.
    termios raw = raw_of(saved_);
    tcsetattr(fd_, TCSANOW, &raw);
    suspended_ = false;
}

raw_mode::~raw_mode() {
    restore();
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

void terminal_size(int fd, int& columns, int& rows) {
    winsize ws{};
    // Zeroed first, so a failed ioctl leaves 0 in both.
    columns = rows = 0;
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        columns = ws.ws_col;
        rows = ws.ws_row;
    }
}

bool same_file(int fd_a, int fd_b) {
    struct stat a {
    }, b{};
    if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
    // Inode numbers are unique only within one device, so both must agree.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

speed_t termios_rate(unsigned speed) {
    switch (speed) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            // To termios B0 means hang up, so a caller has to check for it before setting the
            // rate.
            return B0;
    }
}

// Their slaves live under /dev/pts with major numbers 136..143.
bool is_pseudo_terminal(int fd) {
    struct stat st {};
    // st_rdev has a meaning only for device files, so the file type is tested before the major
    // number.
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

}  // namespace kestle::platform
