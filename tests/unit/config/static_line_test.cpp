// One line of the static file: how it is cut into keyword and value, and how each type of value
// is stored.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/static_file.h"

namespace kestle::testing {
namespace {

using config::settings;

// A row for parse_static_line. Where parsed is false, keyword and value are left empty because the
// test stops before comparing them.
struct parse_case {
    const char* name;
    std::string line;
    bool parsed;
    std::string keyword;
    std::string value;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const parse_case& c, std::ostream* os) {
    *os << c.name;
}

class ParseStaticLine : public ::testing::TestWithParam<parse_case> {};

TEST_P(ParseStaticLine, CutsKeywordAndValue) {
    const parse_case& c = GetParam();
    auto got = config::parse_static_line(c.line);
    ASSERT_EQ(got.has_value(), c.parsed);
    // The assertion above also passes when both sides say there is no result, so this return is
    // what keeps the lines below from reading an empty one.
    if (!got) return;
    EXPECT_EQ(got->keyword, c.keyword);
    EXPECT_EQ(got->value, c.value);
}

// Longer than the 511 characters kept of a line: after the six of "node: " there is room for 505
// of these.
const std::string long_value(600, 'v');

// The keyword ends at the first blank, tab or colon, and the value starts after the first colon,
// so later colons stay in it. In CutBeforeTrailingBlanks, "node: x" and 504 blanks make exactly
// 511 characters: the "y" is cut off and the blanks then go, while trimming first would have left
// them guarded by the "y". StopsAtNul passes the length 11 because a string built from the literal
// alone would already end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseStaticLine,
    ::testing::Values(
        parse_case{"Plain", "node: alpha", true, "node", "alpha"},
        parse_case{"NoBlankAfterColon", "node:alpha", true, "node", "alpha"},
        parse_case{"BlanksAndTabsAfterColon", "NODE:  \t alpha", true, "NODE", "alpha"},
        parse_case{"KeywordCutAtFirstBlank", "node alpha: x", true, "node", "x"},
        parse_case{"KeywordCutAtFirstTab", "node\tjunk: x", true, "node", "x"},
        parse_case{"ValueKeepsLaterColons", "kestle: C:/bbs:x", true, "kestle", "C:/bbs:x"},
        parse_case{"ValueKeepsInnerBlanks", "bar: %A  (%W) ", true, "bar", "%A  (%W)"},
        parse_case{"TrailingControlCharacters", "node: alpha \t\r\n\x01\x1f", true, "node",
                   "alpha"},
        parse_case{"EmptyValue", "debug:", true, "debug", ""},
        parse_case{"OnlyBlanksAfterColon", "debug:   \t ", true, "debug", ""},
        parse_case{"EmptyKeyword", ": value", true, "", "value"},
        parse_case{"HashComment", "#node: alpha", false, "", ""},
        parse_case{"SemicolonComment", ";node: alpha", false, "", ""},
        parse_case{"LeadingBlankIsComment", " node: alpha", false, "", ""},
        parse_case{"LeadingTabIsComment", "\tnode: alpha", false, "", ""},
        parse_case{"NoColon", "node alpha", false, "", ""}, parse_case{"Empty", "", false, "", ""},
        parse_case{"OnlyControlCharacters", "\x01\r\n", false, "", ""},
        parse_case{"OnlyBlanks", "  \t\r", false, "", ""},
        // The line is cut at 511 characters first, then loses its trailing blanks.
        parse_case{"LongLineCutAt511", "node: " + long_value, true, "node",
                   std::string(511 - 6, 'v')},
        parse_case{"CutBeforeTrailingBlanks", "node: x" + std::string(504, ' ') + "y", true, "node",
                   "x"},
        parse_case{"ColonBeyond511", std::string(511, 'k') + ": v", false, "", ""},
        parse_case{"StopsAtNul", std::string("node: ab\0cd", 11), true, "node", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// Delete (127) is above 32, so it is not trimmed: alone it makes a line without a colon, and at
// the end of a value it stays.
TEST(StaticLineTrim, DeleteCharacterIsKept) {
    EXPECT_FALSE(config::parse_static_line("\x7f").has_value());
    auto got = config::parse_static_line("node: a\x7f");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value, "a\x7f");
}

// Stores one value through the table row of the keyword.
settings stored(const char* keyword, std::string_view value) {
    // Each call starts from the built-in defaults, so a result shows the effect of one store and
    // nothing carries over between calls.
    settings s;
    const config::static_item* item = config::find_static_item(keyword);
    // A fatal assertion cannot be used in a function that returns a value, so an unknown keyword
    // is recorded as a failure here, the store is skipped, and the defaults come back.
    EXPECT_NE(item, nullptr) << keyword;
    if (item) config::store_static_value(s, *item, value);
    return s;
}

struct integer_case {
    const char* value;
    std::int16_t signed_result;
    std::uint32_t unsigned_result;
};

// Both number types read an optional sign and the leading digits; what is not a number gives
// 0. A signed number beyond 16 bits keeps its low 16 bits; the unsigned ones are port rates,
// which keep 32 (115200 is a rate), and below 0 are 0.
TEST(StoreStaticValue, Integers) {
    // Worked wraps for the signed column: 38400 - 65536 = -27136, 115200 - 131072 = -15872, and
    // -32769 + 65536 = 32767. Digits must follow the sign directly, so "- 3" gives 0.
    const integer_case cases[] = {
        {"5", 5, 5},
        {"-3", -3, 0},
        {"+4", 4, 4},
        {"12abc", 12, 12},
        {"007", 7, 7},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"- 3", 0, 0},
        {"3 4", 3, 3},
        {"32767", 32767, 32767},
        {"32768", -32768, 32768},
        {"38400", -27136, 38400},
        {"65535", -1, 65535},
        {"65536", 0, 65536},
        {"70000", 4464, 70000},
        {"115200", -15872, 115200},
        {"-32768", -32768, 0},
        {"-32769", 32767, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(stored("beeps", c.value).beeps, c.signed_result);
        EXPECT_EQ(stored("speed", c.value).speed, c.unsigned_result);
        EXPECT_EQ(stored("locked", c.value).locked, c.unsigned_result);
    }
}

// The store neither splits nor trims: the comma and the last blank of the prompt survive. Trimming
// belongs to parse_static_line, so a value cut from a line has lost its trailing blanks before it
// is stored.
TEST(StoreStaticValue, StringsKeepTheWholeValue) {
    EXPECT_EQ(stored("node", "alpha beta").node, "alpha beta");
    EXPECT_EQ(stored("answer", "").answer, "");
    EXPECT_EQ(stored("prompt", "%B, x -> ").prompt, "%B, x -> ");
}

// Unset and set to nothing are different states: the default holds no value, while storing an
// empty text leaves an empty string in the optional.
TEST(StoreStaticValue, OptionalStringIsSetByAnyValue) {
    EXPECT_FALSE(settings{}.auto_login.has_value());
    EXPECT_EQ(stored("auto-login", "yes").auto_login, std::optional<std::string>("yes"));
    EXPECT_EQ(stored("auto-login", "").auto_login, std::optional<std::string>(""));
}

// numbered_words(3, ",") gives "w1,w2,w3", and numbered_list(3) gives the same words as separate
// entries. Calling the two with different counts shows where a list stops.
std::string numbered_words(int n, const char* sep) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += (i > 1 ? sep : "") + ("w" + std::to_string(i));
    return out;
}

std::vector<std::string> numbered_list(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("w" + std::to_string(i));
    return out;
}

struct list_case {
    const char* name;
    std::string value;
    std::vector<std::string> words;
};

// Blanks, tabs and commas separate words and a run of them counts as one, so no empty words arise.
// A list keeps its first 63 words and drops the rest: 64 and 100 words both leave w1 to w63.
TEST(StoreStaticValue, WordLists) {
    const list_case cases[] = {
        {"blanks", "a b c", {"a", "b", "c"}},
        {"tabs and commas", "a\tb,c", {"a", "b", "c"}},
        {"runs of separators", ", ,a,,\t b , ", {"a", "b"}},
        {"one word", "modem", {"modem"}},
        {"empty", "", {}},
        {"only separators", " ,\t,", {}},
        {"other characters kept", "a;b:c/d", {"a;b:c/d"}},
        {"63 words", numbered_words(63, " "), numbered_list(63)},
        {"64 words keep 63", numbered_words(64, " "), numbered_list(63)},
        {"100 words keep 63", numbered_words(100, ","), numbered_list(63)},
        // Unlike the tables, a list is not cut at 84 characters.
        {"long word", std::string(300, 'x'), {std::string(300, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored("forums", c.value).forums, c.words);
    }
}

TEST(StoreStaticValue, ListReplacesTheWholeEarlierList) {
    settings s;
    // The row is looked up directly because stored() would begin with fresh settings, and there
    // would be no earlier list to replace.
    const auto* item = config::find_static_item("debug");
    ASSERT_NE(item, nullptr);
    config::store_static_value(s, *item, "modem nntp tcp");
    config::store_static_value(s, *item, "extern");
    EXPECT_EQ(s.debug, (config::word_list{"extern"}));
    config::store_static_value(s, *item, "");
    EXPECT_TRUE(s.debug.empty());
}

struct triple_case {
    const char* value;
    config::colour_triple result;
};

// Numbers that are missing or unreadable become 0 and keep their place, so "x 2 y" gives 0, 2, 0.
// A fourth number is ignored, and each is held in 16 bits: 65537 - 65536 = 1.
TEST(StoreStaticValue, ColourTriple) {
    const triple_case cases[] = {
        {"1 2 3", {1, 2, 3}},
        {"1,2\t3", {1, 2, 3}},
        {"1 2 3 4", {1, 2, 3}},
        {"30", {30, 0, 0}},
        {"", {0, 0, 0}},
        {"x 2 y", {0, 2, 0}},
        {"-1 65537 12z", {-1, 1, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(stored("colors", c.value).colors, c.result);
    }
}

struct table_case {
    const char* name;
    std::string value;
    config::level_table result;
};

TEST(StoreStaticValue, LevelTable) {
    // Nine numbers, then blanks that carry the tenth beyond the 84 characters that are split.
    std::string tenth_beyond_cut = "1 2 3 4 5 6 7 8 9" + std::string(70, ' ') + "10";
    // In the row for the tenth number, nine digits and eight blanks take 17 characters and the 70
    // blanks bring that to 87, so "10" starts past the cut at 84 and its slot is 0. In the last
    // row 40000 - 65536 = -25536.
    const table_case cases[] = {
        {"three of ten", "5 5 5", {5, 5, 5, 0, 0, 0, 0, 0, 0, 0}},
        {"all ten", "1 2 3 4 5 6 7 8 9 10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"more than ten", "1 2 3 4 5 6 7 8 9 10 11 12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"commas and tabs", "1,2\t3,,4", {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}},
        {"garbage is 0", "a -2 3b", {0, -2, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"tenth beyond 84", tenth_beyond_cut, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
        {"wraps at 16 bits", "65536 40000", {0, -25536, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored("calls", c.value).calls, c.result);
    }
}

TEST(StoreStaticValue, ObsoleteRowStoresNothing) {
    // An obsolete keyword still has a row in the table, so finding one does not mean that a value
    // will be stored.
    const auto* item = config::find_static_item("level");
    ASSERT_NE(item, nullptr);
    settings s;
    config::store_static_value(s, *item, "5 5 5");
    const settings defaults;
    EXPECT_EQ(s.calls, defaults.calls);
    EXPECT_EQ(s.node, defaults.node);
}

}  // namespace
}  // namespace kestle::testing
