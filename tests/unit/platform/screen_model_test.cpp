// The console's model of its text screen: what the bytes it sends do to the cells and the
// cursor, and that its repaint draws the same screen again.
#include "system/platform/screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kestle::platform {
namespace {

std::vector<std::string> rows_of(const screen_model& m) {
    std::vector<std::string> r;
    for (int i = 0; i < m.rows(); ++i)
        r.push_back(m.row_text(i));
    return r;
}

TEST(screen_model, bytes_move_the_cursor_and_fill_the_cells_as_a_terminal_does) {
    struct feed_case {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // the first rows of a 10 by 4 screen
        int column, row;                // where the next character goes
    } cases[] = {
        {"text, carriage return and line feed", "ab\r\ncd", {"ab", "cd", "", ""}, 2, 1},
        {"a line feed keeps the column", "ab\ncd", {"ab", "  cd", "", ""}, 4, 1},
        {"backspace and overwrite", "abc\b\bX", {"aXc", "", "", ""}, 2, 0},
        {"a tab goes to the next multiple of 8", "a\tb", {"a       b", "", "", ""}, 9, 0},
        {"a full row waits to wrap", "0123456789", {"0123456789", "", "", ""}, 0, 0},
        {"and wraps with the next character", "0123456789x", {"0123456789", "x", "", ""}, 1, 1},
        {"the bottom row scrolls", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, 1, 3},
        {"a scroll region keeps the rows above it",
         "top\x1b[2;4r\x1b[4;1H5\r\n6",
         {"top", "", "5", "6"},
         1,
         3},
        {"cursor position, counted from 1", "\x1b[3;5Hx", {"", "", "    x", ""}, 5, 2},
        {"cursor moves by steps", "\x1b[2;2H\x1b[Cx\x1b[Ay", {"   y", "  x", "", ""}, 4, 0},
        {"erase to the end of the line", "abcdef\x1b[1;3H\x1b[K", {"ab", "", "", ""}, 2, 0},
        {"erase below", "aa\r\nbb\r\ncc\x1b[2;2H\x1b[J", {"aa", "b", "", ""}, 1, 1},
        {"save and restore the cursor",
         "ab\x1b"
         "7\x1b[3;1Hzz\x1b"
         "8c",
         {"abc", "", "zz", ""},
         3,
         0},
        {"a UTF-8 character is one cell", "\xe2\x95\x90x", {"\xe2\x95\x90x", "", "", ""}, 2, 0},
        {"modes and unknown sequences change nothing",
         "\x1b[?25l\x1b]0;title\x07\x1b(Bok\x1b[5q",
         {"ok", "", "", ""},
         2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen_model m(10, 4);
        m.feed(c.bytes);
        EXPECT_EQ(rows_of(m), c.rows);
        EXPECT_EQ(m.column(), c.column);
        EXPECT_EQ(m.row(), c.row);
    }
}

TEST(screen_model, colours_follow_the_sgr_sequences_and_the_pc_attributes) {
    screen_model m(10, 2);
    m.feed(sgr_of(pen_for_attribute(0x1E)) + "a\x1b[7mb\x1b[0mc\x1b[1;32;44md\x1b[39;49;22me");
    pen yellow_on_blue{3, 4, true, false, false};
    EXPECT_EQ(m.at(0, 0).colours, yellow_on_blue);
    pen reversed = yellow_on_blue;
    reversed.reverse = true;
    EXPECT_EQ(m.at(1, 0).colours, reversed);
    EXPECT_EQ(m.at(2, 0).colours, pen{});
    EXPECT_EQ(m.at(3, 0).colours, (pen{2, 4, true, false, false}));
    EXPECT_EQ(m.at(4, 0).colours, pen{});
    EXPECT_EQ(pen_for_attribute(7), pen{});  // the normal attribute is the terminal's own
    EXPECT_EQ(sgr_of(pen_for_attribute(0x8F)), "\x1b[0;1;5;37;40m");
}

// Whatever was fed, its repaint fed to a blank screen of the same size gives the same cells
// below the status row, the same cursor (a wrap still to come included) and the same colours.
TEST(screen_model, a_repaint_draws_the_same_screen_again) {
    const std::string feeds[] = {
        "plain\r\ntext",
        "\x1b[2;5r\x1b[5;1H" + sgr_of(pen_for_attribute(0x4F)) + "red\r\nscrolls\r\nup",
        "\x1b[2;1H" + std::string(20, '#'),  // a full row, waiting to wrap
        "\x1b[3;3H\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95\x1b[7m rev ",
    };
    for (const auto& f : feeds) {
        SCOPED_TRACE(f);
        screen_model a(20, 5);
        a.feed(f);
        screen_model b(20, 5);
        b.feed(a.repaint(1));
        for (int r = 1; r < 5; ++r) {
            EXPECT_EQ(b.row_text(r), a.row_text(r)) << r;
            for (int c = 0; c < 20; ++c)
                EXPECT_EQ(b.at(c, r).colours, a.at(c, r).colours) << c << "," << r;
        }
        EXPECT_EQ(b.column(), a.column());
        EXPECT_EQ(b.row(), a.row());
        EXPECT_EQ(b.current_pen(), a.current_pen());
        // The next character lands in the same place on both.
        a.feed("!");
        b.feed("!");
        EXPECT_EQ(b.row_text(b.row()), a.row_text(a.row()));
    }
}

// A child wrote text the console's model never saw; a box drawn later and taken away again
// puts back only what the box covered: the child's text outside it stays on the screen.
TEST(screen_model, a_repaint_over_what_is_shown_touches_only_what_differs) {
    screen_model terminal(80, 25), model(80, 25);
    terminal.feed("\x1b[6;1Hdoor text left by a child");
    screen_model saved = model;
    const std::string box = "\x1b[4;10H+--------+\x1b[5;10H| box    |";
    terminal.feed(box);
    model.feed(box);

    terminal.feed(saved.repaint_over(model, 1));
    EXPECT_EQ(terminal.row_text(5), "door text left by a child");
    EXPECT_EQ(terminal.row_text(3), "");
    EXPECT_EQ(terminal.row_text(4), "");
    EXPECT_EQ(terminal.row(), saved.row());
    EXPECT_EQ(terminal.column(), saved.column());

    // The whole repaint would have wiped the child's text.
    screen_model whole = terminal;
    whole.feed("\x1b[6;1Hdoor text left by a child");
    whole.feed(saved.repaint(1));
    EXPECT_EQ(whole.row_text(5), "");
}

TEST(screen_model, no_bytes_take_it_off_the_screen) {
    screen_model m(8, 3);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    m.feed(all);
    m.feed("\x1b[99999999999;-5H\x1b[" + std::string(500, '9') +
           "A\x1b[0;0r\xff\xbf\xbf\xbf\xbf\xbf");
    m.feed("\x1b[100D\x1b[100B");
    EXPECT_GE(m.column(), 0);
    EXPECT_LT(m.column(), 8);
    EXPECT_GE(m.row(), 0);
    EXPECT_LT(m.row(), 3);
    m.resize(4, 2);
    EXPECT_LT(m.row(), 2);
    m.feed("xyz");
    EXPECT_LE(m.row_text(m.row()).size(), 4u * 4u);
}

}  // namespace
}  // namespace kestle::platform
