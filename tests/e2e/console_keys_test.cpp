// The sysop's keys on a real terminal: the keyboard menu comes up in a box over the screen and
// the screen is put back as it was once a key is pressed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* f1_key = "\x1bOP";

// Waits until the screen holds exactly these rows; false (and the test fails) when it does not.
bool wait_for_rows(pty_session& s, const std::vector<std::string>& rows) {
    auto until = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < until) {
        s.pump(50ms);
        if (s.display().all_rows() == rows) return true;
    }
    ADD_FAILURE() << "the screen did not come back:\n" << s.report();
    return false;
}

TEST(console_keys, f1_shows_the_keyboard_menu_and_a_key_puts_the_screen_back) {
    sample_system sys;
    program p = sys.kestle({"local"});
    p.env.emplace_back("LC_ALL", "C.UTF-8");
    pty_session s(p);
    ASSERT_TRUE(s.wait_for(login_prompt));
    s.pump(200ms);
    std::vector<std::string> before = s.display().all_rows();
    cursor_position cursor = s.display().cursor();

    s.send(f1_key);
    ASSERT_TRUE(s.wait_for("Home   clear the screen"));
    const screen& sc = s.display();
    auto title = sc.find("\u2561 Kestle v1.65 KEYBOARD COMMAND MENU \u255e");
    ASSERT_TRUE(title) << s.report();
    EXPECT_EQ(title->row, 2);
    EXPECT_EQ(sc.row(2).substr(0, 2 + 3), "  \u2552");  // the top left corner in column 3
    // The sample menu's ten lines from row 5, the bottom edge five rows below the top's ten.
    auto first = sc.find("Alt-Q  quit the program");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->row, 4);
    EXPECT_EQ(first->column, 5);
    EXPECT_EQ(sc.row(14).substr(0, 2 + 3), "  \u2558");
    EXPECT_EQ(sc.row(15), before[15]);  // below the box nothing changed

    // Any key closes the menu and is used up by it: the login prompt is waiting as it was.
    s.send("x");
    ASSERT_TRUE(wait_for_rows(s, before));
    EXPECT_EQ(s.display().cursor().row, cursor.row);
    EXPECT_EQ(s.display().cursor().column, cursor.column);
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

}  // namespace
}  // namespace kestle::testing
