// A caller on the line composes a text with the line editor: the banner, numbered entry with
// the caller's own line ends, rubouts and word wrap, the menu's list, edit, insert and print, and
// the anonymous save, as the bytes went out on the line.
#include <string>
#include <vector>

#include "messages/context.h"
#include "messages/editor.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

class editor_call_test : public shell_fixture {
  protected:
    editor_call_test() {
        remote_caller();
        t.log_in("alice");
        n().call.time_limit = 600;
        n().call.login_time = n().now();
    }
    // What went out on the line, each CR LF as the line feed the program wrote.
    std::string sent() { return as_written(patient_->sent); }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (int i = 1; i <= n().msg.edit.edit_count; ++i)
            out.push_back(n().msg.edit.line(i));
        return out;
    }
};

TEST_F(editor_call_test, ACallerComposesAText) {
    const std::string long_line =
        "Of all the teas the caller has tasted this one is the best, he says, and ";
    answers(
        // Entry: CR LF ends a line as CR does; a rubout takes the typo back; the long line wraps
        // its last word onto line 4.
        "Dear all,\r\n"
        "\r\n"
        "the tea is reday\b\b\bady.\r" +
        long_line +
        "more\r"
        "/\r"
        // The menu: list two lines backwards, edit line 1, insert before it, print, save.
        "L3 2\r"
        "E1\r"
        "Dear friends,\r"
        "I1\r"
        "To the tea club\r"
        "/ex\r"
        "P\r"
        "S anon\r");
    n().msg.posting.anonymous = false;
    EXPECT_EQ(messages::run_editor(n(), 16), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"To the tea club", "Dear friends,", "",
                                                 "the tea is ready.", long_line, "more"}));
    EXPECT_TRUE(n().msg.posting.anonymous);
    EXPECT_FALSE(n().msg.editor.body_in_file);
    EXPECT_EQ(messages::editor_body(n()).kind, 0);
    EXPECT_EQ(keys_left(), "");

    const std::string s = sent();
    const std::string banner =
        "\nEnter message, single / when done.\n/s to save or /q to quit without saving.\n\n"
        "  1> Dear all,\n  2> \n  3> the tea is reday\b \b\b \b\b \bady.\n";
    EXPECT_EQ(s.substr(0, banner.size()), banner);
    EXPECT_NE(s.find("\nEdit> L3 2\n\n  3: the tea is ready.\n  2: \n\nEdit> E1\n"
                     "\n  1: Dear all,\n  1: Dear friends,\n\nEdit> I1\n  1: To the tea club\n"
                     "  2: /ex\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\nEdit> P\n\nTo the tea club\nDear friends,\n\nthe tea is ready.\n" +
                     long_line + "\nmore\n\nEdit> S anon\n"),
              std::string::npos)
        << s;
    // The wrapped word was typed on line 4 and shown again on line 5.
    EXPECT_NE(s.find("  5> more"), std::string::npos) << s;
}

}  // namespace
}  // namespace kestle::testing
