// A console on plain streams: keys from a pipe or file (or none at all, for a detached console)
// and text to a stream that cannot place a cursor, so no escape sequence is ever written.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/descriptor_io.h"
#include "system/platform/key_decoder.h"
#include "system/platform/key_poll.h"
#include "system/platform/raw_mode.h"

namespace kestle::platform {
namespace {

class stream_console final : public console {
  public:
    stream_console(int keyboard_fd, int out_fd, bool own_out)
        : in_(keyboard_fd),
          out_(out_fd),
          own_out_(own_out),
          out_is_tty_(is_terminal(out_fd)),
          keys_(keyboard_fd) {}

    ~stream_console() override {
        flush();
        if (own_out_) ::close(out_);
    }

    void write(std::string_view bytes) override {
        for (unsigned char c : bytes) {
            if (c == '\r') {
                column_ = 0;
                if (!out_is_tty_) continue;  // a file or pipe reads better with bare line feeds
            } else if (c >= 32) {
                ++column_;
            }
            out_buf_.push_back(static_cast<char>(c));
        }
        keys_.wrote();
        if (out_buf_.size() >= 8192) flush();
    }

    void flush() override {
        keys_.flushed();
        // When nobody reads the console any more, its output is dropped.
        if (out_ >= 0) (void)write_all(out_, out_buf_);
        out_buf_.clear();
    }

    int column() const override { return column_; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    bool is_screen() const override { return false; }

    void show_status(std::string_view text) override {
        // Without a status row the line is written as a line of its own.
        if (column_ != 0) write("\r\n");
        write(text);
        write("\r\n");
    }
    void clear() override {}
    void set_attribute(int) override {}
    void clear_window(int, int, int, int, int) override {}
    void move_cursor(int, int) override {}
    void save_cursor() override {}
    void restore_cursor() override {}
    void write_cp437(unsigned char c) override {
        write(c == 205 || c == 196 ? "-" : c == 179 || c == 186 ? "|" : "+");
    }

    bool has_keyboard() const override { return in_ >= 0; }

    int poll_key() override {
        if (!decoder_.has_key()) read_available();
        return decoder_.has_key() ? decoder_.pop_key() : -1;
    }
    int peek_key() override {
        if (!decoder_.has_key()) read_available();
        return decoder_.has_key() ? decoder_.peek_key() : -1;
    }
    bool keyboard_closed() const override {
        return in_ >= 0 && keys_.closed() && !decoder_.has_key();
    }
    int input_fd() const override { return keys_.closed() ? -1 : in_; }
    // A console without a keyboard is detached: nobody looks at what it writes.
    int output_fd() const override { return in_ >= 0 ? out_ : -1; }

  private:
    void read_available() {
        unsigned char buf[256];
        std::size_t n = keys_.read_waiting(buf, sizeof buf);
        // A plain stream sends no escape sequences worth decoding: each byte is a key.
        for (std::size_t i = 0; i < n; ++i) {
            decoder_.feed(buf[i]);
            decoder_.timeout();
        }
    }

    int in_, out_;
    bool own_out_, out_is_tty_;
    int column_ = 0;
    std::string out_buf_;
    key_poll keys_;
    key_decoder decoder_;
};

}  // namespace

std::unique_ptr<console> make_stream_console(int keyboard_fd, int out_fd, bool own_out_fd) {
    return std::make_unique<stream_console>(keyboard_fd, out_fd, own_out_fd);
}

}  // namespace kestle::platform
