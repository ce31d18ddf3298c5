// Line input: editing keys and echo, the length limit, tabs, escape, word wrap and the carried
// word, case modes, the receive mask, and the splitting of a line into the node's fields.
#include <string>
#include <vector>

#include "core/input.h"
#include "core_fixture.h"
#include "node/node.h"

namespace kestle::testing {
namespace {

using input_test = core_fixture;

// The echo of erasing on a terminal: step back, overwrite with a blank, step back again, once for
// each erased column. Two erased characters give "\b \b\b \b".
std::string rubout(std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += "\b \b";
    return s;
}

// `typed` holds raw key codes and ends with the key that finishes the line. `echo` is the exact
// byte sequence sent back, without a line end, because read_line does not send one.
struct typing_case {
    std::string typed;
    std::string line;
    std::string echo;
};

// Each key arrives while the reader waits for it, as it does when somebody types.
TEST_F(input_test, EditingKeys) {
    // Ctrl-W (0x17) erases at least one character and goes on until a blank stands before the
    // cursor: "read comp.sys" loses 8, "read " loses all 5, but "ab  " loses one blank. A tab
    // becomes blanks up to the next multiple of 8, so after "abc" it adds 5. Some keys are written
    // in octal because a hex escape would swallow a following letter such as the a in "\027a".
    const typing_case cases[] = {
        {"hello\r", "hello", "hello"},
        {"hello\n", "hello", "hello"},
        {"\r", "", ""},
        {"help\bo\r", "helo", "help\b \bo"},
        {"ab\x7f\r", "a", "ab\b \b"},
        {"\b\177a\r", "a", "a"},  // nothing to erase: nothing is sent
        {"read comp.sys\x17\r", "read ", "read comp.sys" + rubout(8)},
        {"read \x17\r", "", "read " + rubout(5)},
        {"ab  \x17\r", "ab ", "ab  " + rubout(1)},
        {"\027a\r", "a", "a"},
        {"hello there\x18ok\r", "ok", "hello there" + rubout(11) + "ok"},
        {"\x18\r", "", ""},
        {"\tx\r", "        x", "        x"},
        {"abc\tx\r", "abc     x", "abc     x"},
        {"abcdefgh\tx\r", "abcdefgh        x", "abcdefgh        x"},
        {"a\001\002\003\007\014\023\033\037b\r", "ab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test_node fresh;
        timed_line& typed = remote_on_timed_line(fresh);
        // The extra Z is a key for the next read. Finding it still pending shows that the reader
        // took nothing beyond the return.
        typed.type_slowly(c.typed + "Z");
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, c.line);
        // The length is a field of its own beside the string, so the two are checked against each
        // other after every kind of edit.
        EXPECT_EQ(fresh.n().in.line_length, static_cast<int>(c.line.size()));
        EXPECT_EQ(typed.sent, c.echo);
        EXPECT_EQ(typed.pending(), "Z");  // the line ended at its return key
    }
}

TEST_F(input_test, TheEightyFirstKeyIsNeitherStoredNorEchoed) {
    t.go_remote();
    t.line().type(std::string(81, 'k') + "\r");
    core::read_line(n());
    EXPECT_EQ(n().in.line_buffer, std::string(80, 'k'));
    EXPECT_EQ(n().in.line_length, 80);
    EXPECT_EQ(sent(), std::string(80, 'k'));

    // The line is exactly 80 long afterwards: one erase makes room for one key.
    test_node again;
    again.go_remote();
    // The backspace takes the 80th k and z fills its place: 80 - 1 + 1 = 80. Had the dropped 81st
    // key been counted in the length, the erase would have been spent on it and all 80 k's would
    // remain.
    again.line().type(std::string(81, 'k') + "\bz\r");
    core::read_line(again.n());
    EXPECT_EQ(again.n().in.line_buffer, std::string(79, 'k') + "z");
}

TEST_F(input_test, TabNearTheEndStopsAtEighty) {
    t.go_remote();
    // From column 78 the next tab stop is 80, which is also the limit. The tab therefore adds two
    // blanks and fills the line, and the z after it is dropped without an echo.
    t.line().type(std::string(78, 'a') + "\tz\r");
    core::read_line(n());
    EXPECT_EQ(n().in.line_buffer, std::string(78, 'a') + "  ");
    EXPECT_EQ(n().in.line_length, 80);
    EXPECT_EQ(sent(), std::string(78, 'a') + "  ");
}

TEST_F(input_test, EchoModes) {
    // Mode 0 echoes the key itself, a character code echoes that character in its place, and -1
    // echoes nothing, not even the erasing. A masked key takes one column like a plain one, so the
    // backspace sends the same three bytes in the first three modes.
    const struct {
        int mode;
        std::string echo;
    } cases[] = {
        {0, "ab\b \bc"},
        {'*', "**\b \b*"},
        {'#', "##\b \b#"},
        {-1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test_node fresh;
        fresh.go_remote();
        fresh.n().in.echo_mode = c.mode;
        fresh.line().type("ab\bc\r");
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, "ac");
        EXPECT_EQ(fresh.line().sent, c.echo);
        // In a remote call the console sees the same echo as the caller, so a masked entry is
        // masked there as well.
        EXPECT_EQ(fresh.console().screen, c.echo);
        EXPECT_EQ(fresh.n().in.echo_mode, c.mode);  // only prompt_and_read resets it
    }
}

TEST_F(input_test, PromptAndReadSplitsTheLineAndResetsTheEcho) {
    t.go_remote();
    n().in.echo_mode = '*';
    t.line().type("open sesame\r");
    // The prompt is a printf format with its arguments, and the result is the length of the line
    // read: "open sesame" has 11 characters.
    EXPECT_EQ(core::prompt_and_read(n(), "Password (%d tries)? ", 3), 11);
    EXPECT_EQ(sent(), "Password (3 tries)? " + std::string(11, '*') + "\r\n");
    // The mask holds for one prompt. A caller of prompt_and_read that wants it again has to set it
    // before the next one.
    EXPECT_EQ(n().in.echo_mode, 0);
    // Counts the words after the first, so two words give 1 and a single word gives 0.
    EXPECT_EQ(n().in.arg_count, 1);
    EXPECT_EQ(n().in.line_words[0], "open");
    EXPECT_EQ(n().in.line_words[1], "sesame");
    EXPECT_EQ(n().in.rest_of_line, "sesame");
}

TEST_F(input_test, PromptAndReadWithoutAPrompt) {
    t.go_remote();
    t.line().type("y\r");
    // A null prompt is allowed and sends nothing: the output below starts directly with the echoed
    // y.
    EXPECT_EQ(core::prompt_and_read(n(), nullptr), 1);
    EXPECT_EQ(sent(), "y\r\n");
    EXPECT_EQ(n().in.yes_answer, 1);
}

TEST_F(input_test, ThePromptIsNotBrokenOff) {
    // A formatted print would stop at the ctrl-C; the prompt goes out whole.
    t.go_remote();
    // With break mode on and a ctrl-C already waiting as the first key, the prompt is still sent
    // in full. The reader then meets that ctrl-C as a key it ignores, so it is neither stored nor
    // echoed.
    n().out.output_break_mode = 1;
    t.line().type("\003abc\r");
    core::prompt_and_read(n(), "Name? ");
    EXPECT_EQ(sent(), "Name? abc\r\n");
    EXPECT_EQ(n().in.line_buffer, "abc");
}

// `console` holds the keys pressed at the node's own keyboard and `line` those sent by a remote
// caller; a local case leaves `line` empty. `console_left` lists the keys that have to be unread
// when read_line returns.
struct escape_case {
    const char* name;
    bool local;
    int busy;
    std::vector<int> console;
    std::string line;
    std::string result;
    std::vector<int> console_left;
};

TEST_F(input_test, EscapeEndsInputOnlyFromTheBusyConsole) {
    const escape_case cases[] = {
        {"console escape while the console is busy",
         true,
         1,
         {'a', 'b', 27, 'c', '\r'},
         "",
         "",
         {'c', '\r'}},
        {"console escape otherwise ignored", true, 0, {'a', 'b', 27, 'c', '\r'}, "", "abc", {}},
        {"the caller's escape is ignored", false, 1, {}, "ab\033c\r", "abc", {}},
        {"the operator's escape in a remote call", false, 1, {27}, "ab\r", "", {}},
        {"the operator's escape, console not busy", false, 0, {27}, "ab\r", "ab", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        // This node is not the fixture's own, so it needs the setting again; without it a local
        // case that ran out of keys would wait forever.
        fresh.console().close_when_empty = true;
        if (!c.local) fresh.go_remote();
        if (!c.line.empty()) fresh.line().type(c.line);
        fresh.n().in.console_busy = c.busy;
        for (int k : c.console)
            fresh.console().keys.push_back(k);
        core::read_line(fresh.n());
        // An escape that counts throws away what was typed before it: a and b are gone and the
        // line is empty, not "ab".
        EXPECT_EQ(fresh.n().in.line_buffer, c.result);
        EXPECT_EQ(fresh.n().in.line_length, static_cast<int>(c.result.size()));
        // In the first case c and the return are still queued, which shows that the escape ended
        // the read at once without waiting for a return.
        EXPECT_EQ(std::vector<int>(fresh.console().keys.begin(), fresh.console().keys.end()),
                  c.console_left);
    }
}

TEST_F(input_test, FunctionKeysGoToTheConsoleHandler) {
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "remote");
        test_node fresh;
        fresh.console().close_when_empty = true;
        std::vector<int> offered;
        // Stands in for the real console handler. It notes what it was offered, answers a function
        // key (0x100 and up) with a nonzero value and a plain key with 0. In the remote case the a
        // answered with 0 goes on into the line, while 0x3B00 leaves nothing there.
        fresh.n().up.console_key = [&](int key) {
            offered.push_back(key);
            return key >= 0x100 ? key : 0;
        };
        if (local) {
            for (int k : {int{'a'}, 0x3B00, int{'b'}, int{'\r'}})
                fresh.console().keys.push_back(k);
        } else {
            // The a comes from the operator's keyboard and the b from the caller, and both have to
            // land in one line. The expected "ab" also fixes the order: the waiting console keys
            // are taken before the caller's.
            fresh.go_remote();
            for (int k : {0x3B00, int{'a'}})
                fresh.console().keys.push_back(k);
            fresh.line().type("b\r");
        }
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, "ab");
        // A local caller's plain keys are the caller's own; in a remote call the handler sees
        // every console key first and gives back the ones it does not take.
        const std::vector<int> want =
            local ? std::vector<int>{0x3B00} : std::vector<int>{0x3B00, 'a'};
        EXPECT_EQ(offered, want);
    }
}

