// Chat between the sysop and the caller: keys both ways, line ends and backspaces, the ways a
// chat ends, and the minutes it lasted given back to the caller.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "comm/console_keys.h"
#include "console_fixture.h"
#include "system/platform/line.h"

namespace kestle::testing {
namespace {

// A caller who types his keys and then waits: once his last key has been taken, whatever the
// test wants to happen next (the sysop's Alt-C) happens.
class caller_line final : public platform::line_port {
  public:
    std::string sent;
    std::deque<unsigned char> keys;
    std::function<void()> after_last;

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (keys.empty()) return -1;
        int c = keys.front();
        keys.pop_front();
        if (keys.empty() && after_last) std::exchange(after_last, nullptr)();
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return !keys.empty(); }
    int peek_char() override { return keys.empty() ? -1 : keys.front(); }
    void close() override {}
};

constexpr const char* entered = "\n[chat mode entered - ALT-C to exit]\n";
constexpr const char* exited = "\n[chat mode exited]\n";
constexpr const char* trumpet = "\nThe sysop is here.\n";

// A caller logged in on a line of the test's own, who asked for a chat.
caller_line& chatting_caller(console_setup& s) {
    s.file("kestle/text/trumpet", trumpet);
    auto line = std::make_unique<caller_line>();
    caller_line& l = *line;
    s.t.go_remote(std::move(line));
    s.caller(3, 0, 60, 60);
    s.n().call.chat_request = true;
    s.con().status = "before";
    return l;
}

TEST(console_chat, what_the_sysop_types_reaches_the_caller_and_alt_c_ends_it) {
    console_setup s;
    caller_line& l = chatting_caller(s);
    for (int k : {int{'h'}, int{'i'}, int{'\r'}, int{'\b'}, int{'x'}, key::alt_c})
        s.con().keys.push_back(k);
    EXPECT_EQ(s.press(key::alt_c), 0x2E);
    std::string typed = "hi\n\b \bx";
    EXPECT_EQ(s.shown(), std::string(entered) + trumpet + typed + exited);
    EXPECT_EQ(l.sent, "\r\nThe sysop is here.\r\nhi\r\n\b \bx");
    EXPECT_FALSE(s.n().call.chat_request);
    EXPECT_NE(s.con().status, "before");   // the status line was drawn again
    EXPECT_EQ(s.n().call.time_limit, 60);  // no whole minute went by
    EXPECT_EQ(s.n().call.local_call, 0);
}

// The caller's keys come to the console and are echoed to him; his carriage return (with no
// line feed after it) does not swallow the sysop's Alt-C that follows.
TEST(console_chat, what_the_caller_types_reaches_the_console_and_the_chat_time_is_given_back) {
    struct ender {
        const char* name;
        int key;
    } enders[] = {
        {"Alt-C", key::alt_c}, {"Ctrl-D at the console", 4}, {"another Alt key", key::alt_e}};
    for (const auto& e : enders) {
        SCOPED_TRACE(e.name);
        console_setup s;
        caller_line& l = chatting_caller(s);
        for (unsigned char c : std::string("yo\x7f!\x04\r"))
            l.keys.push_back(c);
        l.after_last = [&] {
            s.t.clock().advance_seconds(150);
            s.con().keys.push_back(e.key);
        };
        s.press(key::alt_c);
        EXPECT_EQ(s.shown(), std::string(entered) + trumpet + "yo\b \b!\x04\n" + exited);
        EXPECT_EQ(l.sent, "\r\nThe sysop is here.\r\nyo\b \b!\x04\r\n");
        EXPECT_EQ(s.n().call.time_limit, 62);
        EXPECT_FALSE(s.n().call.chat_request);
        EXPECT_EQ(s.n().comm.half_duplex, 0);  // the Alt key inside the chat only ended it
    }
}

// A telnet caller ends his lines with CR NUL: that NUL is his line end, not the end of the chat.
TEST(console_chat, a_telnet_line_end_does_not_end_the_chat) {
    console_setup s;
    caller_line& l = chatting_caller(s);
    for (unsigned char c : std::string("a\r\0b", 4))
        l.keys.push_back(c);
    l.after_last = [&] { s.con().keys.push_back(key::alt_c); };
    s.press(key::alt_c);
    EXPECT_EQ(l.sent, "\r\nThe sysop is here.\r\na\r\nb");
}

}  // namespace
}  // namespace kestle::testing
