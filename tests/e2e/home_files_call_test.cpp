// The cookie jar, the plan and the home-directory commands through the real program: a caller
// adds a cookie and lists it, writes his plan with the line editor, and cannot type a file
// outside his home.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* prompt = "(?=help!) -> ";

class home_files_call : public ::testing::Test {
  protected:
    void start() {
        sys_.add_static_line("cookie_ok: 0");
        sys_.add_static_line("plan_ok: 0");
        sys_.write("kestle/system/cookies", "The sample's jar.|");
        s_ = std::make_unique<pty_session>(sys_.kestle({"local"}));
        ASSERT_TRUE(s_->wait_for(login_prompt));
        s_->send("bob\r");
        ASSERT_TRUE(s_->wait_for(prompt));
    }
    // Types the line and waits for the text to come once more.
    bool type_until(const std::string& line, std::string_view text) {
        std::size_t seen = s_->count(text);
        s_->send(line + "\r");
        return s_->wait_for_count(text, seen + 1);
    }
    bool command(const std::string& line) { return type_until(line, prompt); }

    sample_system sys_;
    std::unique_ptr<pty_session> s_;
};

TEST_F(home_files_call, ACookieIsAddedAndListedAndThePlanWritten) {
    start();
    ASSERT_TRUE(type_until("cookie add", "Enter cookie, but no bufu.\r\n: "));
    ASSERT_TRUE(command("Twelve drummers drumming"));
    std::size_t mark = s_->output().size();
    ASSERT_TRUE(command("cookie 1"));
    EXPECT_NE(s_->output().find("Twelve drummers drumming\r\n            [", mark),
              std::string::npos)
        << s_->output().substr(mark);

    ASSERT_TRUE(type_until("plan", "Create plan? "));
    ASSERT_TRUE(type_until("y", "Edit> "));
    ASSERT_TRUE(type_until("A", "> "));
    ASSERT_TRUE(type_until("Learning to juggle.", "> "));
    ASSERT_TRUE(command("/s"));

    mark = s_->output().size();
    ASSERT_TRUE(command("type ../../static"));
    EXPECT_NE(s_->output().find("Illegal filename.", mark), std::string::npos);
    s_->send("bye\r");
    EXPECT_EQ(s_->wait_exit(), exit_status::exited(0));

    const std::string jar = sys_.read("kestle/system/cookies");
    EXPECT_EQ(jar.rfind("The sample's jar.|\nTwelve drummers drumming\n            [", 0), 0u)
        << jar;
    EXPECT_EQ(jar.back(), '|');
    EXPECT_EQ(sys_.read("user/bob/plan"), "Learning to juggle.\n");
}

}  // namespace
}  // namespace kestle::testing
