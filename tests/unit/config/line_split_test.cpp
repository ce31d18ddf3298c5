// Splitting a line into words and the fields read from it: first letter, yes answer, number.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "config/line_split.h"

namespace kestle::testing {
namespace {

// Checks how config::split_line_text turns one raw text into the line it keeps, its words and the
// fields taken from its start. Each row holds an input and the full expected result, and one
// parameterised test compares them field by field, so a new row must fill in even the fields it is
// not about. Two helpers build numbered words for the rows that test the word limit.
struct split_case {
    const char* name;
    std::string text;
    std::string line;
    std::vector<std::string> words;
    // Starts at the second word and keeps the separators after it as they were: "a,b,,c" gives
    // "b,,c". It is empty when there is no second word, even if separators trail the first.
    std::string rest;
    // The first character of the line in upper case, not of the first word: "  read" gives a
    // blank. An empty line gives 0.
    char first_letter;
    // Follows from first_letter being Y or J, so " y" is not a yes.
    bool yes;
    // Read from the start of the line after any blanks or tabs, with the sign dropped: "-5" gives
    // 5. The digits must follow the sign directly, so "- 5" gives 0, and too large a value is held
    // at INT_MAX.
    std::int32_t number;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

class SplitLine : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitLine, Fields) {
    const split_case& c = GetParam();
    config::split_fields f = config::split_line_text(c.text);
    EXPECT_EQ(f.line, c.line);
    // The first word is not counted as an argument, so a line without words has arg_count -1.
    // Casting before the subtraction gives that -1 in int instead of wrapping an unsigned size.
    EXPECT_EQ(f.arg_count, static_cast<int>(c.words.size()) - 1);
    // Runs over the slots of the result rather than the expected words, so slots past the last
    // expected word must hold empty strings.
    for (std::size_t i = 0; i < f.words.size(); ++i)
        EXPECT_EQ(f.words[i], i < c.words.size() ? c.words[i] : "") << "word " << i;
    EXPECT_EQ(f.rest_of_line(), c.rest);
    EXPECT_EQ(f.first_letter, c.first_letter);
    EXPECT_EQ(f.yes_answer, c.yes);
    EXPECT_EQ(f.line_number, c.number);
}

// words_text(3) gives "w1 w2 w3". The first word and its blank take three characters, which is why
// the rows below use substr(3) as the expected rest.
std::string words_text(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += (i > 1 ? " " : "") + ("w" + std::to_string(i));
    return out;
}

std::vector<std::string> words_list(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("w" + std::to_string(i));
    return out;
}

const std::string a84(84, 'a');
// Leaves four places before the cut at 84: in the row that appends " bcdefg" they go to the blank
// and "bcd".
const std::string a80(80, 'a');

// The line ends at the first carriage return or line feed, or after 84 characters, whichever comes
// first. The lambda turns row names into test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitLine,
    ::testing::Values(
        split_case{"Empty", "", "", {}, "", 0, false, 0},
        split_case{"OneWord", "read", "read", {"read"}, "", 'R', false, 0},
        split_case{"BlanksCommasAndNumber",
                   "  read, 12 ,x",
                   "  read, 12 ,x",
                   {"read", "12", "x"},
                   "12 ,x",
                   ' ',
                   false,
                   0},
        split_case{
            "TabsSeparate", "a\tb\t\tc", "a\tb\t\tc", {"a", "b", "c"}, "b\t\tc", 'A', false, 0},
        split_case{"CommasOnly", "a,b,,c", "a,b,,c", {"a", "b", "c"}, "b,,c", 'A', false, 0},
        split_case{"TrailingSeparators", "read ,\t", "read ,\t", {"read"}, "", 'R', false, 0},
        split_case{"OnlySeparators", " ,\t,", " ,\t,", {}, "", ' ', false, 0},
        split_case{"OtherPunctuationIsPartOfAWord",
                   "a;b c.d",
                   "a;b c.d",
                   {"a;b", "c.d"},
                   "c.d",
                   'A',
                   false,
                   0},
        split_case{"MinusFive", "-5", "-5", {"-5"}, "", '-', false, 5},
        split_case{"PlusSign", "+12 x", "+12 x", {"+12", "x"}, "x", '+', false, 12},
        split_case{"NumberAfterBlanks", "  42abc", "  42abc", {"42abc"}, "", ' ', false, 42},
        split_case{"NumberAfterTab", "\t7", "\t7", {"7"}, "", '\t', false, 7},
        split_case{"SignThenBlank", "- 5", "- 5", {"-", "5"}, "5", '-', false, 0},
        split_case{"NumberStopsAtComma", "12,34", "12,34", {"12", "34"}, "34", '1', false, 12},
        split_case{"NumberHeldAt32Bits",
                   "99999999999",
                   "99999999999",
                   {"99999999999"},
                   "",
                   '9',
                   false,
                   INT_MAX},
        split_case{"NegativeNumberHeldAt32Bits",
                   "-99999999999",
                   "-99999999999",
                   {"-99999999999"},
                   "",
                   '-',
                   false,
                   INT_MAX},
        split_case{"LowerYes", "y", "y", {"y"}, "", 'Y', true, 0},
        split_case{
            "UpperYes", "Yes please", "Yes please", {"Yes", "please"}, "please", 'Y', true, 0},
        split_case{"LowerJa", "ja", "ja", {"ja"}, "", 'J', true, 0},
        split_case{"UpperJa", "J", "J", {"J"}, "", 'J', true, 0},
        split_case{"No", "no", "no", {"no"}, "", 'N', false, 0},
        split_case{"BlankBeforeYes", " y", " y", {"y"}, "", ' ', false, 0},
        split_case{"CutAtCarriageReturn", "read\rjunk", "read", {"read"}, "", 'R', false, 0},
        split_case{"CutAtLineFeed", "read 1\nmore", "read 1", {"read", "1"}, "1", 'R', false, 0},
        split_case{"LeadingLineFeedIsEmpty", "\nread", "", {}, "", 0, false, 0},
        split_case{"CrLf", "bye\r\n", "bye", {"bye"}, "", 'B', false, 0},
        split_case{"CutAt84", std::string(100, 'a'), a84, {a84}, "", 'A', false, 0},
        split_case{"CutAt84InsideAWord",
                   a80 + " bcdefg",
                   a80 + " bcd",
                   {a80, "bcd"},
                   "bcd",
                   'A',
                   false,
                   0},
        split_case{"LineEndBeyond84",
                   std::string(90, 'b') + "\n",
                   std::string(84, 'b'),
                   {std::string(84, 'b')},
                   "",
                   'B',
                   false,
                   0},
        split_case{"SixteenWords", words_text(16), words_text(16), words_list(16),
                   words_text(16).substr(3), 'W', false, 0},
        // Words after the sixteenth are dropped; the rest of the line still holds them.
        split_case{"TwentyWordsKeepSixteen", words_text(20), words_text(20), words_list(16),
                   words_text(20).substr(3), 'W', false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestle::testing
