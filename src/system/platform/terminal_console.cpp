// The console on the terminal the program runs in: raw keys decoded into PC key codes, the top
// row kept for the status line by a scroll region, PC colours as ANSI colours.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "system/platform/ansi_screen.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/descriptor_io.h"
#include "system/platform/key_decoder.h"
#include "system/platform/key_poll.h"
#include "system/platform/raw_mode.h"
#include "system/platform/screen_model.h"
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
        model_.resize(columns_, rows_);
        // Full-screen setup: clear, keep row 1 for the status line, start on row 2.
        emit("\x1b[2J\x1b[1;1H");
        set_region();
        emit("\x1b[2;1H");
        flush();
    }

    ~terminal_console() override {
        flush();
        raw_.restore();
    }

    void write(std::string_view bytes) override {
        emit(bytes);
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

    int column() const override { return model_.column(); }
    int columns() const override { return columns_; }
    int rows() const override { return rows_; }
    bool is_screen() const override { return true; }

    void show_status(std::string_view text) override {
        status_ = std::string(text);
        draw_status();
    }

    void clear() override {
        emit("\x1b[m\x1b[2;1H\x1b[J");
        emit(sgr_for(attribute_));
    }

    void set_attribute(int attribute) override {
        attribute_ = attribute;
        emit(sgr_for(attribute));
    }

    void clear_window(int left, int top, int right, int bottom, int attribute) override {
        std::string bytes =
            "\x1b"
            "7" +
            sgr_for(attribute);
        for (int row = top; row <= bottom && row < rows_; ++row) {
            bytes += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(left + 1) + "H";
            bytes.append(static_cast<size_t>(std::max(0, right - left + 1)), ' ');
        }
        bytes +=
            "\x1b"
            "8" +
            sgr_for(attribute_);
        emit(bytes);
    }

    void move_cursor(int column, int row) override {
        emit("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
    }
    void save_cursor() override {
        emit(
            "\x1b"
            "7");
    }
    void restore_cursor() override {
        emit(
            "\x1b"
            "8");
    }

    void write_cp437(unsigned char c) override {
        std::string_view glyph = cp437_glyph(c, utf8_);
        out_buf_.append(glyph);
        // One cell, whatever bytes it takes: the model is not to read an ASCII stand-in ("+")
        // any differently from the box character it stands for.
        model_.put_glyph(glyph);
    }

    // The screen is the model's, so saving it is a copy; putting it back repaints the rows
    // below the status line from that copy, the status line as it is now, and the cursor and
    // colours as they were.
    void save_screen() override {
        saved_model_ = model_;
        saved_attribute_ = attribute_;
    }

    void restore_screen() override {
        if (!saved_model_) return;
        screen_model shown = std::move(model_);
        model_ = std::move(*saved_model_);
        saved_model_.reset();
        attribute_ = saved_attribute_;
        out_buf_ += model_.repaint_over(shown, 1);
        draw_status();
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
        int columns = columns_, rows = rows_;
        take_size();
        if (columns != columns_ || rows != rows_) model_.resize(columns_, rows_);
        emit(
            "\x1b"
            "7");
        set_region();
        emit(
            "\x1b"
            "8");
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
        // What the child wrote went past the model: the model no longer knows the text, and
        // takes it as blank (a box drawn over it later puts blanks back where it stood, and
        // leaves the rest of the child's text alone), with the cursor where a program that
        // ended leaves it, at the start of the bottom row.
        model_ = screen_model(columns_, rows_);
        model_.feed("\x1b[2;" + std::to_string(rows_) + "r");
        model_.move_to(0, rows_ - 1);
        refresh_size();
    }

    void protect_status_row(bool on) override {
        if (on) {
            refresh_size();
            return;
        }
        emit(
            "\x1b"
            "7\x1b[1;1H\x1b[2K\x1b[r\x1b"
            "8");
        flush();
    }

  private:
    void take_size() {
        terminal_size(out_, columns_, rows_);
        if (columns_ <= 0) columns_ = 80;
        if (rows_ <= 0) rows_ = 25;
    }

    void set_region() {
        if (rows_ >= 3) emit("\x1b[2;" + std::to_string(rows_) + "r");
    }

    void draw_status() {
        // Padded to 80 columns; cut at the screen's edge so the row never wraps into the text.
        std::string text = status_;
        if (text.size() < 80) text.resize(80, ' ');
        if (static_cast<int>(text.size()) > columns_) text.resize(static_cast<size_t>(columns_));
        emit(
            "\x1b"
            "7\x1b[1;1H\x1b[7m" +
            text +
            "\x1b[m\x1b"
            "8" +
            sgr_for(attribute_));
        flush();
    }

    // Everything the terminal is sent goes through here, so that the model sees it too.
    void emit(std::string_view bytes) {
        out_buf_.append(bytes);
        model_.feed(bytes);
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
    int attribute_ = 7;
    screen_model model_;
    std::optional<screen_model> saved_model_;
    int saved_attribute_ = 7;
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
