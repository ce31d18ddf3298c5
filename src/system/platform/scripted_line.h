// A line for tests: received bytes are queued in advance, sent bytes are kept to read back,
// and the carrier can be dropped at a chosen moment.
#pragma once

#include <deque>
#include <string>

#include "system/platform/line.h"

namespace kestle::platform {

class scripted_line final : public line_port {
  public:
    std::string sent;                 // every byte put on the line
    std::deque<unsigned char> input;  // bytes the caller will type
    bool has_carrier = true;
    bool drop_carrier_when_empty = false;  // hang up once the typed bytes are used up
    int dtr = 1;
    unsigned speed = 0;
    int data_bits = 8, stop_bits = 1, parity = 0;  // as set_format was last given them
    int formats = 0;                               // how often it was given them
    int opens = 0, closes = 0;
    // The caller stops reading after this many bytes: the rest stalls and is dropped.
    std::size_t takes_bytes = std::string::npos;
    int stall_limit_ms = -1;  // as the call core set it
    int rows = 0;             // the caller's window, when the line is a terminal

    void type(std::string_view text) {
        for (unsigned char c : text)
            input.push_back(c);
    }

    void open() override { ++opens; }
    int set_speed(unsigned s) override {
        speed = s;
        return 1;
    }
    void set_format(int data, int stop, int par) override {
        data_bits = data;
        stop_bits = stop;
        parity = par;
        ++formats;
    }
    int get_char() override {
        if (input.empty()) return -1;
        int c = input.front();
        input.pop_front();
        return c;
    }
    void put_char(unsigned char b) override {
        if (sent.size() >= takes_bytes) {
            stalled_ = true;
            return;
        }
        sent.push_back(static_cast<char>(b));
    }
    void dtr_on() override { dtr = 1; }
    void dtr_off() override { dtr = 0; }
    bool carrier() override {
        if (drop_carrier_when_empty && input.empty()) has_carrier = false;
        return has_carrier;
    }
    bool char_ready() override { return !input.empty(); }
    int peek_char() override { return input.empty() ? -1 : input.front(); }
    void close() override { ++closes; }
    void set_stall_limit(int ms) override { stall_limit_ms = ms; }
    bool output_stalled() const override { return stalled_; }
    int window_rows() const override { return rows; }

  private:
    bool stalled_ = false;
};

}  // namespace kestle::platform
