// Posting through the real program on the sample system: a new caller's article in a board, read
// back and cancelled in the same call and marked in the callers log, and a post in a newsgroup
// that leaves the run's exit code at queued for the script around the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"

namespace kestle::testing {
namespace {

constexpr const char* command_prompt = "(?=help!) -> ";
constexpr int queued_code = 10;  // the sample's queued

class posting_call : public sample_call {
  protected:
    void start(const std::string& name, const program& p) { ASSERT_TRUE(log_in(name, p)); }
    void start(const std::string& name) { ASSERT_TRUE(log_in(name)); }
    exit_status bye() { return leave(); }
};

TEST_F(posting_call, ANewCallerPostsInABoardReadsItAndCancelsIt) {
    start("bob");
    ASSERT_TRUE(step("post\r", "Subject: "));
    ASSERT_TRUE(step("Greetings from bob\r", "Enter message, single / when done.", "  1> "));
    ASSERT_TRUE(step("My first words here.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "Message posted.", command_prompt));
    const std::string article = sys_.read("spool/general/7");
    EXPECT_NE(article.find("Subject: Greetings from bob\nFrom: bob (bob)\n"), std::string::npos)
        << article;
    EXPECT_NE(article.find("\n\nMy first words here.\n"), std::string::npos);

    // The reader shows it; its author may cancel it.
    ASSERT_TRUE(step("read\r", "begin reading at 1)"));
    ASSERT_TRUE(step("7\r", "Post: 7 of 7", "Greetings from bob", "My first words here."));
    ASSERT_TRUE(step("can\r", "Cancel 7 on general? "));
    ASSERT_TRUE(step("y\r", "uit: "));
    ASSERT_TRUE(step("q\r", command_prompt));
    EXPECT_FALSE(std::filesystem::exists(sys_.root() / "spool/general/7"));
    // The article of somebody else is not his to cancel.
    ASSERT_TRUE(step("read\r", "begin reading at 1)"));
    ASSERT_TRUE(step("1\r", "Post: 1 of 6"));
    ASSERT_TRUE(step("can\r", ", silly.."));
    ASSERT_TRUE(step("q\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    EXPECT_TRUE(std::filesystem::exists(sys_.root() / "spool/general/1"));

    // The callers log marks a call that posted.
    auto log = sys_.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bob <0+>"), std::string::npos) << log[0];
    EXPECT_NE(sys_.read("kestle/admin/events").find("Cancel 7 on general"), std::string::npos);
}

// The news transport refuses the article here (a news entry of the test's own that fails), so
// nothing is said to have gone out; the run still ends with queued, for the script around the
// program to run the transport after the call.
TEST_F(posting_call, APostInANewsgroupEndsTheRunWithTheQueuedCode) {
    sys_.write("kestle/extern/_system", "news /command=\"refuse-news %i\"\n");
    sys_.write("kestle/bin/refuse-news", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(sys_.root() / "kestle/bin/refuse-news",
                                 std::filesystem::perms::owner_all);
    sys_.add_account("poster", {"--level", "2"});
    start("poster");
    ASSERT_TRUE(step("linux\r", "Linux, the rest", command_prompt));
    ASSERT_TRUE(step("post\r", "Subject: "));
    ASSERT_TRUE(step("Serial consoles\r", "  1> "));
    ASSERT_TRUE(step("Are they still used?\r", "  2> "));
    ASSERT_TRUE(step("/s\r", command_prompt));
    EXPECT_EQ(s_->output().find("Message posted."), std::string::npos);
    EXPECT_EQ(bye(), exit_status::exited(queued_code));
    EXPECT_FALSE(std::filesystem::exists(sys_.root() / "user/poster/_article"));
    // A refused post is not counted.
    auto log = sys_.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("poster <2>"), std::string::npos) << log[0];
}

// The sample's limit for level 0: three posts a call.
TEST_F(posting_call, ANewCallerPostsThreeTimesACall) {
    start("carol");
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(step("post\r", "Subject: "));
        ASSERT_TRUE(step("Number " + std::to_string(i) + "\r", "  1> "));
        ASSERT_TRUE(step("text\r", "  2> "));
        ASSERT_TRUE(step("/s\r", "Message posted.", command_prompt));
    }
    ASSERT_TRUE(step("post\r", "You post too much, limit of 3.", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    for (int number : {7, 8, 9})
        EXPECT_TRUE(
            std::filesystem::exists(sys_.root() / "spool/general" / std::to_string(number)));
}

}  // namespace
}  // namespace kestle::testing
