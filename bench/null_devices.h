// A console and a caller's line that show nothing and type nothing, for the benchmarks that
// run a node in the benchmark's own process.
#pragma once

#include <cstddef>
#include <string_view>

#include "system/platform/console.h"
#include "system/platform/line.h"

namespace kestle::bench {

// A console that shows nothing and has no keyboard.
class null_console final : public kestle::platform::console {
  public:
    void write(std::string_view) override {}
    void flush() override {}
    int column() const override { return 0; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    bool is_screen() const override { return false; }
    void show_status(std::string_view) override {}
    void clear() override {}
    void set_attribute(int) override {}
    void clear_window(int, int, int, int, int) override {}
    void move_cursor(int, int) override {}
    void save_cursor() override {}
    void restore_cursor() override {}
    void write_cp437(unsigned char) override {}
    bool has_keyboard() const override { return false; }
    int poll_key() override { return -1; }
    int peek_key() override { return -1; }
    bool keyboard_closed() const override { return false; }
    int input_fd() const override { return -1; }
};

// A caller's line that takes everything and types nothing; it counts what it was sent.
class null_line final : public kestle::platform::line_port {
  public:
    std::size_t bytes = 0;
    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override { return -1; }
    void put_char(unsigned char) override { ++bytes; }
    void put_bytes(std::string_view b) override { bytes += b.size(); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return false; }
    int peek_char() override { return -1; }
    void close() override {}
};

}  // namespace kestle::bench
