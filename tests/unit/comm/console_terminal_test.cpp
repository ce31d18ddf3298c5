// Terminal mode: the console's keys go to the line as the settings say, the line's bytes are
// shown as they say, the function keys work inside, and a line with no call is opened first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/console_keys.h"
#include "console_fixture.h"
#include "core/ending.h"

namespace kestle::testing {
namespace {

using kind = core::run_ending::kind;

// Enters terminal mode by F10 and leaves it by Alt-Q, the console's keys typed between.
void run_terminal(console_setup& s, const std::vector<int>& keys) {
    for (int k : keys)
        s.con().keys.push_back(k);
    s.con().keys.push_back(key::alt_q);
    auto ending = ending_of([&] { s.press(key::f10); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->what, kind::terminate);
    EXPECT_EQ(ending->code, 80);
}

constexpr const char* begins = "\n[terminal]\n";
constexpr const char* quits = "\n\nQuit..\n";

TEST(console_terminal, console_keys_go_to_the_line_as_the_settings_say) {
    struct key_case {
        const char* name;
        int backspace_del, half_duplex;
        std::vector<int> keys;
        std::string sent;   // what the line gets
        std::string shown;  // what the console shows between the two messages
    } cases[] = {
        {"backspace sends ^H", 0, 0, {8}, "\b", ""},
        {"a terminal's DEL key is the backspace key too", 0, 0, {0x7F}, "\b", ""},
        {"with backspace_del the backspace key sends DEL", 1, 0, {8}, "\x7f", ""},
        {"full duplex shows nothing of what is typed", 0, 0, {'a', 't', '\r'}, "at\r", ""},
        {"half duplex shows each typed key", 0, 1, {'a', 't', '\r'}, "at\r", "at\r"},
        {"the function keys work inside", 0, 0, {key::f8}, "", "\nControl show ON\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_setup s;
        s.remote();
        s.n().comm.backspace_del = c.backspace_del;
        s.n().comm.half_duplex = c.half_duplex;
        s.forget();
        run_terminal(s, c.keys);
        EXPECT_EQ(s.sent(), c.sent);
        EXPECT_EQ(s.shown(), begins + c.shown + quits);
        EXPECT_EQ(s.n().call.port_idle, 1);  // no carrier watch, no idle limit
    }
}

TEST(console_terminal, line_bytes_are_shown_as_the_settings_say) {
    struct byte_case {
        const char* name;
        int control_show;
        std::string bytes;
        std::string shown;  // between the two messages; empty when check says it all
        std::function<void(console_setup&)> check;
    } cases[] = {
        {"plain text as it comes", 0, "Hello", "Hello", nullptr},
        {"Ctrl-Z, ESC and NUL are dropped", 0, std::string("A\x1a\x1b\0B", 5), "AB", nullptr},
        {"control characters shown as a caret and a letter", 1, std::string("\x01\x1b\r\0", 4),
         "^A^[^M^@", nullptr},
        {"a form feed clears the console", 0, "x\x0cy", "x<clear>y", nullptr},
        {"a line feed goes down one row in the same column", 0, "ab\ncd", "",
         [](auto& s) {
             EXPECT_EQ(s.rows()[3], "ab");
             EXPECT_EQ(s.rows()[4], "  cd");
         }},
        {"Ctrl-Y goes to the top left of the text window", 0, "abc\x19Z", "",
         [](auto& s) { EXPECT_EQ(s.rows()[1], "Z"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_setup s;
        s.remote();
        s.n().comm.control_show = c.control_show;
        s.con().move_cursor(0, 1);
        s.forget();
        s.line().type(c.bytes);
        run_terminal(s, {});
        if (c.check)
            c.check(s);
        else
            EXPECT_EQ(s.shown(), begins + c.shown + quits);
        EXPECT_EQ(s.sent(), "");
    }
}

TEST(console_terminal, without_a_call_the_line_is_opened_at_the_configured_speed_and_emptied) {
    console_setup s;
    s.remote();
    s.n().line.open = false;
    s.n().call.connect_speed = 0;
    s.n().cfg.speed = 1200;
    s.line().type("RING\r\n");
    s.forget();
    run_terminal(s, {});
    EXPECT_EQ(s.line().opens, 1);
    EXPECT_EQ(s.line().speed, 1200u);
    EXPECT_EQ(s.shown(), std::string(begins) + quits);  // what waited before is gone
}

}  // namespace
}  // namespace kestle::testing
