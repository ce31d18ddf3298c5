// Sending mail through the real program on the sample system: a caller's letter to another
// user, typed in the line editor, lands in that user's mailbox folder; feedback lands in the
// mailbox of "system".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";

class mail_call : public ::testing::Test {
  protected:
    mail_call() = default;
    void start(const std::string& name) {
        s_ = std::make_unique<pty_session>(sys_.kestle({"local"}));
        ASSERT_TRUE(s_->wait_for_next(login_prompt));
        s_->send(name + "\r");
        ASSERT_TRUE(s_->wait_for_next(command_prompt));
    }
    exit_status bye() {
        s_->send("bye\r");
        exit_status e = s_->wait_exit();
        s_.reset();
        return e;
    }
    template <class... T>
    bool step(std::string_view keys, T... texts) {
        s_->send(keys);
        return (s_->wait_for_next(texts) && ...);
    }
    bool has_folder(const std::string& user) {
        return std::filesystem::exists(sys_.root() / "user" / user / "mailbox.i") &&
               std::filesystem::exists(sys_.root() / "user" / user / "mailbox.f");
    }

    sample_system sys_;
    std::unique_ptr<pty_session> s_;
};

TEST_F(mail_call, ALetterTypedInTheLineEditorLandsInTheAddresseesMailbox) {
    sys_.add_account("walter");
    start("bob");
    ASSERT_TRUE(step("mail walter\r", "To: walter", "Enter message, single / when done.", "  1> "));
    ASSERT_TRUE(step("Meet me at the forum.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "Letter saved.", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    ASSERT_TRUE(has_folder("walter"));
    // One 36-byte record in the index, the letter in the data file.
    EXPECT_EQ(std::filesystem::file_size(sys_.root() / "user/walter/mailbox.i"), 36u);
    const std::string letter = sys_.read("user/walter/mailbox.f");
    EXPECT_NE(letter.find("To: walter\n"), std::string::npos) << letter;
    EXPECT_NE(letter.find("From: bob (bob)\n"), std::string::npos) << letter;
    EXPECT_NE(letter.find("\n\nMeet me at the forum.\n"), std::string::npos) << letter;
}

TEST_F(mail_call, FeedbackGoesToTheSystemAccount) {
    start("carol");
    ASSERT_TRUE(step("feedback -\r", "Enter message, single / when done.", "  1> "));
    ASSERT_TRUE(step("Nice board.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "Letter saved.", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    ASSERT_TRUE(has_folder("system"));
    EXPECT_NE(sys_.read("user/system/mailbox.f").find("\n\nNice board.\n"), std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
