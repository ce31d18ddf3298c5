// A caller's line that runs on the fake clock: each received byte arrives at its own moment and
// the carrier can be down for a stretch, so the key wait, the idle limit and carrier drops play
// out in order. Nothing arrives while output goes out, since only waiting moves the fake clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/platform/clock.h"
#include "system/platform/line.h"

namespace kestle::testing {

class timed_line final : public platform::line_port {
  public:
    static constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

    explicit timed_line(platform::fake_clock& clock)
        : clock_(clock), start_(clock.monotonic_ms()) {}

    std::string sent;  // every byte put on the line

    // Milliseconds since the line was made.
    std::int64_t elapsed() const { return clock_.monotonic_ms() - start_; }

    // The bytes arrive together, at_ms after the line was made.
    void arrive(std::int64_t at_ms, std::string_view bytes) {
        for (unsigned char c : bytes)
            bytes_.emplace_back(at_ms, c);
    }
    // One byte a second after the last one, as a caller types while the program waits.
    void type_slowly(std::string_view bytes) {
        for (unsigned char c : bytes) {
            last_ = std::max(last_, elapsed()) + 1000;
            bytes_.emplace_back(last_, c);
        }
    }
    // No carrier from from_ms until just before until_ms.
    void carrier_down(std::int64_t from_ms, std::int64_t until_ms = forever) {
        drops_.emplace_back(from_ms, until_ms);
    }
    // The bytes not taken yet, whether they have arrived or not.
    std::string pending() const {
        std::string s;
        for (const auto& b : bytes_)
            s.push_back(static_cast<char>(b.second));
        return s;
    }

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (!char_ready()) return -1;
        int c = bytes_.front().second;
        bytes_.pop_front();
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override {
        std::int64_t t = elapsed();
        for (const auto& [from, until] : drops_)
            if (t >= from && t < until) return false;
        return true;
    }
    bool char_ready() override { return !bytes_.empty() && bytes_.front().first <= elapsed(); }
    int peek_char() override { return char_ready() ? bytes_.front().second : -1; }
    void close() override {}

  private:
    platform::fake_clock& clock_;
    std::int64_t start_;
    std::int64_t last_ = 0;
    std::deque<std::pair<std::int64_t, unsigned char>> bytes_;
    std::vector<std::pair<std::int64_t, std::int64_t>> drops_;
};

}  // namespace kestle::testing
