// The console on the terminal the program runs in: raw keys decoded into PC key codes, the top
// row kept for the status line by a scroll region, PC colours as ANSI colours.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/platform/ansi_screen.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/descriptor_io.h"
#include "system/platform/key_decoder.h"
#include "system/platform/key_poll.h"
#include "system/platform/raw_mode.h"
#include "system/platform/signals.h"

namespace kestle::platform {
namespace {

// What undoes our screen setup, in an order that keeps the last lines of the call in view:
// plain colours, whole-screen scrolling (which sends the cursor home), the status row blanked,
// then the cursor to the bottom row (a row number past the end stops at the last one, so the
// bytes need not change with the window) and visible, and one line further, so that the shell's
// prompt comes below the last thing the caller or the sysop was told.
constexpr const char* reset_sequence = "\x1b[m\x1b[r\x1b[H\x1b[2K\x1b[999;1H\x1b[?25h\r\n";
static_assert(std::char_traits<char>::length(reset_sequence) <= terminal_reset_limit);
constexpr int escape_wait_ms = 30;

class terminal_console final : public console {
  public:
    terminal_console(int in_fd, int out_fd)
        : in_(in_fd),
          out_(out_fd),
          raw_(in_fd, reset_sequence),
          utf8_(utf8_locale()),
          keys_(in_fd) {
        take_size();
        // Full-screen setup: clear, keep row 1 for the status line, start on row 2.
        out_buf_ = "\x1b[2J\x1b[1;1H";
        set_region();
        out_buf_ += "\x1b[2;1H";
        flush();
    }

    ~terminal_console() override {
        flush();
        raw_.restore();
    }

    void write(std::string_view bytes) override {
        for (unsigned char c : bytes)
            track(c);
        out_buf_.append(bytes);
        keys_.wrote();
        if (out_buf_.size() >= 8192) flush();
    }

    void flush() override {
        keys_.flushed();
        // A stop signal ends the write; a terminal that is gone shows nothing more.
        write_options o;
        o.stop = [] { return termination_requested() || hangup_received(); };
        (void)write_all(out_, out_buf_, o);
        out_buf_.clear();
    }

    int column() const override { return column_; }
    int columns() const override { return columns_; }
    int rows() const override { return rows_; }
    bool is_screen() const override { return true; }

    void show_status(std::string_view text) override {
        status_ = std::string(text);
        draw_status();
    }

    void clear() override {
        out_buf_ += "\x1b[m\x1b[2;1H\x1b[J";
        out_buf_ += sgr_for(attribute_);
        column_ = 0;
    }

    void set_attribute(int attribute) override {
        attribute_ = attribute;
        out_buf_ += sgr_for(attribute);
    }

    void clear_window(int left, int top, int right, int bottom, int attribute) override {
        out_buf_ +=
            "\x1b"
            "7" +
            sgr_for(attribute);
        for (int row = top; row <= bottom && row < rows_; ++row) {
            out_buf_ += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(left + 1) + "H";
            out_buf_.append(static_cast<size_t>(std::max(0, right - left + 1)), ' ');
        }
        out_buf_ +=
            "\x1b"
            "8" +
            sgr_for(attribute_);
    }

    void move_cursor(int column, int row) override {
        out_buf_ += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
        column_ = column;
    }
    void save_cursor() override {
        out_buf_ +=
            "\x1b"
            "7";
        saved_column_ = column_;
    }
    void restore_cursor() override {
        out_buf_ +=
            "\x1b"
            "8";
        column_ = saved_column_;
    }

    void write_cp437(unsigned char c) override {
        out_buf_ += frame_glyph(c, utf8_);
        ++column_;
    }

    bool has_keyboard() const override { return true; }

    int poll_key() override {
        if (decoder_.has_key()) return decoder_.pop_key();
        read_available();
        if (!decoder_.has_key() && decoder_.pending() &&
            coarse_ms() - last_byte_ms_ >= escape_wait_ms)
            decoder_.timeout();
        return decoder_.has_key() ? decoder_.pop_key() : -1;
    }

    int peek_key() override {
        if (!decoder_.has_key()) {
            read_available();
            if (!decoder_.has_key() && decoder_.pending() &&
                coarse_ms() - last_byte_ms_ >= escape_wait_ms)
                decoder_.timeout();
        }
        return decoder_.has_key() ? decoder_.peek_key() : -1;
    }

    bool keyboard_closed() const override { return keys_.closed() && !decoder_.has_key(); }
    int input_fd() const override { return keys_.closed() ? -1 : in_; }
    int wake_within_ms() const override { return decoder_.pending() ? escape_wait_ms : -1; }

    void refresh_size() override {
        take_size();
        out_buf_ +=
            "\x1b"
            "7";
        set_region();
        out_buf_ +=
            "\x1b"
            "8";
        draw_status();
        flush();
    }

    int output_fd() const override { return out_; }

    void lend() override {
        flush();
        raw_.suspend();
    }

    // The child may have moved the scroll region or cleared the status row: both come back.
    void take_back() override {
        raw_.resume();
        refresh_size();
    }

    void protect_status_row(bool on) override {
        if (on) {
            refresh_size();
            return;
        }
        out_buf_ +=
            "\x1b"
            "7\x1b[1;1H\x1b[2K\x1b[r\x1b"
            "8";
        flush();
    }

  private:
    void take_size() {
        terminal_size(out_, columns_, rows_);
        if (columns_ <= 0) columns_ = 80;
        if (rows_ <= 0) rows_ = 25;
    }

    void set_region() {
        if (rows_ >= 3) out_buf_ += "\x1b[2;" + std::to_string(rows_) + "r";
    }

    void draw_status() {
        // Padded to 80 columns; cut at the screen's edge so the row never wraps into the text.
        std::string text = status_;
        if (text.size() < 80) text.resize(80, ' ');
        if (static_cast<int>(text.size()) > columns_) text.resize(static_cast<size_t>(columns_));
        out_buf_ +=
            "\x1b"
            "7\x1b[1;1H\x1b[7m" +
            text +
            "\x1b[m\x1b"
            "8" +
            sgr_for(attribute_);
        flush();
    }

    void track(unsigned char c) {
        if (c == '\r')
            column_ = 0;
        else if (c == '\b')
            column_ = column_ > 0 ? column_ - 1 : 0;
        else if (c >= 32 && (c < 0x80 || (c & 0xC0) == 0xC0))  // one step per UTF-8 character
            column_ = column_ + 1 >= columns_ ? 0 : column_ + 1;
    }

    void read_available() {
        unsigned char buf[256];
        std::size_t n = keys_.read_waiting(buf, sizeof buf);
        for (std::size_t i = 0; i < n; ++i)
            decoder_.feed(buf[i]);
        if (n) last_byte_ms_ = coarse_ms();
    }

    int in_, out_;
    raw_mode raw_;
    bool utf8_;
    int columns_ = 80, rows_ = 25;
    int column_ = 0, saved_column_ = 0;
    int attribute_ = 7;
    std::int64_t last_byte_ms_ = 0;
    std::string status_;
    std::string out_buf_;
    key_poll keys_;
    key_decoder decoder_;
};

}  // namespace

std::unique_ptr<console> make_terminal_console(int in_fd, int out_fd) {
    return std::make_unique<terminal_console>(in_fd, out_fd);
}

}  // namespace kestle::platform
