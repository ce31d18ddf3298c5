// A console in memory for tests: keys are queued in advance, the screen is a text to read back.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "system/platform/console.h"
#include "system/platform/screen_model.h"

namespace kestle::platform {

class memory_console final : public console {
  public:
    std::string screen;    // everything written, as written
    std::string status;    // the last status line
    std::deque<int> keys;  // keys still to come
    bool keyboard = true;
    bool close_when_empty = false;  // the keyboard ends once the queued keys are used up
    int attribute = 7;
    int screen_rows = 25;
    int size_refreshes = 0;  // how often the console was told the window changed
    std::string status_row;  // "-" each time the status row was given up, "+" kept again
    // The 80 by 25 text screen as a terminal would show it (row 0 is the status row, which
    // stays blank here: the status line is kept in status), for tests of what a box covered
    // and what was put back; and how often the screen was saved and restored.
    screen_model text{80, 25};
    int saves = 0, restores = 0;
    // Run just before a queued key is taken, with the key: a test looks at the screen as it is
    // while the program waits for that key.
    std::function<void(int key)> before_key;

    void type(std::string_view text) {
        for (unsigned char c : text)
            keys.push_back(c);
    }

    void write(std::string_view bytes) override {
        for (unsigned char c : bytes) {
            if (c == '\r')
                column_ = 0;
            else if (c == '\b')
                column_ = column_ > 0 ? column_ - 1 : 0;
            else if (c >= 32)
                ++column_;
        }
        screen.append(bytes);
        text.feed(bytes);
    }
    void flush() override { ++flushes; }
    int column() const override { return column_; }
    int columns() const override { return 80; }
    int rows() const override { return screen_rows; }
    bool is_screen() const override { return true; }
    void show_status(std::string_view text) override { status = std::string(text); }
    void clear() override {
        screen += "<clear>";
        column_ = 0;
        text.fill(0, 1, text.columns() - 1, text.rows() - 1, pen{});
        text.move_to(0, 1);
    }
    void set_attribute(int a) override {
        attribute = a;
        text.set_pen(pen_for_attribute(a));
    }
    void clear_window(int left, int top, int right, int bottom, int a) override {
        text.fill(left, top, right, bottom, pen_for_attribute(a));
    }
    void move_cursor(int column, int row) override {
        column_ = column;
        text.move_to(column, row);
    }
    void save_cursor() override { saved_cursor_ = {text.column(), text.row()}; }
    void restore_cursor() override { text.move_to(saved_cursor_.first, saved_cursor_.second); }
    void write_cp437(unsigned char c) override {
        screen += static_cast<char>(c);
        text.put_glyph(cp437_glyph(c, true));
        ++column_;
    }
    void save_screen() override {
        saved_text_ = text;
        saved_attribute_ = attribute;
        ++saves;
    }
    void restore_screen() override {
        if (!saved_text_) return;
        text = std::move(*saved_text_);
        saved_text_.reset();
        attribute = saved_attribute_;
        column_ = text.column();
        ++restores;
    }

    bool has_keyboard() const override { return keyboard; }
    int poll_key() override {
        if (keys.empty() && key_source) return key_source();
        if (keys.empty()) return -1;
        int k = keys.front();
        if (before_key) before_key(k);
        keys.pop_front();
        return k;
    }
    int peek_key() override { return keys.empty() ? -1 : keys.front(); }
    bool keyboard_closed() const override { return close_when_empty && keys.empty(); }
    int input_fd() const override { return input_descriptor; }
    void refresh_size() override { ++size_refreshes; }
    void protect_status_row(bool on) override { status_row += on ? '+' : '-'; }

    // Asked for a key whenever keys is empty (-1: none now): keys that come at a moment a test
    // chooses, from the same thread.
    std::function<int()> key_source;
    // What a waiter would wait on (a test's pipe); the keys themselves come from keys.
    int input_descriptor = -1;
    int flushes = 0;

  private:
    int column_ = 0;
    std::pair<int, int> saved_cursor_{0, 0};
    std::optional<screen_model> saved_text_;
    int saved_attribute_ = 7;
};

}  // namespace kestle::platform
