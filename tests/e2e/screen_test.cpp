// The screen model and the pty driver themselves, on small programs whose output is known.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/pty_session.h"
#include "support/screen.h"

namespace kestle::testing {
namespace {

TEST(screen_model, plain_text_lands_on_rows_and_moves_the_cursor) {
    screen s;
    s.feed("hello\r\nworld");
    EXPECT_EQ(s.row(0), "hello");
    EXPECT_EQ(s.row(1), "world");
    EXPECT_EQ(s.cursor().row, 1);
    EXPECT_EQ(s.cursor().column, 5);
}

// The console keeps row 1 for its status line and scrolls rows 2 to 25 under it.
TEST(screen_model, scroll_region_keeps_the_status_row_in_place) {
    screen s;
    s.feed("\x1b[2J\x1b[1;1H\x1b[2;25r\x1b[2;1H");
    s.feed(
        "\x1b"
        "7\x1b[1;1H\x1b[7m" +
        std::string("status text") + std::string(69, ' ') +
        "\x1b[m\x1b"
        "8");
    for (int i = 1; i <= 40; ++i)
        s.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(s.row(0), "status text");
    EXPECT_TRUE(s.reverse_at(0, 0));
    EXPECT_TRUE(s.reverse_at(0, 79));
    EXPECT_FALSE(s.reverse_at(1, 0));
    // 40 lines and the empty one the cursor sits on fill rows 2..25: lines 18 to 40 show.
    EXPECT_EQ(s.row(1), "line 18");
    EXPECT_EQ(s.row(23), "line 40");
    EXPECT_EQ(s.row(24), "");
    EXPECT_EQ(s.cursor().row, 24);
    // Resetting the region lets the whole screen scroll again, status row included.
    s.feed("\x1b[r\x1b[25;1H\r\nlast");
    EXPECT_EQ(s.row(0), "line 18");
    EXPECT_EQ(s.row(24), "last");
}

TEST(screen_model, utf8_frame_characters_take_one_cell_each) {
    screen s;
    s.feed("\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95x");  // a frame corner, a line, a corner
    EXPECT_EQ(s.row(0), "\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95x");
    EXPECT_EQ(s.cursor().column, 4);
}

TEST(screen_model, answers_a_cursor_position_query) {
    screen s;
    s.feed("\x1b[5;10H\x1b[6n");
    EXPECT_EQ(s.take_replies(), "\x1b[5;10R");
    EXPECT_EQ(s.take_replies(), "");
}

program shell(std::string script) {
    return {"/bin/sh", {"-c", std::move(script)}, {}};
}

TEST(pty_driver, reads_output_types_keys_and_reports_the_exit_code) {
    pty_session s(shell("stty -echo; printf 'name? '; read x; printf 'got %s\\n' \"$x\"; exit 7"));
    ASSERT_TRUE(s.wait_for("name? "));
    s.send("kestle\r");
    ASSERT_TRUE(s.wait_for("got kestle"));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(7));
}

TEST(pty_driver, the_terminal_is_80_by_25_and_standard_error_can_go_elsewhere) {
    pty_session s(shell("stty size; echo oops >&2"), pty_options().stderr_into_pipe());
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_TRUE(s.display().contains("25 80"));
    EXPECT_EQ(s.output().find("oops"), std::string::npos);
    EXPECT_EQ(s.error_output(), "oops\n");
}

// Closing the master hangs up a controlling terminal (SIGHUP); a terminal that is only the
// standard streams gives the reader an error and no signal.
TEST(pty_driver, closing_the_master_hangs_up_as_the_role_says) {
    struct row {
        terminal_role role;
        exit_status expected;
    } rows[] = {
        {terminal_role::controlling, exit_status::signalled(SIGHUP)},
        {terminal_role::streams_only, exit_status::exited(3)},
    };
    for (const auto& r : rows) {
        pty_session s(shell("printf 'ready\\n'; read x || exit 3; exit 0"),
                      pty_options().with_role(r.role));
        ASSERT_TRUE(s.wait_for("ready"));
        s.close_master();
        EXPECT_EQ(s.wait_exit(), r.expected) << "role " << static_cast<int>(r.role);
    }
}

TEST(pty_driver, current_mode_shows_what_the_program_set) {
    pty_session s(shell("stty raw -echo; printf 'set\\n'; read x"));
    EXPECT_TRUE(s.initial_mode().c_lflag & ICANON);
    EXPECT_TRUE(s.initial_mode().c_lflag & ECHO);
    ASSERT_TRUE(s.wait_for("set"));
    auto mode = s.current_mode();
    ASSERT_TRUE(mode);
    EXPECT_FALSE(mode->c_lflag & ICANON);
    EXPECT_FALSE(mode->c_lflag & ECHO);
    s.send_signal(SIGKILL);
    EXPECT_EQ(s.wait_exit(), exit_status::signalled(SIGKILL));
}

}  // namespace
}  // namespace kestle::testing
