// The serial device line: termios for rate and format, modem-control ioctls for DTR and DCD, a
// pseudo-terminal standing in for a modem's port with the same meanings. Output is buffered and
// pushed out before every wait; input is read ahead in blocks, never more than two of them.
#include "system/platform/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "system/platform/descriptor_io.h"
#include "system/platform/process_table.h"
#include "system/platform/raw_mode.h"
#include "system/platform/signals.h"

namespace kestle::platform {
namespace {

// Whether a process has the terminal as its controlling terminal: read from /proc, as the
// terminal itself tells only its own session.
bool controls_a_session(dev_t terminal) {
    bool found = false;
    (void)each_process([&](const process_entry& p) {
        found = p.tty != 0 && static_cast<dev_t>(p.tty) == terminal;
        return !found;
    });
    return found;
}

void sleep_hundredths(int hundredths) {
    // poll sleeps without a descriptor; a signal cuts the wait short, as it does the node's.
    (void)::poll(nullptr, 0, hundredths * 10);
}

// The line's own mode: every byte as it comes, nothing done to it, no signals and no flow
// control; the port always readable (CLOCAL: a carrier drop must not hang the descriptor up,
// the modem is talked to between calls), DTR dropped by the kernel when the program goes
// without closing the line (HUPCL: a crashed run leaves no call up).
termios line_mode(termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

void apply_format(termios& t, int stop_bits, int parity) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= line_format_bits(stop_bits, parity);
}

class serial_line final : public line_port {
  public:
    serial_line(std::string path, serial_hooks hooks)
        : path_(std::move(path)), hooks_(std::move(hooks)) {}
    ~serial_line() override {
        close();
        let_go();
    }
    serial_line(const serial_line&) = delete;
    serial_line& operator=(const serial_line&) = delete;

