// A modem on the fake clock for the modem's tests: it answers command lines with replies given
// in advance, sends result lines of its own at chosen moments, raises and drops carrier, and
// keeps a log of what it was sent with the pauses between, so that a test reads the bytes and
// the waits of a command string in one text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/platform/clock.h"
#include "system/platform/line.h"

namespace kestle::testing {

class modem_line final : public platform::line_port {
  public:
    explicit modem_line(platform::fake_clock& clock)
        : clock_(clock), start_(clock.monotonic_ms()), last_event_(start_) {}

    // Every command line the modem got (the text between two carriage returns, when not empty).
    std::vector<std::string> commands;
    std::vector<unsigned> speeds;  // each rate the port was set to
    bool carrier_drops_with_dtr = true;

    // Milliseconds since the modem was made.
    std::int64_t elapsed() const { return clock_.monotonic_ms() - start_; }

    // What the modem was sent, in order: bytes as they are, "[dtr off]" and "[dtr on]", and
    // "<N>" for N milliseconds that passed in between (up to now).
    std::string log() const {
        std::string s = log_;
        append_gap(s, clock_.monotonic_ms() - last_event_);
        return s;
    }

    // The reply to the next command line: its bytes are there as soon as the command's
    // carriage return is; with carrier the modem raises carrier with it.
    void reply(std::string_view bytes, bool with_carrier = false) {
        replies_.push_back({std::string(bytes), with_carrier});
    }
    // Bytes the modem sends by itself, at_ms after it was made.
    void arrive(std::int64_t at_ms, std::string_view bytes) {
        for (unsigned char c : bytes)
            insert(at_ms, c);
    }
    // The carrier goes up (or down) at_ms after the modem was made.
    void carrier_at(std::int64_t at_ms, bool up) { changes_.emplace_back(at_ms, up); }
    // The device goes away at_ms after the modem was made, as an unplugged adapter or a closed
    // far end does: nothing comes or goes until DTR is raised again at back_ms or later, which
    // opens the device anew. What the modem sent meanwhile is lost.
    void goes_away(std::int64_t at_ms, std::int64_t back_ms) {
        gone_at_ = at_ms;
        back_at_ = back_ms;
    }
    // The test's own limit: a look at the line past this moment (since the modem was made), or
    // a thousand looks while no time passes (a wait that never sleeps), fails the test instead
    // of letting it wait for ever. -1: none.
    std::int64_t runaway_ms = -1;
    // The bytes not taken yet, whether they have arrived or not.
    std::string pending() const {
        std::string s;
        for (const auto& b : incoming_)
            s.push_back(static_cast<char>(b.second));
        return s;
    }

    void open() override {}
    int set_speed(unsigned s) override {
        speeds.push_back(s);
        return 1;
    }
    int get_char() override {
        if (!char_ready()) return -1;
        int c = incoming_.front().second;
        incoming_.pop_front();
        return c;
    }
    void put_char(unsigned char b) override {
        if (gone()) return;
        note_gap();
        log_.push_back(static_cast<char>(b));
        if (b != '\r') {
            typed_.push_back(static_cast<char>(b));
            return;
        }
        if (typed_.empty()) return;
        commands.push_back(typed_);
        typed_.clear();
        if (replies_.empty()) return;
        auto [bytes, with_carrier] = replies_.front();
        replies_.pop_front();
        arrive(elapsed(), bytes);
        if (with_carrier) carrier_at(elapsed(), true);
    }
    void dtr_on() override {
        note_gap();
        log_ += "[dtr on]";
        if (gone() && elapsed() >= back_at_) {
            gone_at_ = -1;
            ++reopened;
            std::erase_if(incoming_, [this](const auto& b) { return b.first <= elapsed(); });
        }
    }
    void dtr_off() override {
        note_gap();
        log_ += "[dtr off]";
        if (carrier_drops_with_dtr) carrier_at(elapsed(), false);
    }
    bool carrier() override {
        // The latest change that has come; of two at one moment, the one given last.
        bool up = false;
        std::int64_t latest = -1, t = elapsed();
        for (const auto& [at, state] : changes_)
            if (at <= t && at >= latest) {
                up = state;
                latest = at;
            }
        return up;
    }
    bool char_ready() override {
        watch_for_runaway();
        if (gone()) return false;
        return !incoming_.empty() && incoming_.front().first <= elapsed();
    }
    bool gone() const override { return gone_at_ >= 0 && elapsed() >= gone_at_; }
    int reopened = 0;  // times the device was opened again after it went
    int peek_char() override { return char_ready() ? incoming_.front().second : -1; }
    void close() override {}

  private:
    struct queued_reply {
        std::string bytes;
        bool with_carrier;
    };

    static void append_gap(std::string& s, std::int64_t gap) {
        if (gap > 0) s += "<" + std::to_string(gap) + ">";
    }
    void watch_for_runaway() {
        if (runaway_ms < 0) return;
        std::int64_t t = elapsed();
        looks_at_moment_ = t == last_look_ ? looks_at_moment_ + 1 : 0;
        last_look_ = t;
        if (t > runaway_ms) throw std::runtime_error("still waiting on the modem past the limit");
        if (looks_at_moment_ >= 1000)
            throw std::runtime_error("the line is looked at again and again without a wait");
    }
    void note_gap() {
        append_gap(log_, clock_.monotonic_ms() - last_event_);
        last_event_ = clock_.monotonic_ms();
    }
    // Kept in order of arrival; bytes of one moment stay in the order they were given.
    void insert(std::int64_t at, unsigned char c) {
        auto it = std::upper_bound(incoming_.begin(), incoming_.end(), at,
                                   [](std::int64_t t, const auto& b) { return t < b.first; });
        incoming_.insert(it, {at, c});
    }

    platform::fake_clock& clock_;
    std::int64_t start_;
    std::int64_t last_event_;
    std::string log_;
    std::string typed_;
    std::deque<queued_reply> replies_;
    std::deque<std::pair<std::int64_t, unsigned char>> incoming_;
    std::vector<std::pair<std::int64_t, bool>> changes_;
    std::int64_t gone_at_ = -1, back_at_ = 0;
    std::int64_t last_look_ = -1;
    int looks_at_moment_ = 0;
};

}  // namespace kestle::testing
