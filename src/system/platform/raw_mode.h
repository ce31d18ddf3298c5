// A terminal put into raw mode for the life of this object, and put back on every way out.
#pragma once

#include <termios.h>

namespace kestle::platform {

class raw_mode {
  public:
    // reset_bytes are written before the mode is restored (undoing scroll regions and colours).
    raw_mode(int fd, const char* reset_bytes);
    ~raw_mode();
    raw_mode(const raw_mode&) = delete;
    raw_mode& operator=(const raw_mode&) = delete;

    bool active() const { return active_; }
    // Writes the reset bytes and restores the saved mode now; the destructor then does nothing.
    void restore();
    // The saved mode for a while (a child program has the terminal), and raw again after; the
    // mode saved at the start is the one every way out puts back.
    void suspend();
    void resume();

  private:
    int fd_;
    bool active_ = false;
    bool suspended_ = false;
    int slot_ = -1;
    termios saved_{};
    const char* reset_;
};

bool is_terminal(int fd);
// The terminal's size, or 0 when fd is not a terminal.
void terminal_size(int fd, int& columns, int& rows);
// A pseudo-terminal's slave (it has no rate, no DCD and no DTR of its own).
bool is_pseudo_terminal(int fd);
// The termios rate for bits per second, B0 for a rate the serial drivers do not know.
speed_t termios_rate(unsigned speed);
// Same file (device and inode) behind both descriptors.
bool same_file(int fd_a, int fd_b);

}  // namespace kestle::platform
