// Caller output: the character sink and its stop keys, formatted output, terminal types,
// highlighting, clearing the screen and the "more" pager.
#include <optional>
#include <string>
#include <vector>

#include "core/input.h"
#include "core/output.h"
#include "core_fixture.h"
#include "node/node.h"

namespace kestle::testing {
namespace {

using output_test = core_fixture;

// Copies the console's key queue into a vector, so that it can be compared with the expected list
// in a table row. The queue itself is not changed.
std::vector<int> keys_left(const platform::memory_console& con) {
    return std::vector<int>(con.keys.begin(), con.keys.end());
}

// ---- send_char -------------------------------------------------------------------------------

struct route_case {
    std::string text;
    // What each place must hold afterwards. They differ in two ways: a line feed becomes CR LF on
    // the line and the console but stays bare in the echo file, and a tab is expanded for the
    // console alone.
    std::string line, console, echo;
};

// A remote caller's text reaches the same three places whether it is sent a character at a
// time or as one formatted print.
TEST_F(output_test, RemoteTextGoesToLineConsoleAndEchoFile) {
    // Tab stops are eight columns apart. In "ab\tc" the cursor stands at column 2, so the tab
    // becomes six blanks; in "ab\rc\td" the carriage return puts it back to 0, the c moves it to
    // 1, and seven blanks follow. A tab at column 8 gives eight blanks.
    const route_case cases[] = {
        {"ab", "ab", "ab", "ab"},
        {"a\nb", "a\r\nb", "a\r\nb", "a\nb"},
        {"\r", "\r", "\r", "\r"},
        // The console expands a tab from its cursor column; the line and the echo file get it.
        {"ab\tc", "ab\tc", "ab      c", "ab\tc"},
        {"\t", "\t", "        ", "\t"},
        {"12345678\t|", "12345678\t|", "12345678        |", "12345678\t|"},
        {"ab\rc\td", "ab\rc\td", "ab\rc       d", "ab\rc\td"},
    };
    for (bool formatted : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(formatted ? "caller_printf " : "send_char ") + c.text);
            test_node fresh;
            fresh.go_remote();
            fresh.open_echo_file();
            if (formatted) {
                EXPECT_EQ(core::caller_printf(fresh.n(), "%s", c.text.c_str()), 0);
            } else {
                for (unsigned char ch : c.text)
                    EXPECT_EQ(core::send_char(fresh.n(), ch), 0);
            }
            EXPECT_EQ(fresh.line().sent, c.line);
            EXPECT_EQ(fresh.console().screen, c.console);
            EXPECT_EQ(fresh.echo_text(), c.echo);
        }
    }
}

TEST_F(output_test, SendCharOnALocalCallLeavesTheLineAlone) {
    // Going remote first and then back leaves a line with a key waiting on it, so the test would
    // notice if a local call wrote to it or read from it.
    t.go_remote();
    back_to_local(n());
    t.open_echo_file();
    t.line().type("\x03");
    for (unsigned char ch : std::string("hi\n"))
        EXPECT_EQ(core::send_char(n(), ch), 0);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(screen(), "hi\r\n");
    EXPECT_EQ(t.echo_text(), "hi\n");
    EXPECT_EQ(waiting(), "\x03");  // a local call does not look at the line's keys
}

struct stop_key_case {
    const char* name;
    bool local;
    std::vector<int> console_keys;
    // Some rows write their control character in octal because a hex escape has no fixed length:
    // in "\x03ab" the a and b would be read as further digits.
    std::string line_input;
    // Decides the fate of a space: in mode 0 it is reported but stays queued, in modes 1 and 2 it
    // is taken as well. Ctrl-C and ctrl-S are taken in any of the three modes.
    int break_mode;
    // Applied to a line key before it is compared with the stop keys: 0x83 & 0x7F is 3, a ctrl-C,
    // while 0x83 & 0xFF stays 0x83, which is no stop key and remains queued.
    int char_mask;
    // The result of `send_char`: 3 for ctrl-C, a space for a space, and 0 when nothing asks for a
    // stop. A ctrl-S gives 0 too, after the key that ended its pause has been swallowed.
    int expected;
    std::vector<int> console_left;
    std::string line_left;
};

