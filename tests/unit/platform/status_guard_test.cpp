// The status-row guard over a child's output: on a screen model set up as the console sets up
// its terminal, whatever the child does (clears, scrolls, cursor moves to the top, resets, other
// screen buffers) leaves the status row showing, the child's text shows below it, and a piece
// cut anywhere makes no difference.
#include "system/platform/status_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "support/screen.h"

namespace kestle::testing {
namespace {

constexpr int rows = 25;
constexpr const char* status = "STATUS bob 12:00 Left 60";

// The console's own setup and its status redraw, as its terminal gets them.
std::string console_setup() {
    return std::string("\x1b[2J\x1b[1;1H") + status + "\x1b[2;25r\x1b[2;1H";
}
std::string status_redraw() {
    return std::string(
               "\x1b"
               "7\x1b[1;1H") +
           status +
           "\x1b"
           "8";
}

// The child's output through the guard onto the screen, the status drawn again when asked.
void show(screen& s, platform::status_guard& g, std::string_view child) {
    std::string out;
    g.feed(child, out);
    s.feed(out);
    if (g.take_status_lost()) s.feed(status_redraw());
}

std::string many_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}

struct child_case {
    const char* name;
    std::string output;
    const char* seen;  // shown somewhere below the status row
    int seen_row;      // on this row, or -1 for anywhere
};

void PrintTo(const child_case& c, std::ostream* os) {
    *os << c.name;
}

class status_row : public ::testing::TestWithParam<child_case> {};

TEST_P(status_row, StaysWhateverTheChildWrites) {
    const child_case& c = GetParam();
    screen s(rows, 80);
    s.feed(console_setup());
    platform::status_guard g(rows);
    show(s, g, "before\r\n");
    show(s, g, c.output);
    EXPECT_EQ(s.row(0), status) << s.dump();
    if (c.seen_row >= 0)
        EXPECT_EQ(s.row(c.seen_row), c.seen) << s.dump();
    else
        EXPECT_TRUE(s.contains(c.seen)) << s.dump();
}

INSTANTIATE_TEST_SUITE_P(
    child_output, status_row,
    ::testing::Values(
        child_case{"whole_clear", "\x1b[2J\x1b[Hfirst", "first", 1},
        child_case{"home_and_clear_to_end", "\x1b[H\x1b[Jtop", "top", 1},
        child_case{"clear_to_start", "\x1b[5;1H\x1b[1Jfive", "five", 5},
        child_case{"full_scroll", many_lines(80), "line 79", 23},
        child_case{"region_reset_then_scroll", "\x1b[r" + many_lines(80), "line 79", 23},
        child_case{"own_region", "\x1b[1;10r\x1b[10;1H" + many_lines(30), "line 29", 9},
        child_case{"cursor_to_top_row", "\x1b[1;1Hoverwrite", "overwrite", 1},
        child_case{"row_only", "\x1b[1dherewith", "herewith", 1},
        child_case{"bottom_row", "\x1b[24;1Hlast", "last", 24},
        child_case{"full_reset",
                   "\x1b"
                   "cafter",
                   "after", 1},
        child_case{"soft_reset_then_scroll", "\x1b[!p\x1b[25;1H" + many_lines(40), "line 39", 23},
        child_case{"other_screen_buffer", "\x1b[?1049h\x1b[2Jfull\x1b[?1049l", "full", -1},
        child_case{"origin_mode", "\x1b[?6h\x1b[1;1Hrelative", "relative", 1},
        child_case{"reverse_index_at_top", "\x1b[H\x1bM\x1bMup", "up", 1}),
    [](const ::testing::TestParamInfo<child_case>& i) { return i.param.name; });

// Without the guard the same output takes the row: the screen model shows the fault.
TEST(status_row_fixture, ShowsTheFaultWithoutTheGuard) {
    for (const char* child : {"\x1b[H\x1b[J", "\x1b[2J", "\x1b[1;1Hover", "\x1b[r\r\n"}) {
        screen s(rows, 80);
        s.feed(console_setup());
        s.feed(child);
        if (std::string(child) == "\x1b[r\r\n") s.feed(many_lines(30));
        EXPECT_NE(s.row(0), status) << child;
    }
}

struct translation {
    const char* child;
    const char* console;
    bool lost;
};

TEST(status_guard, TranslatesRowsAndRegionsOneRowDown) {
    const translation cases[] = {
        {"\x1b[H", "\x1b[2H", false},
        {"\x1b[;5H", "\x1b[2;5H", false},
        {"\x1b[10;20f", "\x1b[11;20f", false},
        {"\x1b[25;1H", "\x1b[25;1H", false},  // the last row is the last row
        {"\x1b[99;1H", "\x1b[25;1H", false},
        {"\x1b[3d", "\x1b[4d", false},
        {"\x1b[r", "\x1b[2;25r\x1b[2;1H", false},
        {"\x1b[5;10r", "\x1b[6;11r\x1b[2;1H", false},
        {"\x1b[?6h\x1b[5;10r", "\x1b[?6h\x1b[6;11r", false},  // homed to the region already
        {"\x1b[2J", "\x1b[2J", true},
        {"\x1b[J", "\x1b[J", false},
        {"\x1b[3J", "\x1b[3J", false},
        {"\x1b[1;31mred\x1b[m", "\x1b[1;31mred\x1b[m", false},
        {"\x1b[?25l", "\x1b[?25l", false},
        {"\x1b]0;title\x07", "\x1b]0;title\x07", false},
        {"\x1b]0;[1;1H\x1b\\", "\x1b]0;[1;1H\x1b\\", false},  // a title is not a sequence
        {"\x1b]0;t\x1b[1;1H", "\x1b]0;t\x1b[2;1H", false},    // an escape ends a title
        {"\x1b#8", "\x1b#8", true},
        {"\x1b#\x1b[r", "\x1b#\x1b[2;25r\x1b[2;1H", false},  // found by the fuzzer
        {"\x1b(B", "\x1b(B", false},
        {"\x1b[1\x18H", "\x1b[1\x18H", false},  // cancelled: the H is a letter
        {"plain\r\ntext", "plain\r\ntext", false},
    };
    for (const auto& c : cases) {
        platform::status_guard g(rows);
        std::string out;
        g.feed(c.child, out);
        EXPECT_EQ(out, c.console) << ::testing::PrintToString(std::string(c.child));
        EXPECT_EQ(g.take_status_lost(), c.lost) << ::testing::PrintToString(std::string(c.child));
        EXPECT_FALSE(g.take_status_lost());  // asked once, told once
    }
}

TEST(status_guard, APieceCutAnywhereMakesNoDifference) {
    const std::string child =
        "a\x1b[2J\x1b[H\x1b[5;10rb\x1b]2;t\x07\x1b"
        "c\x1b[?1049hc\x1b[12;3Hd";
    platform::status_guard whole(rows);
    std::string expected;
    whole.feed(child, expected);
    for (std::size_t cut = 0; cut <= child.size(); ++cut) {
        platform::status_guard g(rows);
        std::string out;
        g.feed(std::string_view(child).substr(0, cut), out);
        g.feed(std::string_view(child).substr(cut), out);
        EXPECT_EQ(out, expected) << "cut at " << cut;
    }
}

TEST(status_guard, AnOverlongSequenceGoesThroughAsItIs) {
    platform::status_guard g(rows);
    std::string child = "\x1b[" + std::string(200, '1') + "Hx";
    std::string out;
    g.feed(child, out);
    EXPECT_EQ(out, child);
}

}  // namespace
}  // namespace kestle::testing
