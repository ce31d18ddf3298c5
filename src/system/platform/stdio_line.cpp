// The standard-streams line: a tty from telnetd, sshd or mgetty, or a pipe or socket.
// Output is buffered and pushed out before every wait, and waits for the caller only as long as
// the idle limit; input is read ahead in blocks, never more than a few of them.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "system/platform/clock.h"
#include "system/platform/descriptor_io.h"
#include "system/platform/line.h"
#include "system/platform/raw_mode.h"
#include "system/platform/signals.h"

namespace kestle::platform {
namespace {

class stdio_line final : public line_port {
  public:
    stdio_line(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
    ~stdio_line() override { close(); }

    void open() override {
        if (open_) return;
        open_ = true;
        connected_ = true;
        stalled_ = false;
        if (is_terminal(in_)) raw_.emplace(in_, "");
        struct stat st {};
        is_socket_ = fstat(in_, &st) == 0 && S_ISSOCK(st.st_mode);
        // A write that would block waits in poll, where the idle limit can end it.
        out_was_nonblocking_ = set_nonblocking(out_, true);
    }

    int set_speed(unsigned speed) override {
        // The rate of a handed-over connection is whoever answered it's business; a real serial
        // tty (not a pseudo-terminal) is set to a rate it knows.
        if (raw_ && raw_->active() && !is_pseudo_terminal()) {
            speed_t r = termios_rate(speed);
            termios t{};
            if (r != B0 && tcgetattr(in_, &t) == 0) {
                cfsetspeed(&t, r);
                tcsetattr(in_, TCSADRAIN, &t);
            }
        }
        return 1;
    }

    int get_char() override {
        flush();
        while (pos_ >= in_buf_.size()) {
            if (!connected_) return -1;
            fill(-1);
            if (termination_requested() || hangup_received()) {
                if (pos_ >= in_buf_.size()) return -1;
            }
        }
        return static_cast<unsigned char>(in_buf_[pos_++]);
    }

    void put_char(unsigned char byte) override {
        if (!connected_ || stalled_) return;
        out_buf_.push_back(static_cast<char>(byte));
        ++written_since_look_;
        if (out_buf_.size() >= 4096) flush();
    }

    void put_bytes(std::string_view bytes) override {
        if (!connected_ || stalled_) return;
        out_buf_.append(bytes);
        written_since_look_ += bytes.size();
        if (out_buf_.size() >= 4096) flush();
    }

    void dtr_on() override {}

    void dtr_off() override {
        // Dropping DTR ends the connection: a socket is shut down, a tty is hung up.
        flush();
        if (is_socket_) {
            shutdown(in_, SHUT_RDWR);
        } else if (is_terminal(in_) && !is_pseudo_terminal()) {
            int bits = TIOCM_DTR;
            ioctl(in_, TIOCMBIC, &bits);
        }
        connected_ = false;
    }

    bool carrier() override {
        if (!connected_) return pos_ < in_buf_.size();
        if (hangup_received())
            connected_ = false;
        else
            look();
        // Keys typed before the hang-up are still read; the loss shows once they are used up.
        return connected_ || pos_ < in_buf_.size();
    }

    bool char_ready() override {
        if (pos_ < in_buf_.size()) return true;
        look();
        return pos_ < in_buf_.size();
    }

    int peek_char() override {
        if (!char_ready()) return -1;
        return static_cast<unsigned char>(in_buf_[pos_]);
    }

    void close() override {
        if (!open_) return;
        flush();
        raw_.reset();
        // The descriptor goes back to whoever handed it over as it came.
        (void)set_nonblocking(out_, out_was_nonblocking_);
        open_ = false;
        lent_ = false;
    }

    void flush() override {
        written_since_look_ = 0;
        if (connected_ && !stalled_ && !out_buf_.empty()) {
            write_options o;
            o.wait_ms = stall_limit_ms_;
            o.stop = [] { return hangup_received() || termination_requested(); };
            write_outcome w = write_all(out_, out_buf_, o);
            if (w.error) connected_ = false;  // EPIPE or EIO: the caller has gone
            if (w.timed_out) stalled_ = true;
        }
        out_buf_.clear();
    }

    int input_fd() const override { return connected_ ? in_ : -1; }
    int output_fd() const override { return connected_ ? out_ : -1; }

    // The descriptors are shared with the child: a non-blocking write would fail it at the
    // first full buffer, and a raw terminal would not give a shell its lines.
    void lend() override {
        flush();
        if (!open_ || lent_) return;
        lent_ = true;
        // A transfer program gets the terminal raw: eight clean bits, no echo, no flow control.
        if (raw_ && !binary_) raw_->suspend();
        (void)set_nonblocking(out_, out_was_nonblocking_);
    }

    void set_binary(bool on) override { binary_ = on; }

    // A terminal is not lent to a transfer program: the protocol programs flush a terminal's
    // queues as they end, and on a pseudo-terminal (sshd's, telnetd's) that throws away their
    // own last answer before the caller's end has read it (an XMODEM receiver's final ACK), and
    // the caller's sender waits for ever. Relayed through a socket pair, the flush does nothing
    // and every byte reaches the caller.
    bool carries_bytes_as_they_are() const override { return !raw_; }

    void take_back() override {
        if (!lent_) return;
        lent_ = false;
        (void)set_nonblocking(out_, true);
        if (raw_) raw_->resume();
    }

    bool carrier_without_reading() override {
        if (!connected_) return false;
        if (hangup_received()) {
            connected_ = false;
            return false;
        }
        // A hang-up shows without reading: a terminal's or a pipe's as POLLHUP, a socket whose
        // far end went as POLLRDHUP.
        pollfd p{in_, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)))
            connected_ = false;
        return connected_;
    }

