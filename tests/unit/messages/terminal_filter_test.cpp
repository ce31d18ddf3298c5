// The terminal filter: what boards' art needs passes unchanged, what retitles, reprograms or
// questions the caller's terminal is taken out, and nothing left open reaches past its line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "messages/terminal_filter.h"

namespace kestle::messages {
namespace {

struct kept_case {
    const char* what;
    std::string sequence;
};

void PrintTo(const kept_case& c, std::ostream* os) {
    *os << c.what;
}

class kept : public ::testing::TestWithParam<kept_case> {};

TEST_P(kept, passes_unchanged) {
    const std::string line = "a" + GetParam().sequence + "b";
    EXPECT_EQ(filter_terminal_line(line), line);
}

INSTANTIATE_TEST_SUITE_P(
    art, kept,
    ::testing::Values(kept_case{"sgr", "\x1b[1;31;44m"}, kept_case{"sgr reset", "\x1b[m"},
                      kept_case{"sgr true colour", "\x1b[38;2;10;20;30m"},
                      kept_case{"sgr colon form", "\x1b[38:5:200m"},
                      kept_case{"clear and home", "\x1b[2J\x1b[1;1H"},
                      kept_case{"cursor moves", "\x1b[10A\x1b[B\x1b[5C\x1b[2D\x1b[12G\x1b[3;4f"},
                      kept_case{"erase line", "\x1b[K\x1b[1K"},
                      kept_case{"save and restore",
                                "\x1b[s\x1b[u\x1b"
                                "7\x1b"
                                "8"},
                      kept_case{"line wrap", "\x1b[?7h\x1b[=7h"},
                      kept_case{"scrolling", "\x1b[2S\x1b[T"},
                      kept_case{"ascii designated", "\x1b(B\x1b)B"},
                      kept_case{"reverse index",
                                "\x1bM\x1b"
                                "D\x1b"
                                "E"},
                      kept_case{"cp437 letters",
                                "\x82t\xe9 \x9c"
                                "5 \x9a\x94 \xb0\xb1\xdb\xc2\xc4"},
                      kept_case{"bell, tab, backspace", "\x07\t\b"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

struct dropped_case {
    const char* what;
    std::string sequence;
};

void PrintTo(const dropped_case& c, std::ostream* os) {
    *os << c.what;
}

class dropped : public ::testing::TestWithParam<dropped_case> {};

TEST_P(dropped, is_taken_out_whole) {
    EXPECT_EQ(filter_terminal_line("a" + GetParam().sequence + "b"), "ab");
}

INSTANTIATE_TEST_SUITE_P(
    requests, dropped,
    ::testing::Values(
        dropped_case{"osc title to bel", "\x1b]0;you have been owned\x07"},
        dropped_case{"osc title to st", "\x1b]2;title\x1b\\"},
        dropped_case{"osc clipboard", "\x1b]52;c;ZWNobyBoaQ==\x07"},
        dropped_case{"dcs request status", "\x1bP$qm\x1b\\"},
        dropped_case{"dcs user keys", "\x1bP0;1|17/72756D0D\x1b\\"},
        dropped_case{"apc", "\x1b_payload\x1b\\"}, dropped_case{"pm", "\x1b^privacy\x1b\\"},
        dropped_case{"sos", "\x1bXstring\x1b\\"},
        dropped_case{"utf-8 osc to utf-8 st",
                     "\xc2\x9d"
                     "0;title\xc2\x9c"},
        dropped_case{"utf-8 c1 control", "\xc2\x85"},
        dropped_case{"cursor position report", "\x1b[6n"}, dropped_case{"device status", "\x1b[5n"},
        dropped_case{"dec status", "\x1b[?6n"}, dropped_case{"device attributes", "\x1b[c"},
        dropped_case{"device attributes 0", "\x1b[0c"},
        dropped_case{"secondary attributes", "\x1b[>c"},
        dropped_case{"tertiary attributes", "\x1b[=c"},
        dropped_case{"text area report", "\x1b[18t"}, dropped_case{"title report", "\x1b[21t"},
        dropped_case{"window resize", "\x1b[8;100;300t"}, dropped_case{"decreqtparm", "\x1b[x"},
        dropped_case{"decreqtparm 1", "\x1b[1x"}, dropped_case{"request mode", "\x1b[?1$p"},
        dropped_case{"request ansi mode", "\x1b[4$p"}, dropped_case{"soft reset", "\x1b[!p"},
        dropped_case{"key redefinition", "\x1b[0;68;100;105;114;13p"},
        dropped_case{"mouse reports", "\x1b[?1000h"},
        dropped_case{"bracketed paste", "\x1b[?2004h"},
        dropped_case{"modify other keys", "\x1b[>4;1m"},
        dropped_case{"terminal version", "\x1b[>q"}, dropped_case{"media copy", "\x1b[5i"},
        dropped_case{"checksum request", "\x1b[1;1;1;1;1;1*y"}, dropped_case{"decid", "\x1bZ"},
        dropped_case{"full reset",
                     "\x1b"
                     "c"},
        dropped_case{"8-bit controls on", "\x1b G"}, dropped_case{"screen alignment", "\x1b#8"},
        dropped_case{"answerback", "\x05"}, dropped_case{"shift out and in", "\x0e\x0f"},
        dropped_case{"utf-8 device attributes",
                     "\xc2\x9b"
                     "c"},
        dropped_case{"cancelled sequence", "\x1b[31\x18"},
        dropped_case{"scroll region", "\x1b[5;8r"}, dropped_case{"saved lines erased", "\x1b[3J"},
        dropped_case{"cursor hidden", "\x1b[?25l"}, dropped_case{"origin mode", "\x1b[?6h"},
        dropped_case{"other screen", "\x1b[?1049h"}, dropped_case{"insert mode", "\x1b[4h"},
        dropped_case{"line drawing set", "\x1b(0"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(terminal_filter, a_zmodem_start_string_loses_the_cancel_that_makes_it_one) {
    EXPECT_EQ(filter_terminal_line("**\x18"
                                   "B00000000000000\r"),
              "**B00000000000000\r");
}

TEST(terminal_filter, single_high_bytes_are_letters_of_the_boards_character_set) {
    // In CP437 these are letters (an E with an acute accent, y with a diaeresis, the cent, yen,
    // peseta and florin signs), as they are in what callers store; they never open anything.
    const std::string letters = "caf\x90 \x98 \x9b\x9d\x9e\x9f 31m \x9c";
    EXPECT_EQ(filter_terminal_line(letters), letters);
}

TEST(terminal_filter, a_utf8_csi_colour_goes_out_in_the_seven_bit_form) {
    EXPECT_EQ(filter_terminal_line("\xc2\x9b"
                                   "1mbold"),
              "\x1b[1mbold");
}

TEST(terminal_filter, a_quoted_key_redefinition_ends_where_any_terminal_ends_it) {
    // The sequence ends at its first final byte (the d); what follows is plain text to every
    // terminal, since none of them saw the sequence begin.
    EXPECT_EQ(filter_terminal_line("\x1b[0;68;\"dir\";13p"), "ir\";13p");
}

TEST(terminal_filter, a_string_ends_at_its_terminator_and_what_follows_is_shown) {
    EXPECT_EQ(filter_terminal_line("\x1b]0;t\x1b\\\x1b[1mafter"), "\x1b[1mafter");
    // An escape inside a string that is no ST ends the string and starts its own sequence.
    EXPECT_EQ(filter_terminal_line("\x1b]0;t\x1b[32mgreen"), "\x1b[32mgreen");
}

// Feeds lines (each in the pieces given) through one filter, as the display does with the lines
// of one message; gives what each line showed.
std::vector<std::string> through(const std::vector<std::vector<std::string>>& lines) {
    terminal_filter f;
    std::vector<std::string> shown;
    for (const auto& pieces : lines) {
        std::string out;
        for (const auto& p : pieces)
            f.feed(p, out);
        f.end_line(out);
        shown.push_back(out);
        EXPECT_TRUE(f.idle());
    }
    return shown;
}

TEST(terminal_filter, nothing_left_open_reaches_past_its_line) {
    // An unterminated title hides only the rest of its own line.
    EXPECT_EQ(through({{"text \x1b]0;never closed"}, {"next line"}, {"\x07 and more"}}),
              (std::vector<std::string>{"text ", "next line", "\x07 and more"}));
    // A request cut by the line end is never completed by the next line.
    EXPECT_EQ(through({{"x\x1b[6"}, {"n is text"}}), (std::vector<std::string>{"x", "n is text"}));
    EXPECT_EQ(through({{"x\x1b"}, {"]0;shown\x07"}}),
              (std::vector<std::string>{"x", "]0;shown\x07"}));
    // A CP437 letter alone at the line end stays.
    EXPECT_EQ(through({{"box \xc2"},
                       {"\x85"
                        "a"}}),
              (std::vector<std::string>{"box \xc2",
                                        "\x85"
                                        "a"}));
}

TEST(terminal_filter, pieces_of_one_line_keep_the_state) {
    EXPECT_EQ(through({{"a\x1b[3", "1mred"}}), (std::vector<std::string>{"a\x1b[31mred"}));
    EXPECT_EQ(through({{"a\x1b]0;ti", "tle\x07", "b"}}), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(through({{"a\x1b[6", "n", "b"}}), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(through({{"\xc2",
                        "\x9d"
                        "0;t\x07"
                        "b"}}),
              (std::vector<std::string>{"b"}));
}

TEST(terminal_filter, a_dropped_sequence_never_joins_two_bytes_into_a_control) {
    // C2, a dropped request, 9A: together C2 9A would be a C1 control (DECID) on a UTF-8
    // terminal, so the second byte goes.
    EXPECT_EQ(filter_terminal_line("\xc2\x1b[6n\x9a"), "\xc2");
}

TEST(terminal_filter, an_overlong_sequence_is_dropped) {
    std::string params(200, '1');
    EXPECT_EQ(filter_terminal_line("a\x1b[" + params + "mb"), "ab");
}

TEST(terminal_filter, reset_forgets_an_open_sequence) {
    terminal_filter f;
    std::string out;
    f.feed("\x1b]0;", out);
    f.reset();
    f.feed("shown", out);
    EXPECT_EQ(out, "shown");
}

}  // namespace
}  // namespace kestle::messages
