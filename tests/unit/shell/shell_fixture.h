// The fixture the shell's tests share: a test node with the command shell wired in, a local
// keyboard that ends the call when its keys run out, and helpers for the system tree and for
// reading back what the caller saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ending.h"
#include "node/node.h"
#include "shell/commands.h"
#include "support/test_node.h"
#include "system/platform/clock.h"
#include "system/platform/line.h"

namespace kestle::testing {

// A remote caller who types each key only once the program waits for one, as somebody answers
// a prompt: no key is there early to be taken for a stop key while the text before it goes out.
class patient_line final : public platform::line_port {
  public:
    explicit patient_line(platform::fake_clock& clock) : clock_(clock), waits_(clock.waits()) {}

    std::string sent;  // every byte put on the line

    void type(std::string_view keys) { keys_.append(keys); }
    const std::string& pending() const { return keys_; }

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (!char_ready()) return -1;
        int c = static_cast<unsigned char>(keys_.front());
        keys_.erase(0, 1);
        waits_ = clock_.waits();
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return !keys_.empty() && clock_.waits() > waits_; }
    int peek_char() override {
        return char_ready() ? static_cast<unsigned char>(keys_.front()) : -1;
    }
    void close() override {}

  private:
    platform::fake_clock& clock_;
    int waits_;
    std::string keys_;
};

// The console's text with its line ends as the program wrote them (a line feed reaches the
// console as CR LF).
inline std::string as_written(std::string screen) {
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n') continue;
        out.push_back(screen[i]);
    }
    return out;
}

class shell_fixture : public ::testing::Test {
  protected:
    shell_fixture() { t.console().close_when_empty = true; }

    node& n() { return t.n(); }
    // What a local caller saw on the console so far.
    std::string shown() { return as_written(t.console().screen); }
    void forget_shown() { t.console().screen.clear(); }
    // A file of the system tree, by its path under the kestle directory.
    void put(const std::string& under_kestle, std::string_view text) {
        write_file(t.root() / "kestle" / under_kestle, text);
    }
    std::string path_of(const std::string& under_kestle) {
        return (t.root() / "kestle" / under_kestle).string();
    }
    // Keys typed ahead at the console of a local call.
    void keys(std::string_view typed) { t.console().type(typed); }
    // Makes the call a remote one whose caller types each key when asked for one.
    patient_line& remote_caller() {
        if (!patient_) {
            auto line = std::make_unique<patient_line>(t.clock());
            patient_ = line.get();
            t.go_remote(std::move(line));
        }
        return *patient_;
    }
    void answers(std::string_view typed) { remote_caller().type(typed); }
    // The keys nobody asked for, at the console and on the line.
    std::string keys_left() {
        const auto& q = t.console().keys;
        return std::string(q.begin(), q.end()) + (patient_ ? patient_->pending() : "");
    }

    test_node t;
    patient_line* patient_ = nullptr;
};

}  // namespace kestle::testing