TEST_F(output_test, SendCharTakesOnlyTheStopKeys) {
    // The console is looked at first, and a stop key found there leaves the line's queue
    // untouched. A function key or plain letter at the console stays where it is and does not hide
    // a stop key on the line. The key that ends a ctrl-S pause may come from either side, the
    // console again going first.
    const stop_key_case cases[] = {
        {"nothing waiting", false, {}, "", 0, 0x7F, 0, {}, ""},
        {"ctrl-C from the line is taken", false, {}, "\003ab", 0, 0x7F, 3, {}, "ab"},
        {"ctrl-C taken while output may break", false, {}, "\x03", 2, 0x7F, 3, {}, ""},
        {"space stays as type-ahead in mode 0", false, {}, " ab", 0, 0x7F, ' ', {}, " ab"},
        {"space taken in mode 1", false, {}, " ab", 1, 0x7F, ' ', {}, "ab"},
        {"space taken in mode 2", false, {}, " ab", 2, 0x7F, ' ', {}, "ab"},
        {"other keys stay", false, {}, "ab", 2, 0x7F, 0, {}, "ab"},
        {"ctrl-S waits for the next key", false, {}, "\023ab", 0, 0x7F, 0, {}, "b"},
        {"ctrl-C with the eighth bit, seven-bit mask", false, {}, "\x83", 0, 0x7F, 3, {}, ""},
        {"the same byte under the eight-bit mask", false, {}, "\x83", 0, 0xFF, 0, {}, "\x83"},
        {"console ctrl-C comes before the line's", false, {3}, "\x03", 0, 0x7F, 3, {}, "\x03"},
        {"console ctrl-S, next key from the line", false, {19}, "ab", 0, 0x7F, 0, {}, "b"},
        {"console ctrl-S, next key from the console", false, {19, 'k'}, "ab", 0, 0x7F, 0, {}, "ab"},
        {"console space stays in mode 0", false, {' '}, "\x03", 0, 0x7F, ' ', {' '}, "\x03"},
        {"console space taken in mode 1", false, {' '}, "", 1, 0x7F, ' ', {}, ""},
        {"a function key at the console waits", false, {0x3B00}, "\x03", 0, 0x7F, 3, {0x3B00}, ""},
        {"a plain console key waits", false, {'a'}, " ", 2, 0x7F, ' ', {'a'}, ""},
        {"local call: console ctrl-C", true, {3}, "", 0, 0x7F, 3, {}, ""},
        {"local call: console space in mode 2", true, {' '}, "", 2, 0x7F, ' ', {}, ""},
        {"local call: other console keys wait", true, {'a'}, "", 2, 0x7F, 0, {'a'}, ""},
        {"local call: the line is not looked at", true, {}, "\x03", 0, 0x7F, 0, {}, "\x03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        auto& node = fresh.n();
        if (c.local) back_to_local(node);
        node.out.output_break_mode = c.break_mode;
        node.out.char_mask = c.char_mask;
        for (int k : c.console_keys)
            fresh.console().keys.push_back(k);
        fresh.line().type(c.line_input);

        EXPECT_EQ(core::send_char(node, 'x'), c.expected);
        // The character goes out even when a stop key is reported. The result is news for the
        // caller of `send_char`, which has to decide itself whether to send more.
        EXPECT_EQ(fresh.line().sent, c.local ? "" : "x");
        EXPECT_EQ(keys_left(fresh.console()), c.console_left);
        const auto& q = fresh.line().input;
        EXPECT_EQ(std::string(q.begin(), q.end()), c.line_left);
        EXPECT_EQ(node.out.output_break_mode, c.break_mode);  // only formatted prints change it
    }
}

TEST_F(output_test, SpaceTypedDuringPlainOutputReachesTheNextLine) {
    t.go_remote();
    // The space is seen by the print but has to stay queued in mode 0. If it were taken there, the
    // line read below would be "ls" without its leading blank.
    t.line().type(" ls\r");
    core::caller_printf(n(), "%s", "some text\n");
    EXPECT_EQ(sent(), "some text\r\n");
    EXPECT_EQ(waiting(), " ls\r");
    core::read_line(n());
    EXPECT_EQ(n().in.line_buffer, " ls");
}

// ---- caller_printf ---------------------------------------------------------------------------

TEST_F(output_test, FormattedPrintIsCutAt1023Characters) {
    const std::string long_text(2000, 'a');
    // The cut counts characters of text; a line feed becomes two bytes only afterwards.
    const std::string ends_in_newlines = std::string(1022, 'b') + "\n\n";
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local" : "remote");
        test_node fresh;
        fresh.go_remote();
        if (local) back_to_local(fresh.n());
        core::caller_printf(fresh.n(), "%s", long_text.c_str());
        core::caller_printf(fresh.n(), "%s", ends_in_newlines.c_str());
        // Of the 2000 a's 1023 are left. The second text has 1022 + 2 = 1024 characters, so the
        // cut drops its last line feed, and the one that remains goes out as CR LF, making 1024
        // bytes.
        std::string want = std::string(1023, 'a') + std::string(1022, 'b') + "\r\n";
        EXPECT_EQ(local ? fresh.console().screen : fresh.line().sent, want);
    }
}

