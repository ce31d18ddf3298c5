// A console in memory for tests: keys are queued in advance, the screen is a text to read back.
#pragma once

#include <deque>
#include <string>

#include "system/platform/console.h"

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
    }
    void set_attribute(int a) override { attribute = a; }
    void clear_window(int, int, int, int, int) override {}
    void move_cursor(int column, int) override { column_ = column; }
    void save_cursor() override {}
    void restore_cursor() override {}
    void write_cp437(unsigned char c) override { screen += static_cast<char>(c); }

    bool has_keyboard() const override { return keyboard; }
    int poll_key() override {
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    int peek_key() override { return keys.empty() ? -1 : keys.front(); }
    bool keyboard_closed() const override { return close_when_empty && keys.empty(); }
    int input_fd() const override { return -1; }
    void refresh_size() override { ++size_refreshes; }
    void protect_status_row(bool on) override { status_row += on ? '+' : '-'; }

    int flushes = 0;

  private:
    int column_ = 0;
};

}  // namespace kestle::platform
