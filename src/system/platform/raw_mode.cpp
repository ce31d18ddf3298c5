// Raw mode through termios, with the restore registered for the signal handlers.
#include "system/platform/raw_mode.h"

#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/platform/signals.h"

namespace kestle::platform {

namespace {

termios raw_of(const termios& saved) {
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

}  // namespace

raw_mode::raw_mode(int fd, const char* reset_bytes) : fd_(fd), reset_(reset_bytes) {
    if (tcgetattr(fd, &saved_) != 0) return;
    termios raw = raw_of(saved_);
    slot_ = register_terminal_restore(fd, saved_, reset_bytes);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        unregister_terminal_restore(slot_);
        slot_ = -1;
        return;
    }
    active_ = true;
}

void raw_mode::restore() {
    if (!active_) return;
    active_ = false;
    if (reset_ && *reset_) (void)!write(fd_, reset_, strlen(reset_));
    tcsetattr(fd_, TCSANOW, &saved_);
    unregister_terminal_restore(slot_);
    slot_ = -1;
}

void raw_mode::suspend() {
    if (!active_ || suspended_) return;
    // At once: waiting for the output to drain would wait on a caller who stopped reading.
    tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

void raw_mode::resume() {
    if (!active_ || !suspended_) return;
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
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kestle::platform