struct break_case {
    const char* name;
    int mode;
    std::string input;
    bool whole;                 // the whole text went out, else it stopped early
    std::optional<int> result;  // none where the answer is not a stop
    // Mode 1 falls back to 0 after the print, whether or not a key stopped it; modes 0 and 2 stay
    // as they were.
    int mode_after;
    std::string left;
};

TEST_F(output_test, FormattedPrintBreaksOnlyWhenAllowed) {
    // Ctrl-C is taken from the queue even in mode 0, where it cannot stop the text. The key that
    // stops a print is used up and what was typed after it stays, as in " x", which leaves "x".
    const break_case cases[] = {
        {"mode 0 sends everything, the space stays", 0, " x", true, std::nullopt, 0, " x"},
        {"mode 0 sends everything, ctrl-C is taken", 0, "\x03", true, std::nullopt, 0, ""},
        {"mode 1 stops at a space", 1, " x", false, ' ', 0, "x"},
        {"mode 1 stops at ctrl-C", 1, "\x03", false, 3, 0, ""},
        {"mode 2 stops at a space and stays", 2, " ", false, ' ', 2, ""},
        {"mode 2 stops at ctrl-C and stays", 2, "\x03", false, 3, 2, ""},
        {"mode 1, other keys do not stop", 1, "ab", true, 0, 0, "ab"},
        {"mode 2, ctrl-S pauses and goes on", 2, "\x13q", true, 0, 2, ""},
        {"mode 1, nothing typed", 1, "", true, 0, 0, ""},
    };
    // A long text, so that stopping early shows however the output is cut into writes.
    std::string text;
    // Counting upwards makes the text differ along its length, so a lost or repeated piece would
    // show in the prefix check. The loop ends at 1002 characters, under the 1023 at which a print
    // is cut; a longer text could never arrive whole.
    for (int i = 0; text.size() < 1000; ++i)
        text += std::to_string(i) + ",";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        auto& node = fresh.n();
        node.out.output_break_mode = c.mode;
        fresh.line().type(c.input);
        int r = core::caller_printf(node, "%s", text.c_str());
        const std::string& sent = fresh.line().sent;
        if (c.whole) {
            EXPECT_EQ(sent, text);
        } else {
            EXPECT_FALSE(sent.empty());
            EXPECT_LT(sent.size(), text.size());
            // The stopping place is left open, since it depends on how the output is split into
            // writes. What must hold is that the part sent is an unbroken beginning of the text.
            EXPECT_EQ(sent, text.substr(0, sent.size()));
            EXPECT_EQ(fresh.console().screen, sent);  // the console stopped at the same place
        }
        if (c.result) {
            EXPECT_EQ(r, *c.result);
        }
        EXPECT_EQ(node.out.output_break_mode, c.mode_after);
        const auto& q = fresh.line().input;
        EXPECT_EQ(std::string(q.begin(), q.end()), c.left);
    }
}

