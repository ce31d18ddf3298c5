// The line editor through the real program on the sample system, as a caller meets it when he
// posts: a first line "/" and an empty save, the quit after three lines and after four, line
// ranges in both forms, a reverse listing, the full buffer and the anonymous save.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"

namespace kestle::testing {
namespace {

constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* menu_prompt = "Edit> ";

class editor_call : public sample_call {
  protected:
    void start(const std::string& name) { ASSERT_TRUE(log_in(name)); }
    // post, a subject, and the first entry prompt.
    bool begin_post(const std::string& subject) {
        return step("post\r", "Subject: ") && step(subject + "\r", "single / when done.", "  1> ");
    }
    bool type_lines(int from, int to) {
        for (int i = from; i <= to; ++i) {
            char next[16];
            std::snprintf(next, sizeof next, "%3d> ", i + 1);
            if (!step("line " + std::to_string(i) + "\r", next)) return false;
        }
        return true;
    }
    bool bye() { return leave() == exit_status::exited(0); }
};

TEST_F(editor_call, TheEdgesOfEntryAndTheMenu) {
    start("bob");
    // "/" as the first line opens the menu on an empty buffer, where S has nothing to save; Q
    // then leaves at once.
    ASSERT_TRUE(begin_post("Nothing"));
    ASSERT_TRUE(step("/\r", menu_prompt));
    ASSERT_TRUE(step("s\r", "Blank message.", menu_prompt));
    ASSERT_TRUE(step("q\r", command_prompt));

    // Three lines quit without a question.
    ASSERT_TRUE(begin_post("Three"));
    ASSERT_TRUE(type_lines(1, 3));
    ASSERT_TRUE(step("/q\r", "Entry aborted.", command_prompt));
    EXPECT_EQ(s_->output().find("Okay to quit, without saving?"), std::string::npos);

    // After four lines he is asked; a no goes on entering.
    ASSERT_TRUE(begin_post("Ranges"));
    ASSERT_TRUE(type_lines(1, 4));
    ASSERT_TRUE(step("/q\r", "Okay to quit, without saving? "));
    ASSERT_TRUE(step("n\r", "  5> "));
    ASSERT_TRUE(step("line 5\r", "  6> "));
    ASSERT_TRUE(step("/\r", menu_prompt));
    // D5 takes the last line; "D 2 3" two in the middle; D7 is out of range of what is left.
    ASSERT_TRUE(step("D5\r", menu_prompt));
    ASSERT_TRUE(step("D 2 3\r", menu_prompt));
    ASSERT_TRUE(step("D7\r", "Line out of range 1-2", menu_prompt));
    // L with the start above the end lists backwards.
    ASSERT_TRUE(step("L 2 1\r", "  2: line 4", "  1: line 1", menu_prompt));
    // bob may not post anonymously: the anonymous save asks, and a yes posts under his name.
    ASSERT_TRUE(step("S anon\r", "Can't save anonymous on general.. Continue? "));
    ASSERT_TRUE(step("y\r", "Message posted.", command_prompt));
    EXPECT_TRUE(bye());

    const std::string article = sys_.read("spool/general/7");
    EXPECT_NE(article.find("From: bob (bob)\n"), std::string::npos) << article;
    EXPECT_NE(article.find("\n\nline 1\nline 4\n"), std::string::npos) << article;
    EXPECT_FALSE(std::filesystem::exists(sys_.root() / "spool/general/8"));
}

TEST_F(editor_call, TheLineThatFillsTheBufferIsKept) {
    // buflines 6: the editor holds four lines.
    sys_.remove_keyword("buflines");
    sys_.add_static_line("buflines: 6");
    start("bob");
    ASSERT_TRUE(begin_post("Full"));
    ASSERT_TRUE(type_lines(1, 3));
    ASSERT_TRUE(step("line 4\r", "Too many lines.", menu_prompt));
    ASSERT_TRUE(step("L\r", "  4: line 4", menu_prompt));
    ASSERT_TRUE(step("S\r", "Message posted.", command_prompt));
    EXPECT_TRUE(bye());
    EXPECT_NE(sys_.read("spool/general/7").find("line 1\nline 2\nline 3\nline 4\n"),
              std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
