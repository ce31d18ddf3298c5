// A transfer program on a line whose descriptors do not carry its bytes as they are: it gets a
// socket pair, and its bytes pass through the line's own operations both ways.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "extern_fixture.h"

namespace kestle::testing {
namespace {

// A line that speaks a protocol of its own on its descriptors (as telnet does): what it is
// given to send and what the caller sends are kept here instead.
class protocol_line final : public platform::line_port {
  public:
    std::string sent;
    std::deque<unsigned char> input;

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (input.empty()) return -1;
        int c = input.front();
        input.pop_front();
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return !input.empty(); }
    int peek_char() override { return input.empty() ? -1 : input.front(); }
    void close() override {}
    bool carries_bytes_as_they_are() const override { return false; }
};

class byte_relay_test : public extern_fixture {};

std::string every_byte() {
    std::string bytes;
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST_F(byte_relay_test, EveryByteValuePassesBothWaysThroughTheLinesOperations) {
    auto line = std::make_unique<protocol_line>();
    protocol_line& l = *line;
    t.go_remote(std::move(line));
    const std::string bytes = every_byte();
    for (unsigned char c : bytes)
        l.input.push_back(c);
    write_file(scratch.path() / "to-caller", bytes);
    // Reads what the caller sends, then writes the file back, as a transfer program would.
    program("xfer", "head -c " + std::to_string(bytes.size()) + " > " + out("from-caller") +
                        "\ncat " + out("to-caller"));
    group("_send", "Z /command=xfer\n");
    EXPECT_EQ(externs::run_extern(n(), "_send", "Z", "", "", false), 0);
    EXPECT_EQ(read_out("from-caller"), bytes);
    EXPECT_EQ(l.sent, bytes);
}

}  // namespace
}  // namespace kestle::testing