TEST_F(output_test, ModeOneLastsForOnePrint) {
    t.go_remote();
    n().out.output_break_mode = 1;
    // No key is waiting during this print, yet it uses up mode 1. Code that wants several prints
    // to be breakable has to set mode 1 before each of them or use mode 2.
    core::caller_printf(n(), "one ");
    t.line().type(" ");
    core::caller_printf(n(), "two");  // mode 0 now: the space cannot break it off
    EXPECT_EQ(sent(), "one two");
    EXPECT_EQ(waiting(), " ");
}

struct local_text_case {
    std::string before;  // printed first, to move the console's cursor
    std::string text;
    std::string console;
};

TEST_F(output_test, LocalPrintExpandsTabsFromTheStartOfItsText) {
    // In a local print the columns are counted from the start of the formatted text and again
    // after a line feed, not from the console's cursor. In "ab\ncd\tx" the tab follows two
    // characters of the new line and becomes six blanks.
    const local_text_case cases[] = {
        {"", "a\tb", "a       b"},
        {"xyz", "\tc", "        c"},  // eight blanks: the column before does not count
        {"", "ab\ncd\tx", "ab\r\ncd      x"},
        {"", "12345678\t|", "12345678        |"},
        {"", "\t\t.", "                ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test_node fresh;
        fresh.open_echo_file();
        if (!c.before.empty()) core::caller_printf(fresh.n(), "%s", c.before.c_str());
        EXPECT_EQ(core::caller_printf(fresh.n(), "%s", c.text.c_str()), 0);
        EXPECT_EQ(fresh.console().screen, c.before + c.console);
        EXPECT_EQ(fresh.echo_text(), c.before + c.text);  // the echo file keeps the text
    }
}

struct local_key_case {
    const char* name;
    int mode;
    std::vector<int> keys;
    // None in mode 0, where the print's result is not checked; the test then looks at the screen
    // and the remaining keys alone.
    std::optional<int> result;
    std::vector<int> left;
};

TEST_F(output_test, LocalPrintReadsTheStopKeysAfterwards) {
    // A stop key cannot shorten a local print, because the text is already written when the keys
    // are read; it only shows in the result. After ctrl-S the k ends the pause and is swallowed,
    // so the m is what remains.
    const local_key_case cases[] = {
        {"space in mode 1 is taken and returned", 1, {' ', 'a'}, ' ', {'a'}},
        {"ctrl-C in mode 2", 2, {3}, 3, {}},
        {"space in mode 0 stays", 0, {' '}, std::nullopt, {' '}},
        {"ctrl-S waits for a key", 1, {19, 'k', 'm'}, 0, {'m'}},
        {"other keys stay", 1, {'a'}, 0, {'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.console().close_when_empty = true;
        fresh.n().out.output_break_mode = c.mode;
        for (int k : c.keys)
            fresh.console().keys.push_back(k);
        int r = core::caller_printf(fresh.n(), "whole text\n");
        EXPECT_EQ(fresh.console().screen, "whole text\r\n");  // written before the key is read
        if (c.result) {
            EXPECT_EQ(r, *c.result);
        }
        EXPECT_EQ(keys_left(fresh.console()), c.left);
    }
}

// A console that keeps every write separately, to see how the text reached it.
class recording_console final : public platform::console {
  public:
    std::vector<std::string> writes;

    // The view is copied into a string of its own, as the writer's buffer need not outlive the
    // call.
    void write(std::string_view bytes) override { writes.emplace_back(bytes); }
    void flush() override {}
    // A fixed column is enough here, because a local print works out its tabs from the text and
    // not from the cursor.
    int column() const override { return 0; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    bool is_screen() const override { return true; }
    void show_status(std::string_view) override {}
    void clear() override {}
    void set_attribute(int) override {}
    void clear_window(int, int, int, int, int) override {}
    void move_cursor(int, int) override {}
    void save_cursor() override {}
    void restore_cursor() override {}
    void write_cp437(unsigned char) override {}
    bool has_keyboard() const override { return true; }
    // The value -1 matches none of the stop keys, so the print under test runs to its end without
    // taking anything.
    int poll_key() override { return -1; }
    int peek_key() override { return -1; }
    bool keyboard_closed() const override { return false; }
    int input_fd() const override { return -1; }
};

TEST(local_output, FormattedPrintReachesTheConsoleInOnePiece) {
    auto console = std::make_unique<recording_console>();
    // The node takes over ownership of the console, so a plain pointer is kept to look at it
    // afterwards. It is good for as long as `n` lives.
    auto* seen = console.get();
    node n(std::make_unique<platform::fake_clock>(), std::move(console));
    core::caller_printf(n, "%s\t%d\n%s", "name", 42, "end");
    // One write is expected although the format has three arguments, a tab and a line feed. This
    // must be an assertion that ends the test, since the next line reads the first element.
    ASSERT_EQ(seen->writes.size(), 1u);
    // "name" fills four columns, so the tab becomes four blanks, and the line feed becomes CR LF
    // before the text is written.
    EXPECT_EQ(seen->writes[0], "name    42\r\nend");
}

// ---- terminal types --------------------------------------------------------------------------

struct terminal_case {
    const char* name;
    int result;
    int ansi;  // -1: left as it was
};

TEST_F(output_test, TerminalTypes) {
    // Names are compared without regard to case but as a whole: "vt1000" and "ansi " with a
    // trailing blank are refused although they begin with a known name, and so is the empty name.
    const terminal_case cases[] = {
        {"vt100", 1, 1},   {"ansi", 1, 1},  {"none", 1, 0},   {"unknown", 1, 0}, {"hardcopy", 1, 0},
        {"crt", 1, 0},     {"VT100", 1, 1}, {"AnSi", 1, 1},   {"CRT", 1, 0},     {"vt52", 0, -1},
        {"vt1000", 0, -1}, {"", 0, -1},     {"ansi ", 0, -1},
    };
    for (const auto& c : cases) {
        // Starting from both values shows that a known type really sets the flag and that a
        // refused one leaves it alone; with one starting value, some rows would pass without any
        // change being made.
        for (int before : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before));
            test_node fresh;
            fresh.n().out.ansi_terminal = before;
            EXPECT_EQ(core::set_terminal_type(fresh.n(), c.name), c.result);
            EXPECT_EQ(fresh.n().out.ansi_terminal, c.ansi < 0 ? before : c.ansi);
            std::string message =
                c.result ? "" : "\r\nTerminal " + std::string(c.name) + " not supported\r\n";
            EXPECT_EQ(fresh.console().screen, message);
        }
    }
}

TEST_F(output_test, UnsupportedTerminalIsToldToTheCaller) {
    t.go_remote();
    EXPECT_EQ(core::set_terminal_type(n(), "adm3a"), 0);
    EXPECT_EQ(sent(), "\r\nTerminal adm3a not supported\r\n");
}

// ---- highlighting and clearing ---------------------------------------------------------------

struct highlight_case {
    const char* name;
    bool remote;
    // `ansi` is the caller's terminal, `console_ansi` tells whether the console is sent escape
    // sequences as well. The second has no effect without the first.
    int ansi, console_ansi;
    std::string line_on, console_on, line_off, console_off;
    bool reverse;  // the console shows the highlight as reverse video
};

TEST_F(output_test, HighlightOnAndOff) {
    // The line gets the sequences when the call is remote and the caller has ANSI; the console
    // gets them when both flags are set. Reverse video at the console follows the caller's flag
    // alone, so it appears for a local caller on a plain console too.
    const highlight_case cases[] = {
        {"ANSI caller", true, 1, 0, "\x1b[7m", "", "\x1b[m", "", true},
        {"caller without ANSI", true, 0, 0, "", "", "", "", false},
        {"ANSI caller, ANSI console", true, 1, 1, "\x1b[7m", "\x1b[7m", "\x1b[m", "\x1b[m", true},
        {"local ANSI caller, ANSI console", false, 1, 1, "", "\x1b[7m", "", "\x1b[m", true},
        {"local ANSI caller, plain console", false, 1, 0, "", "", "", "", true},
        {"local caller without ANSI, ANSI console", false, 0, 1, "", "", "", "", false},
    };
    // Unlike both 0x70, the reverse attribute, and 7, which clearing the screen sets, so the check
    // after `highlight_off` proves that the node's own colour was put back.
    constexpr int normal = 0x1E;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        auto& node = fresh.n();
        if (!c.remote) back_to_local(node);
        node.out.ansi_terminal = c.ansi;
        node.out.console_ansi = c.console_ansi;
        node.out.normal_colour = normal;
        fresh.console().attribute = normal;
        fresh.open_echo_file();

        core::highlight_on(node);
        EXPECT_EQ(fresh.line().sent, c.line_on);
        EXPECT_EQ(fresh.console().screen, c.console_on);
        EXPECT_EQ(fresh.echo_text(), c.console_on);  // whatever the console sees is echoed
        EXPECT_EQ(fresh.console().attribute, c.reverse ? 0x70 : normal);
        // The depth is counted even where no sequence is sent and the attribute does not change,
        // as for a caller without ANSI.
        EXPECT_EQ(node.out.highlight_depth, 1);

        core::highlight_off(node);
        // The line keeps all that was sent to it, so the expected text is the opening sequence
        // followed by the closing one.
        EXPECT_EQ(fresh.line().sent, c.line_on + c.line_off);
        EXPECT_EQ(fresh.console().screen, c.console_on + c.console_off);
        EXPECT_EQ(fresh.console().attribute, normal);
        EXPECT_EQ(node.out.highlight_depth, 0);
    }
}

TEST_F(output_test, HighlightDepthCountsUntilOff) {
    for (int ansi : {0, 1}) {
        SCOPED_TRACE(ansi);
        test_node fresh;
        fresh.n().out.ansi_terminal = ansi;
        core::highlight_on(fresh.n());
        core::highlight_on(fresh.n());
        EXPECT_EQ(fresh.n().out.highlight_depth, 2);
        // A single off takes the depth from 2 straight to 0. Nested highlights therefore end
        // together at the first off, and code that still wants one has to turn it on again.
        core::highlight_off(fresh.n());
        EXPECT_EQ(fresh.n().out.highlight_depth, 0);
    }
}

struct clear_case {
    const char* name;
    int local_call, port_idle, ansi;
    std::string line;
};

TEST_F(output_test, ClearScreen) {
    // The line is cleared only for a remote call with the port in use: erase and cursor home for
    // ANSI, a form feed otherwise. An idle port gets nothing even when the call is not marked
    // local. The console is cleared in all four rows.
    const clear_case cases[] = {
        {"ANSI caller", 0, 0, 1, "\x1b[2J\x1b[1;1H"},
        {"caller without ANSI", 0, 0, 0, "\f"},
        {"port not in use", 0, 1, 1, ""},
        {"local call", 1, 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        auto& node = fresh.n();
        node.call.local_call = c.local_call;
        node.call.port_idle = c.port_idle;
        node.out.ansi_terminal = c.ansi;
        // Starts from reverse video, so that the 7 expected below shows that clearing also resets
        // the attribute.
        fresh.console().attribute = 0x70;
        fresh.open_echo_file();
        core::clear_screen(node);
        EXPECT_EQ(fresh.line().sent, c.line);
        EXPECT_EQ(fresh.console().screen, "<clear>");
        EXPECT_EQ(fresh.console().attribute, 7);
        EXPECT_EQ(fresh.echo_text(), "");  // screen control is not part of the echo
    }
}

// ---- the pager -------------------------------------------------------------------------------

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // The search goes on one character after the last hit, so overlapping hits count separately.
    // Two erase strings sharing a carriage return would count as two.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct more_case {
    std::string keys;
    int result;
    // How often the prompt is shown: once, and once more for each question mark among the keys.
    std::size_t prompts;
};

TEST_F(output_test, MorePromptKeys) {
    // Y, J, return, line feed and space go on; n, q, ctrl-C and keys without a meaning here, such
    // as x or escape, stop. A ctrl-S is passed over without a new prompt, and a question mark
    // shows the menu and asks again.
    const more_case cases[] = {
        {"y", 1, 1},   {"Y", 1, 1},      {"j", 1, 1},     {"J", 1, 1},         {"\r", 1, 1},
        {"\n", 1, 1},  {" ", 1, 1},      {"n", 0, 1},     {"q", 0, 1},         {"\x03", 0, 1},
        {"x", 0, 1},   {"\x1b", 0, 1},   {"\x13y", 1, 1}, {"\x13\x13n", 0, 1}, {"?y", 1, 2},
        {"??n", 0, 3}, {"?\x13 ", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        test_node fresh;
        timed_line& typed = remote_on_timed_line(fresh);
        std::vector<std::string> menus;
        fresh.n().up.show_menu = [&](std::string_view name) { menus.emplace_back(name); };
        // The keys come one by one while the prompt waits; the Z shows where it stopped reading.
        typed.type_slowly(c.keys + "Z");
        EXPECT_EQ(core::more_prompt(fresh.n()), c.result);
        EXPECT_EQ(count_of(typed.sent, "[more] "), c.prompts);
        EXPECT_EQ(count_of(typed.sent, "\r      \r"), c.prompts);
        EXPECT_EQ(menus, std::vector<std::string>(c.prompts - 1, "more"));
        EXPECT_EQ(typed.pending(), "Z");
    }
}

TEST_F(output_test, MorePromptTextAndErase) {
    struct {
        int ansi;
        // The erase goes back to the left edge, writes six blanks and returns again. Six covers
        // both "[more]" and " more " with its highlighted blanks; the blank after the prompt needs
        // no wiping.
        std::string line;
    } cases[] = {
        {0, "[more] \r      \r"},
        {1, "\x1b[7m more \x1b[m \r      \r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ansi);
        test_node fresh;
        fresh.go_remote();
        fresh.n().out.ansi_terminal = c.ansi;
        // The answer is queued before the prompt appears and still counts, so type-ahead can
        // answer the prompt.
        fresh.line().type("y");
        EXPECT_EQ(core::more_prompt(fresh.n()), 1);
        EXPECT_EQ(fresh.line().sent, c.line);
        EXPECT_EQ(fresh.n().out.highlight_depth, 0);
    }
}

TEST_F(output_test, MorePromptAtTheConsoleIgnoresFunctionKeys) {
    std::vector<int> offered;
    // Records the keys handed to the hook and gives them back unchanged. Even so the function key
    // does not answer the prompt: the wait goes on to the n, which is not offered to the hook.
    n().up.console_key = [&](int key) {
        offered.push_back(key);
        return key;
    };
    keys_at_console({0x3B00, 'n'});
    EXPECT_EQ(core::more_prompt(n()), 0);
    EXPECT_EQ(offered, std::vector<int>{0x3B00});
    EXPECT_EQ(screen(), "[more] \r      \r");
}

TEST_F(output_test, PagerDisabledByTheCallersFlag) {
    t.go_remote();
    t.log_in("ann");
    // Were this key read it would give 0. A result of 1 with the n still waiting shows that the
    // flag skips both the prompt and the reading.
    t.line().type("n");
    n().call.current_user->flags[4] = 1;  // "Disable pager reading messages"
    EXPECT_EQ(core::more_prompt(n()), 1);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(waiting(), "n");

    n().call.current_user->flags[4] = 0;
    // With the flag cleared the same n, still queued from before, now answers the prompt.
    EXPECT_EQ(core::more_prompt(n()), 0);
    EXPECT_EQ(sent(), "[more] \r      \r");
}

}  // namespace
}  // namespace kestle::testing
