// The mailbox reader through the real program on the sample system: an empty mailbox, the
// letters seen and the new ones from call to call, delete marks, a move into a new folder, a
// folder that does not exist, and purging the whole mailbox; the folder files afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";

std::string le32(std::int32_t v) {
    std::string out(4, '\0');
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

std::string letter(int number, const std::string& from = "") {
    return "From: " + (from.empty() ? "sender" + std::to_string(number) + "@far.example" : from) +
           "\r\nSubject: Letter " + std::to_string(number) +
           "\r\nDate: Tue, 22 Dec 2026 10:00:00 GMT\r\n\r\nText " + std::to_string(number) + "\n";
}

class mail_reader_call : public ::testing::Test {
  protected:
    mail_reader_call() { sys_.add_account("reader"); }

    // The two files of a folder as another node leaves them: the data file a separator and
    // each letter followed by one, the index a 36-byte record (start, length, 28 zeros) each.
    void put_folder(const std::string& folder, const std::vector<int>& numbers,
                    const std::string& from = "") {
        std::string data = "\1\1\1\1", index;
        for (int number : numbers) {
            const std::string l = letter(number, from);
            index += le32(static_cast<std::int32_t>(data.size())) +
                     le32(static_cast<std::int32_t>(l.size())) + std::string(28, '\0');
            data += l + "\1\1\1\1";
        }
        fs::create_directories(sys_.root() / "user/reader");
        sys_.write("user/reader/" + folder + ".f", data);
        sys_.write("user/reader/" + folder + ".i", index);
    }
    // What a folder's data file should hold with these letters.
    static std::string folder_data(const std::vector<int>& numbers, const std::string& from = "") {
        std::string data = "\1\1\1\1";
        for (int number : numbers)
            data += letter(number, from) + "\1\1\1\1";
        return data;
    }

    void start() {
        s_ = std::make_unique<pty_session>(sys_.kestle({"local"}));
        ASSERT_TRUE(s_->wait_for_next(login_prompt));
        s_->send("reader\r");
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
    bool said(std::string_view text) const { return s_->output().find(text) != std::string::npos; }

    sample_system sys_;
    std::unique_ptr<pty_session> s_;
};

TEST_F(mail_reader_call, AnEmptyMailboxGoesToTheSendQuestion) {
    start();
    EXPECT_TRUE(said("No mail.")) << s_->report();
    // The send side asks; an empty answer ends it, and the call goes on.
    ASSERT_TRUE(step("mail\r", "No Mail.", "Send MAIL to: "));
    ASSERT_TRUE(step("\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    EXPECT_FALSE(fs::exists(sys_.root() / "user/reader/mailbox.i"));
}

TEST_F(mail_reader_call, LettersFromCallToCall) {
    // First call: three letters, all read, none deleted.
    put_folder("mailbox", {1, 2, 3});
    start();
    EXPECT_TRUE(said("3 mail messages. (3 new)")) << s_->report();
    ASSERT_TRUE(step("mail\r", "Letter 3", "Next/1 Mail> "));
    ASSERT_TRUE(step("\r", "Text 1", "Next/2 Mail> "));
    ASSERT_TRUE(step("3\r", "Text 3", "(DONE) Mail> "));
    ASSERT_TRUE(step("\r", "Purge all letters? "));
    ASSERT_TRUE(step("n\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));

    // Two more arrive between the calls: they are the new ones.
    put_folder("mailbox", {1, 2, 3, 4, 5});
    start();
    EXPECT_TRUE(said("5 mail messages. (2 new)")) << s_->report();
    ASSERT_TRUE(step("mail\r", "[ type LIST ALL to see all letters ]", "  4   22 Dec 26 - ( ",
                     "  5   22 Dec 26 - ( sender5@far.example  )  Letter 5", "Next/4 Mail> "));
    EXPECT_EQ(s_->output().find("Letter 3"), std::string::npos);
    ASSERT_TRUE(step("l all\r", "  1   22 Dec 26 - ( sender1@far.example  )  Letter 1",
                     "  5   22 Dec 26 - ( ", "Next/1 Mail> "));
    ASSERT_TRUE(step("d 2\r", "Message 2 marked for deletion."));
    ASSERT_TRUE(step("d 2\r", "Message 2 UN-deleted"));
    ASSERT_TRUE(step("d 2\r", "Message 2 marked for deletion."));
    ASSERT_TRUE(step("l 2\r", "  2   22 Dec 26 x ( sender2", "Next/2 Mail> "));
    // Letter 3 into a folder that does not exist yet.
    ASSERT_TRUE(step("3\r", "Text 3", "Mail> "));
    ASSERT_TRUE(step("m keep\r", "Message 3 moved to keep folder.", "Mail> "));
    // A folder without letters cannot be gone to.
    ASSERT_TRUE(step("g nothing\r", "Current folder is: mailbox", "keep        1          ",
                     "Enter folder name or RETURN to resume: "));
    ASSERT_TRUE(step("nothing\r", "Folder \"nothing\" does not exist.",
                     "Enter folder name or RETURN to resume: "));
    ASSERT_TRUE(step("\r", "Mail> "));
    ASSERT_TRUE(step("q\r", "[2 gone] [3 gone]", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    EXPECT_EQ(sys_.read("user/reader/mailbox.f"), folder_data({1, 4, 5}));
    EXPECT_EQ(fs::file_size(sys_.root() / "user/reader/mailbox.i"), 3u * 36u);
    EXPECT_EQ(sys_.read("user/reader/keep.f"), folder_data({3}));
    EXPECT_EQ(fs::file_size(sys_.root() / "user/reader/keep.i"), 36u);

    // Third call: the three left were seen when the mailbox was left.
    start();
    EXPECT_TRUE(said("3 mail messages.")) << s_->report();
    EXPECT_FALSE(said("3 mail messages. (")) << s_->report();
    EXPECT_EQ(bye(), exit_status::exited(0));
}

TEST_F(mail_reader_call, AReplyFromTheReaderReachesTheSender) {
    put_folder("mailbox", {1}, "bob");
    start();
    ASSERT_TRUE(step("mail\r", "Next/1 Mail> "));
    ASSERT_TRUE(step("1\r", "Text 1", "(DONE) Mail> "));
    ASSERT_TRUE(step("r\r", "To: bob", "Enter message, single / when done."));
    ASSERT_TRUE(step("Gladly.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "(DONE) Mail> "));
    ASSERT_TRUE(step("q\r", "Purge all letters? "));
    ASSERT_TRUE(step("n\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    const std::string box = sys_.read("user/bob/mailbox.f");
    EXPECT_NE(box.find("Subject: Re: Letter 1"), std::string::npos) << box;
    EXPECT_NE(box.find("\nGladly.\n"), std::string::npos) << box;
    EXPECT_EQ(sys_.read("user/reader/mailbox.f"), folder_data({1}, "bob"));
}

TEST_F(mail_reader_call, PurgingTheWholeMailboxAsksTwiceFromTenLetters) {
    std::vector<int> numbers;
    for (int i = 1; i <= 12; ++i)
        numbers.push_back(i);
    put_folder("mailbox", numbers);
    start();
    EXPECT_TRUE(said("12 mail messages. (12 new)")) << s_->report();
    ASSERT_TRUE(step("mail\r", " 12   22 Dec 26 - ( ", "Next/1 Mail> "));
    ASSERT_TRUE(step("q\r", "Purge all letters? "));
    ASSERT_TRUE(step("y\r", "Warning/CONFIRM, purge all 12? "));
    ASSERT_TRUE(step("y\r", "12 messages purged..", command_prompt));
    ASSERT_TRUE(step("mail\r", "No Mail.", "Send MAIL to: "));
    ASSERT_TRUE(step("\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(0));
    EXPECT_FALSE(fs::exists(sys_.root() / "user/reader/mailbox.i"));
    EXPECT_FALSE(fs::exists(sys_.root() / "user/reader/mailbox.f"));
}

}  // namespace
}  // namespace kestle::testing
