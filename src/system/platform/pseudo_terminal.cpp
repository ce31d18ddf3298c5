// Pseudo-terminals on Linux: posix_openpt and the slave opened by name, both close-on-exec and
// opened so that they never become this program's controlling terminal.
#include "system/platform/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/platform/descriptor_io.h"

namespace kestle::platform {
result<pseudo_terminal> pseudo_terminal::open(int rows, int columns) {
    pseudo_terminal p;
    // O_NOCTTY on both ends: a node without a controlling terminal (a call handed over on a
    // socket) must not take this one for its own.
    p.master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master_ < 0) return last_failure("posix_openpt", "/dev/ptmx");
    if (grantpt(p.master_) != 0) return last_failure("grantpt", "/dev/ptmx");
    if (unlockpt(p.master_) != 0) return last_failure("unlockpt", "/dev/ptmx");
    char name[128];
    if (ptsname_r(p.master_, name, sizeof name) != 0) return last_failure("ptsname", "/dev/ptmx");
    p.slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave_ < 0) return last_failure("open", name);
    int flags = fcntl(p.master_, F_GETFL);
    if (flags < 0 || fcntl(p.master_, F_SETFL, flags | O_NONBLOCK) != 0)
        return last_failure("fcntl", name);
    p.set_window(rows, columns);
    return p;
}

pseudo_terminal::pseudo_terminal(pseudo_terminal&& o) noexcept
    : master_(std::exchange(o.master_, -1)), slave_(std::exchange(o.slave_, -1)) {}

pseudo_terminal& pseudo_terminal::operator=(pseudo_terminal&& o) noexcept {
    if (this != &o) {
        close();
        master_ = std::exchange(o.master_, -1);
        slave_ = std::exchange(o.slave_, -1);
    }
    return *this;
}

void pseudo_terminal::close_slave() {
    close_quietly(slave_);
}

void pseudo_terminal::close() {
    close_quietly(slave_);
    close_quietly(master_);
}

int pseudo_terminal::foreground_group() const {
    if (master_ < 0) return -1;
    pid_t group = -1;
    if (ioctl(master_, TIOCGPGRP, &group) != 0) return -1;
    return group > 0 ? static_cast<int>(group) : -1;
}

void pseudo_terminal::set_window(int rows, int columns) {
    if (master_ < 0) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
    ws.ws_col = static_cast<unsigned short>(columns > 0 ? columns : 80);
    (void)ioctl(master_, TIOCSWINSZ, &ws);
}

pseudo_terminal::transfer pseudo_terminal::read(char* buffer, std::size_t size) {
    return read_now(master_, buffer, size);
}

pseudo_terminal::transfer pseudo_terminal::write(std::string_view bytes) {
    return write_now(master_, bytes, false);
}

}  // namespace kestle::platform