// ---- word wrap -------------------------------------------------------------------------------

struct wrap_case {
    // `line` is what stays in the buffer and `carry` what is moved out for the next read. Together
    // they make up all the keys typed, apart from a return.
    const char* name;
    std::string typed;
    std::string line;
    std::string carry;
};

TEST_F(input_test, WordWrapAtTheMargin) {
    const std::string a66(66, 'a');
    std::string many_words;  // twelve words of five letters, each with its blank: 72 keys
    for (int i = 0; i < 12; ++i)
        many_words += "abcde ";
    // With a wrap setting of 72 the line ends by itself at the 74th key, and the keys are counted
    // to hit that exactly: 66 + 1 + 7, 72 + 2, 41 + 1 + 32, 40 + 1 + 33. The longest word that
    // moves has 32 letters; one of 33 stays, as does a line without a blank. The last case stops
    // at 73 and needs its return.
    const wrap_case cases[] = {
        {"the 74th key moves the last word", a66 + " abcdefg", a66 + " ", "abcdefg"},
        {"only the last of several words moves", many_words + "xy", many_words, "xy"},
        {"a word of 32 moves", std::string(41, 'p') + " " + std::string(32, 'w'),
         std::string(41, 'p') + " ", std::string(32, 'w')},
        {"a word of 33 stays", std::string(40, 'p') + " " + std::string(33, 'w'),
         std::string(40, 'p') + " " + std::string(33, 'w'), ""},
        {"no blank at all", std::string(74, 'x'), std::string(74, 'x'), ""},
        {"one letter after the blank", std::string(72, 'a') + " x", std::string(72, 'a') + " ",
         "x"},
        {"a blank as the 74th key", std::string(73, 'a') + " ", std::string(73, 'a') + " ", ""},
        {"73 keys and return", std::string(60, 'a') + " " + std::string(12, 'b') + "\r",
         std::string(60, 'a') + " " + std::string(12, 'b'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        fresh.n().cfg.wordwrap = 72;
        // Wrapping takes both the margin in the configuration and this switch on the input.
        fresh.n().in.word_wrap = true;
        fresh.line().type(c.typed + "Z");
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, c.line);
        EXPECT_EQ(fresh.n().in.line_length, static_cast<int>(c.line.size()));
        EXPECT_EQ(fresh.n().in.wrap_carry, c.carry);
        // The return ends the line but is not echoed by read_line, so it is cut from the text
        // expected on the caller's side.
        std::string typed =
            c.typed.back() == '\r' ? c.typed.substr(0, c.typed.size() - 1) : c.typed;
        // The moved word is backed over and blanked out on the caller's screen.
        EXPECT_EQ(fresh.line().sent,
                  typed + std::string(c.carry.size(), '\b') + std::string(c.carry.size(), ' '));
        const auto& q = fresh.line().input;
        EXPECT_EQ(std::string(q.begin(), q.end()), "Z");  // the line ended without a return
    }
}

TEST_F(input_test, WithoutWordWrapTheLineGoesOn) {
    t.go_remote();
    // 66 + 1 + 8 = 75 keys, one more than the count that wraps in the test above, so a wrap with
    // the switch off would show here.
    t.line().type(std::string(66, 'a') + " abcdefgh\r");
    core::read_line(n());
    EXPECT_EQ(n().in.line_buffer, std::string(66, 'a') + " abcdefgh");
    EXPECT_EQ(n().in.wrap_carry, "");
}

struct carry_case {
    std::string carry;
    std::string typed;
    std::string line;
    std::string echo;
};

TEST_F(input_test, CarriedTextStartsTheNextLine) {
    // Carried text behaves as if the caller had typed it: it is echoed first, a backspace erases
    // its last character, and ctrl-X clears it along with the rest. "Subject: old" has 12
    // characters, hence the 12 erasures before "new". This also lets a carry serve as a preset
    // answer.
    const carry_case cases[] = {
        {"abcdefg", "hi\r", "abcdefghi", "abcdefghi"},
        {"3", "5\r", "35", "35"},
        {"3", "\b7\r", "7", "3\b \b7"},
        {"Subject: old", "\x18new\r", "new", "Subject: old" + rubout(12) + "new"},
        {"", "x\r", "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carry + " / " + c.typed);
        test_node fresh;
        fresh.go_remote();
        fresh.n().in.wrap_carry = c.carry;
        fresh.line().type(c.typed);
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, c.line);
        EXPECT_EQ(fresh.line().sent, c.echo);
        // The carry is used up by the read; left in place, it would start the following line a
        // second time.
        EXPECT_EQ(fresh.n().in.wrap_carry, "");
    }
}

TEST_F(input_test, AWrappedWordCarriesIntoTheNextLine) {
    t.go_remote();
    n().in.word_wrap = true;
    n().cfg.wordwrap = 72;
    t.line().type(std::string(66, 'a') + " abcdefg" + "hi\r");
    // The first read ends at the 74th key and keeps 66 letters and the blank, which makes 67. The
    // second starts with the 7 carried letters and adds "hi", which makes 9.
    EXPECT_EQ(core::prompt_and_read(n(), nullptr), 67);
    EXPECT_EQ(core::prompt_and_read(n(), nullptr), 9);
    EXPECT_EQ(n().in.line_buffer, "abcdefghi");
    EXPECT_EQ(sent(), std::string(66, 'a') + " abcdefg" + "\b\b\b\b\b\b\b" + "       " + "\r\n" +
                          "abcdefghi\r\n");
}

// ---- received characters ---------------------------------------------------------------------

struct mapping_case {
    // `case_mode` and `char_mask` are set on the node before reading, and `left` is what has to
    // remain unread on the line afterwards.
    const char* name;
    int case_mode;
    int char_mask;
    std::string typed;
    std::string line;
    std::string left;
};

TEST_F(input_test, CaseModesAndTheReceiveMask) {
    // The mask works before anything else looks at the key. 0xC1 & 0x7F is 0x41, an A, which mode
    // 1 then lowers to a. 0x8D & 0x7F is 0x0D, a return, so a 7-bit line ends there and leaves
    // "cd\r" unread, while with mask 0xFF the same byte is stored.
    const mapping_case cases[] = {
        {"normal", 0, 0x7F, "HeLLo wORLD\r", "HeLLo wORLD", ""},
        {"lower", 1, 0x7F, "HeLLo wORLD 42!\r", "hello world 42!", ""},
        // Odd codes give the lower-case letter, even ones the capital.
        {"wolverine", 2, 0x7F, "AaBb Cc Zz 09!\r", "aaBB cc ZZ 09!", ""},
        {"seven bits drop the eighth", 0, 0x7F, "\xC1\xE2\r", "Ab", ""},
        {"eight bits keep it", 0, 0xFF, "\xC1\xE2\r", "\xC1\xE2", ""},
        {"a return with the eighth bit ends a 7-bit line", 0, 0x7F, "ab\215cd\r", "ab", "cd\r"},
        {"and is a character of an 8-bit line", 0, 0xFF, "ab\x8D\r", "ab\x8D", ""},
        {"lower after the mask", 1, 0x7F, "\xC1\r", "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        fresh.n().in.case_mode = c.case_mode;
        fresh.n().out.char_mask = c.char_mask;
        fresh.line().type(c.typed);
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, c.line);
        EXPECT_EQ(fresh.line().sent, c.line);  // the echo shows what was kept
        const auto& q = fresh.line().input;
        EXPECT_EQ(std::string(q.begin(), q.end()), c.left);
    }
}

TEST_F(input_test, MapCase) {
    // Mode 2 goes by the character code: A is 65, odd, and becomes a; B is 66, even, and stays a
    // capital. Both cases of a letter give the same result, and '5' and '@' pass through
    // unchanged.
    const struct {
        int mode;
        int in, out;
    } cases[] = {
        {0, 'A', 'A'}, {0, 'b', 'b'}, {1, 'A', 'a'}, {1, 'z', 'z'}, {1, '5', '5'},
        {2, 'A', 'a'}, {2, 'a', 'a'}, {2, 'B', 'B'}, {2, 'b', 'B'}, {2, '@', '@'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + static_cast<char>(c.in));
        n().in.case_mode = c.mode;
        EXPECT_EQ(core::map_case(n(), c.in), c.out);
    }
}

// ---- splitting -------------------------------------------------------------------------------

struct split_case {
    std::string text;
    std::string line;
    int arg_count;
    std::vector<std::string> words;
    std::string rest;
    char first_letter;
    int yes;
    std::int32_t number;
};

TEST_F(input_test, SplitLineFillsTheNodesFields) {
    std::string seventeen;
    std::vector<std::string> sixteen;
    for (int i = 1; i <= 17; ++i) {
        // Builds "w1 w2 ... w17", one word more than the 16 that are kept.
        seventeen += (i > 1 ? " w" : "w") + std::to_string(i);
        if (i <= 16) sixteen.push_back("w" + std::to_string(i));
    }
    // A comma with blanks around it separates once, and `rest` keeps the text after the first word
    // as written: "12 ,x". "-5" gives the number 5 without its sign. J counts as a yes just as Y
    // does. Text ends at a return, and 90 characters are cut to 84. With seventeen words the last
    // has no slot but is still in `rest`, which starts after the three characters "w1 ".
    const split_case cases[] = {
        {"  read, 12 ,x", "  read, 12 ,x", 2, {"read", "12", "x"}, "12 ,x", ' ', 0, 0},
        {"-5 items", "-5 items", 1, {"-5", "items"}, "items", '-', 0, 5},
        {"jump now", "jump now", 1, {"jump", "now"}, "now", 'J', 1, 0},
        {"Yes", "Yes", 0, {"Yes"}, "", 'Y', 1, 0},
        {"", "", -1, {}, "", 0, 0, 0},
        {"  42 apples", "  42 apples", 1, {"42", "apples"}, "apples", ' ', 0, 42},
        {"one\r\ntwo", "one", 0, {"one"}, "", 'O', 0, 0},
        {"a\tb,c", "a\tb,c", 2, {"a", "b", "c"}, "b,c", 'A', 0, 0},
        {seventeen, seventeen, 15, sixteen, seventeen.substr(3), 'W', 0, 0},
        {std::string(90, 'z'), std::string(84, 'z'), 0, {std::string(84, 'z')}, "", 'Z', 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Start from a line with more words, so that stale slots would show.
        core::split_line(n(), "a b c d e f g h i j k l m n o p q");
        core::split_line(n(), c.text);
        const auto& in = n().in;
        EXPECT_EQ(in.line_buffer, c.line);
        EXPECT_EQ(in.line_length, static_cast<int>(c.line.size()));
        EXPECT_EQ(in.arg_count, c.arg_count);
        // Walks all the slots and not just the expected words, so those beyond the last word have
        // to be empty again after the longer line split before.
        for (std::size_t i = 0; i < in.line_words.size(); ++i)
            EXPECT_EQ(in.line_words[i], i < c.words.size() ? c.words[i] : "") << "word " << i;
        EXPECT_EQ(in.rest_of_line, c.rest);
        EXPECT_EQ(in.first_letter, c.first_letter);
        EXPECT_EQ(in.yes_answer, c.yes);
        EXPECT_EQ(in.line_number, c.number);
    }
}

}  // namespace
}  // namespace kestle::testing
