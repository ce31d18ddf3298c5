// Sending mail through the real program on the sample system: a caller's letter to another
// user, typed in the line editor, lands in that user's mailbox folder; feedback lands in the
// mailbox of "system".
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

class mail_call : public sample_call {
  protected:
    mail_call() = default;
    void start(const std::string& name) { ASSERT_TRUE(log_in(name)); }
    exit_status bye() { return leave(); }
    bool has_folder(const std::string& user) {
        return std::filesystem::exists(sys_.root() / "user" / user / "mailbox.i") &&
               std::filesystem::exists(sys_.root() / "user" / user / "mailbox.f");
    }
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
