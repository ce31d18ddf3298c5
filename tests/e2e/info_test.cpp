// The information commands through the real program: the user list paged, finger of an alias
// that names two users, the status screen cutting a long comment, and poof on the first and on
// the second call of a day.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

// Each test writes its accounts, settings and files into the sample system first, and only then
// calls start, which opens a local call on a pty and logs in by name. It then marks the length of
// the output, sends a command and judges only what came after the mark. The callers log and the
// password file are read once bye has ended the call and checked its exit status.
constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";

class info_call : public ::testing::Test {
  protected:
    // Replaces any earlier session, so a test can call a second time after bye on the same sample
    // system, as the poof test does.
    void start(const std::string& name) {
        s_ = std::make_unique<pty_session>(sys_.kestle({"local"}));
        ASSERT_TRUE(s_->wait_for(login_prompt));
        s_->send(name + "\r");
        ASSERT_TRUE(s_->wait_for(command_prompt));
    }
    pty_session& s() { return *s_; }
    // The output keeps every earlier prompt, so they are counted before the line is sent: with one
    // prompt on the screen after the login, this waits for the second. The reply is then complete.
    bool command(const std::string& line) {
        std::size_t prompts = s_->count(command_prompt);
        s_->send(line + "\r");
        return s_->wait_for_count(command_prompt, prompts + 1);
    }
    std::string since(std::size_t mark) const { return s_->output().substr(mark); }
    void bye() {
        s_->send("bye\r");
        EXPECT_EQ(s_->wait_exit(), exit_status::exited(0));
    }

    // Declared before the session, so it is destroyed after it: the program is let go before its
    // files are.
    sample_system sys_;
    std::unique_ptr<pty_session> s_;
};

TEST_F(info_call, users_pages_and_no_at_the_pager_ends_the_list) {
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "user%02d", i);
        sys_.add_account(name);
    }
    start("user01");
    std::size_t mark = s().output().size();
    s().send("users\r");
    ASSERT_TRUE(s().wait_for(" more "));
    ASSERT_TRUE(command("n"));
    std::string out = since(mark);
    EXPECT_NE(out.find("Userlist @ kestle.example, "), std::string::npos) << visible(out);
    EXPECT_NE(out.find("user01    | "), std::string::npos) << visible(out);
    EXPECT_EQ(out.find("user30"), std::string::npos) << visible(out);

    // The list once more by its short form; a space at the pager goes on, and user30 comes.
    mark = s().output().size();
    s().send("u\r");
    ASSERT_TRUE(s().wait_for_count(" more ", s().count(" more ") + 1));
    ASSERT_TRUE(command(" "));
    out = since(mark);
    EXPECT_NE(out.find("user30    | "), std::string::npos) << visible(out);
    bye();
}

TEST_F(info_call, finger_of_an_alias_of_two_users_shows_two_blocks) {
    // The test writes a plan for bea alone, so ann's block ends with her Mail line.
    sys_.add_account("ann", {"--identity", "Ann Archer"});
    sys_.add_account("bea", {"--identity", "Bea Baker"});
    sys_.write("kestle/system/aliases", "pair: ann bea\n");
    sys_.write("user/bea/plan", "Sailing round the world.\n");
    start("ann");
    std::size_t mark = s().output().size();
    ASSERT_TRUE(command("finger pair"));
    std::string out = since(mark);
    EXPECT_NE(out.find("    User: ann (Ann Archer)\r\n"), std::string::npos) << visible(out);
    // A blank line (the one before the plan) and one between the two blocks.
    EXPECT_NE(out.find("    Mail: 0\r\n\r\n\r\n    User: bea (Bea Baker)\r\n"), std::string::npos)
        << visible(out);
    EXPECT_NE(out.find("Sailing round the world."), std::string::npos) << visible(out);
    bye();
}

TEST_F(info_call, status_cuts_a_long_comment_to_64_and_says_so) {
    sys_.add_static_line("comment: Where from");
    sys_.add_static_line("ch_rank: 0");
    sys_.add_account("carl");
    start("carl");
    s().send("status\r");
    ASSERT_TRUE(s().wait_for("change Editor Comment "));
    s().send("c\r");
    ASSERT_TRUE(s().wait_for("...replacement? "));
    // Sixty q and ten digits show exactly where the cut falls: the first 64 characters end in 0123
    // and must be in the password file, the first 65 end in 01234 and must not.
    const std::string seventy = std::string(60, 'q') + "0123456789";
    s().send(seventy + "\r");
    ASSERT_TRUE(s().wait_for("Note: TRUNCATED"));
    ASSERT_TRUE(command(""));
    bye();
    const std::string password = sys_.read("kestle/admin/password");
    EXPECT_NE(password.find(seventy.substr(0, 64)), std::string::npos);
    EXPECT_EQ(password.find(seventy.substr(0, 65)), std::string::npos);
}

TEST_F(info_call, poof_is_refused_on_the_first_call_of_the_day_and_ends_the_second) {
    sys_.add_static_line("poof_ok: 0");
    sys_.add_account("pat");
    start("pat");
    std::size_t mark = s().output().size();
    ASSERT_TRUE(command("poof"));
    EXPECT_NE(since(mark).find("Unable to POOF: This is your first call today."), std::string::npos)
        << visible(since(mark));
    bye();
    // The first call must have left a line, or an unchanged count after the second would prove
    // nothing.
    const std::size_t lines = sys_.callers_log().size();
    ASSERT_GT(lines, 0u);

    start("pat");
    s().send("poof\r");
    EXPECT_EQ(s().wait_exit(), exit_status::exited(0));
    EXPECT_EQ(sys_.callers_log().size(), lines);  // no traces in the callers log
}

}  // namespace
}  // namespace kestle::testing