    void open() override {
        if (open_) {
            // Opened again while open (after an outside program): the program may have set
            // the device up its own way, and the line's own mode, rate and format come back.
            if (fd_ >= 0) (void)set_up();
            return;
        }
        // A descriptor kept since close (DTR was up) is taken again as it is.
        if (fd_ < 0 && !attach()) return;
        if (!set_up()) return;
        open_ = true;
        stalled_ = false;
        if (!pty_) modem_lines(TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
        dtr_up_ = true;
    }

    void set_format(int /*data_bits*/, int stop_bits, int parity) override {
        stop_bits_ = stop_bits;
        parity_ = parity;
    }

    int set_speed(unsigned speed) override {
        if (speed == 0) return 0;
        speed_t r = termios_rate(speed);
        if (r == B0) {
            // A modem's line rate the port cannot run at (7200, 12000, 14400 have no setting
            // here): the port keeps the rate it has, at which the modem took the call, and the
            // call goes on; without any rate yet there is nothing to keep.
            if (hooks_.unsupported_rate) hooks_.unsupported_rate(speed);
            return rate_ != B0 ? 1 : 0;
        }
        pause(33);
        flush();
        rate_ = r;
        applied_stop_bits_ = stop_bits_;
        applied_parity_ = parity_;
        // A pseudo-terminal whose DTR is down takes the rate when it is opened again.
        if (fd_ >= 0 && !apply_rate(TCSADRAIN)) return 0;
        pause(33);
        return 1;
    }

    int get_char() override {
        flush();
        while (pos_ >= in_buf_.size()) {
            if (fd_ < 0 || gone_) return -1;
            fill(-1);
            if (termination_requested() && pos_ >= in_buf_.size()) return -1;
        }
        return static_cast<unsigned char>(in_buf_[pos_++]);
    }

    void put_char(unsigned char byte) override {
        if (!can_send()) return;
        out_buf_.push_back(static_cast<char>(byte));
        ++written_since_look_;
        if (out_buf_.size() >= out_block) flush();
    }

    void put_bytes(std::string_view bytes) override {
        if (!can_send()) return;
        out_buf_.append(bytes);
        written_since_look_ += bytes.size();
        if (out_buf_.size() >= out_block) flush();
    }

    void dtr_on() override {
        if (!pty_ && fd_ >= 0 && !gone_) {
            modem_lines(TIOCMBIS, TIOCM_DTR);
            dtr_up_ = true;
            return;
        }
        if (fd_ >= 0 && !gone_) {
            dtr_up_ = true;
            return;
        }
        // The device opened again: a far end that went, a new one behind the same path, a USB
        // adapter plugged in again. One that cannot be opened ends the run through the hook.
        let_go();
        if (!attach() || !set_up()) return;
        if (!pty_) modem_lines(TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
        dtr_up_ = true;
    }

    // Open, but the device hung up or is attached to nothing: a modem unplugged, the far end of
    // a pseudo-terminal gone.
    bool gone() const override { return open_ && (gone_ || fd_ < 0); }

    void dtr_off() override {
        flush();
        if (!pty_) {
            if (fd_ >= 0) modem_lines(TIOCMBIC, TIOCM_DTR);
            dtr_up_ = false;
            return;
        }
        // What was read stays to be read (and flushed) as a serial port's would.
        let_go();
        dtr_up_ = false;
    }

    bool carrier() override {
        if (fd_ < 0 || gone_) return false;
        if (written_since_look_ != 0 && written_since_look_ < look_every) return last_carrier_;
        written_since_look_ = 0;
        last_carrier_ = read_carrier();
        return last_carrier_;
    }

    bool char_ready() override {
        if (pos_ < in_buf_.size()) return true;
        fill(0);
        return pos_ < in_buf_.size();
    }

    int peek_char() override {
        if (!char_ready()) return -1;
        return static_cast<unsigned char>(in_buf_[pos_]);
    }

    void close() override {
        if (!open_) return;
        flush();
        open_ = false;
        lent_ = false;
        if (fd_ < 0) return;
        if (have_saved_) (void)tcsetattr(fd_, TCSANOW, &saved_);
        // Letting the descriptor go would drop DTR (a pseudo-terminal's far end sees the hang-up,
        // a port with hang-up-on-close does it): while DTR is up it is kept for the next open,
        // as hanging up is the modem's business and the end of a call does it first.
        if (!dtr_up_ || gone_) let_go();
    }

    void flush() override {
        written_since_look_ = 0;
        if (can_send() && !out_buf_.empty()) {
            write_options o;
            o.wait_ms = stall_limit_ms_;
            o.stop = [] { return termination_requested(); };
            write_outcome w = write_all(fd_, out_buf_, o);
            if (w.error == EIO) gone_ = true;  // a pseudo-terminal's far end went
            if (w.timed_out) stalled_ = true;
        }
        out_buf_.clear();
    }

    int input_fd() const override { return fd_ >= 0 && !gone_ ? fd_ : -1; }
    int output_fd() const override { return input_fd(); }

    // A child program writes to the device itself: writes that wait, in the line's own mode.
    void lend() override {
        flush();
        if (!open_ || lent_ || fd_ < 0) return;
        lent_ = true;
        (void)set_nonblocking(fd_, false);
    }

    void take_back() override {
        if (!lent_) return;
        lent_ = false;
        if (fd_ >= 0) (void)set_nonblocking(fd_, true);
    }

    void set_stall_limit(int ms) override { stall_limit_ms_ = ms; }
    bool output_stalled() const override { return stalled_; }
    void give_up_output() override {
        stalled_ = true;
        out_buf_.clear();
    }
    bool takes_output() override {
        if (stalled_ || fd_ < 0) return true;
        pollfd p{fd_, POLLOUT, 0};
        return ::poll(&p, 1, 0) != 0;  // room, or an error that the next write tells
    }

    int window_rows() const override { return window().ws_row; }
    int window_columns() const override { return window().ws_col; }

  private:
    bool can_send() const { return fd_ >= 0 && !gone_ && !stalled_; }

    void pause(int hundredths) {
        if (hooks_.pause)
            hooks_.pause(hundredths);
        else
            sleep_hundredths(hundredths);
    }

    void report(failure f) {
        if (hooks_.open_failed) hooks_.open_failed(f);
    }

    bool attach() {
        // No controlling terminal: a carrier drop or a closing far end must not signal us.
        int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            report(last_failure("open", path_));
            return false;
        }
        termios now{};
        if (tcgetattr(fd, &now) != 0) {
            failure f = last_failure("tcgetattr", path_);
            ::close(fd);
            report(f);
            return false;
        }
        if (struct stat st{}; fstat(fd, &st) == 0 && controls_a_session(st.st_rdev)) {
            // Somebody's terminal (a getty's port, a window that took a dead emulator's pty
            // number through a link left behind): never ours to set up and type into.
            ::close(fd);
            report(failure{"open", path_, EBUSY});
            return false;
        }
        fd_ = fd;
        gone_ = false;
        pty_ = is_pseudo_terminal(fd);
        // The settings the device had before the first attach are the ones every close puts
        // back; a pseudo-terminal opened again still has ours.
        if (!have_saved_) {
            saved_ = now;
            have_saved_ = true;
        }
        restore_slot_ = register_terminal_restore(fd_, saved_, "");
        return true;
    }

    // The line's mode, with the rate and format last set, on the attached descriptor.
    bool set_up() {
        termios t{};
        bool ok = tcgetattr(fd_, &t) == 0;
        if (ok) t = line_mode(t);
        if (!ok || tcsetattr(fd_, TCSANOW, &t) != 0 || (rate_ != B0 && !apply_rate(TCSANOW))) {
            failure f = last_failure("tcsetattr", path_);
            let_go();
            report(f);
            return false;
        }
        return true;
    }

    bool apply_rate(int when) {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return false;
        apply_format(t, applied_stop_bits_, applied_parity_);
        cfsetispeed(&t, rate_);
        cfsetospeed(&t, rate_);
        return tcsetattr(fd_, when, &t) == 0;
    }

    void let_go() {
        if (fd_ < 0) return;
        unregister_terminal_restore(restore_slot_);
        restore_slot_ = -1;
        ::close(fd_);
        fd_ = -1;
        gone_ = false;
        lent_ = false;
    }

    void modem_lines(unsigned long request, int bits) {
        // A device without modem-control lines (a three-wire adapter) has no DTR to set.
        (void)ioctl(fd_, request, &bits);
    }

    bool read_carrier() {
        if (pty_) {
            // The far end closed: the terminal is hung up for good.
            pollfd p{fd_, 0, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                gone_ = true;
                return false;
            }
            return window().ws_row > 0;
        }
        int bits = 0;
        // Without modem-status lines there is no carrier to lose: the line counts as connected.
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;
        return (bits & TIOCM_CAR) != 0;
    }

    winsize window() const {
        winsize ws{};
        if (fd_ < 0 || gone_ || ioctl(fd_, TIOCGWINSZ, &ws) != 0) ws = {};
        return ws;
    }

    // Reads what has come, unless a block of it is still unread: bytes that come faster than the
    // call takes them wait in the kernel's buffer, not in ours.
    void fill(int timeout_ms) {
        if (fd_ < 0 || gone_ || in_buf_.size() - pos_ >= read_block) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        in_buf_.erase(0, pos_);
        pos_ = 0;
        char buf[read_block];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            in_buf_.append(buf, static_cast<size_t>(n));
        else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        else
            gone_ = true;  // end of file or EIO: the device was hung up, or the far end went
    }

    std::string path_;
    serial_hooks hooks_;
    int fd_ = -1;
    int restore_slot_ = -1;
    bool pty_ = false, open_ = false, dtr_up_ = false, gone_ = false, lent_ = false;
    bool stalled_ = false, last_carrier_ = false;
    termios saved_{};
    bool have_saved_ = false;
    speed_t rate_ = B0;  // none set yet: the device keeps its own
    int stop_bits_ = 1, parity_ = 0;
    int applied_stop_bits_ = 1, applied_parity_ = 0;
    int stall_limit_ms_ = -1;
    static constexpr std::size_t read_block = 4096;
    static constexpr std::size_t out_block = 4096;
    std::string in_buf_, out_buf_;
    std::size_t pos_ = 0;
    // While output streams out the carrier is read once per half a kilobyte (and at every
    // flush), not at every byte: a drop shorter than a second is ignored anyway.
    static constexpr std::size_t look_every = 512;
    std::size_t written_since_look_ = 0;
};

}  // namespace

tcflag_t line_format_bits(int stop_bits, int parity) {
    tcflag_t bits = CS8;
    if (parity == 1) bits = CS7 | PARENB;
    if (parity == 2) bits = CS7 | PARENB | PARODD;
    if (stop_bits == 2) bits |= CSTOPB;
    return bits;
}

std::unique_ptr<line_port> make_serial_line(const std::string& device_path, serial_hooks hooks) {
    return std::make_unique<serial_line>(device_path, std::move(hooks));
}

}  // namespace kestle::platform