    void set_stall_limit(int ms) override { stall_limit_ms_ = ms; }
    bool output_stalled() const override { return stalled_; }
    void give_up_output() override {
        stalled_ = true;
        out_buf_.clear();
    }
    bool takes_output() override {
        if (stalled_ || out_ < 0) return true;
        pollfd p{out_, POLLOUT, 0};
        return ::poll(&p, 1, 0) != 0;  // room, or an error that the next write tells
    }

    int window_rows() const override {
        int columns = 0, rows = 0;
        if (is_terminal(in_)) terminal_size(in_, columns, rows);
        return rows;
    }

  private:
    bool is_pseudo_terminal() const { return platform::is_pseudo_terminal(in_); }

    // A look at the connection without waiting. While output streams out, the line is asked
    // after every piece; a real look once per half a kilobyte sent (and at every flush) is
    // plenty to catch a stop key or a hang-up.
    void look() {
        if (!connected_) return;
        if (written_since_look_ != 0 && written_since_look_ < look_every) return;
        written_since_look_ = 0;
        fill(0);
    }

    // Reads what has come, unless a block of it is still unread: a caller who sends faster than
    // the call takes keys is then held back by the kernel's buffer, not by our memory.
    void fill(int timeout_ms) {
        if (in_buf_.size() - pos_ >= read_block) return;
        pollfd p{in_, POLLIN, 0};
        int r = ::poll(&p, 1, timeout_ms);
        if (r <= 0) return;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            in_buf_.erase(0, pos_);
            pos_ = 0;
            char buf[read_block];
            ssize_t n = ::read(in_, buf, sizeof buf);
            if (n > 0)
                in_buf_.append(buf, static_cast<size_t>(n));
            else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                return;  // a signal, or the bytes were taken by someone sharing the descriptor
            else
                connected_ = false;  // end of file, or the tty was hung up (EIO)
        }
    }

    int in_, out_;
    bool open_ = false, connected_ = false, is_socket_ = false, lent_ = false;
    bool stalled_ = false, out_was_nonblocking_ = false;
    int stall_limit_ms_ = -1;
    static constexpr std::size_t read_block = 4096;
    std::optional<raw_mode> raw_;
    bool binary_ = false;  // a transfer: the terminal stays raw for the program
    std::string in_buf_, out_buf_;
    size_t pos_ = 0;
    static constexpr std::size_t look_every = 512;
    std::size_t written_since_look_ = 0;
};

}  // namespace

std::unique_ptr<line_port> make_stdio_line(int in_fd, int out_fd) {
    return std::make_unique<stdio_line>(in_fd, out_fd);
}

}  // namespace kestle::platform
