// The mailbox reader: the mail announcement, where the listing starts and how its lines look,
// the commands on letters (next, numbers, back, delete marks, move, go to a folder), leaving
// with its purge questions and the count of letters seen, mail that arrives during the read,
// the folder names refused, and sysmail.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/pass.h"
#include "mail/context.h"
#include "mail/mailbox.h"
#include "messages/folder.h"
#include "messages_fixture.h"
#include "shell/commands.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

std::string le32(std::int32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

std::int32_t read_le32(std::string_view b) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// A letter as a folder keeps it.
std::string letter(int number, const std::string& from = "bob@far.example") {
    return "From: " + from + "\r\nSubject: Letter " + std::to_string(number) +
           "\r\nDate: Tue, 22 Dec 2026 10:00:00 GMT\r\n\r\nBody of letter " +
           std::to_string(number) + "\n";
}

class mailbox_test : public messages_fixture {
  protected:
    mailbox_test() {
        t.log_in("alice");
        n().up.save_user = [this](users::user_record& r) {
            saved_last_mail.push_back(r.last_mail);
        };
    }

    users::user_record& me() { return *n().call.current_user; }

    // An account database with these users in it.
    void accounts_with(const std::vector<std::string>& names) {
        write_file(t.root() / "kestle/admin/password", std::string(users::record_size, '\0'));
        write_file(t.root() / "kestle/admin/index", std::string(accounts::node_size, '\0'));
        for (const std::string& name : names) {
            users::user_record r;
            r.name = name;
            r.identity = name;
            ASSERT_GT(accounts::createpw(n(), r), 0) << name;
        }
    }

    fs::path folder_path(const std::string& owner, const std::string& folder, const char* ext) {
        return t.root() / "user" / owner / (folder + ext);
    }

    // Writes a folder's two files as another program would: the data file is a separator,
    // then each letter followed by one; the index one record per letter.
    void put_folder(const std::string& owner, const std::string& folder,
                    const std::vector<std::string>& letters) {
        fs::create_directories(t.root() / "user" / owner);
        std::string data = "\1\1\1\1", index;
        for (const std::string& l : letters) {
            index += le32(static_cast<std::int32_t>(data.size())) +
                     le32(static_cast<std::int32_t>(l.size())) + std::string(28, '\0');
            data += l + "\1\1\1\1";
        }
        write_file(folder_path(owner, folder, ".f"), data);
        write_file(folder_path(owner, folder, ".i"), index);
    }
    void put_letters(const std::string& owner, const std::string& folder, int count) {
        std::vector<std::string> letters;
        for (int i = 1; i <= count; ++i)
            letters.push_back(letter(i));
        put_folder(owner, folder, letters);
    }

    // The letters of a folder, read back through its index.
    std::vector<std::string> letters_of(const std::string& owner, const std::string& folder) {
        std::vector<std::string> out;
        if (!fs::exists(folder_path(owner, folder, ".i"))) return out;
        std::string index = read_file(folder_path(owner, folder, ".i"));
        std::string data = read_file(folder_path(owner, folder, ".f"));
        for (std::size_t at = 0; at + 36 <= index.size(); at += 36) {
            std::int32_t start = read_le32(std::string_view(index).substr(at, 4));
            std::int32_t length = read_le32(std::string_view(index).substr(at + 4, 4));
            out.push_back(
                data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
        }
        return out;
    }

    // A letter delivered by another node while the reader runs.
    void deliver_from_elsewhere(const std::string& owner, int number) {
        std::string source = put("incoming", letter(number));
        messages::folder f;
        messages::open_folder(n(), owner, "mailbox", f);
        ASSERT_EQ(
            messages::append_message(
                n(), f, messages::text_ref{1, source, 0, static_cast<long>(letter(number).size())},
                0),
            0);
        messages::close_folder(n(), f);
    }

    // Types the keys and runs the command line; what the caller saw.
    std::string run(std::string_view line, std::string_view typed) {
        keys(typed);
        forget_shown();
        auto ending = ending_of([&] { shell::dispatch_line(n(), line); });
        EXPECT_FALSE(ending.has_value()) << "the call ended: " << (ending ? ending->reason : "");
        EXPECT_TRUE(t.console().keys.empty()) << "keys were left over";
        return shown();
    }

    static bool has(const std::string& said, std::string_view part) {
        return said.find(part) != std::string::npos;
    }

    std::vector<int> saved_last_mail;
};

const std::string line_1 = "  1   22 Dec 26 - ( bob@far.example      )  Letter 1\n";

TEST_F(mailbox_test, TheAnnouncementCountsTheLettersAndTheNewOnes) {
    struct row {
        int letters;
        int last_mail;
        std::string said;
    };
    const row rows[] = {
        {0, 0, "\nNo mail.\n"},
        {1, 0, "\n1 mail message. (1 new)\n"},
        {1, 1, "\n1 mail message.\n"},
        {4, 4, "\n4 mail messages.\n"},
        {5, 2, "\n5 mail messages. (3 new)\n"},
    };
    for (const row& r : rows) {
        if (r.letters) put_letters("alice", "mailbox", r.letters);
        me().last_mail = static_cast<std::uint16_t>(r.last_mail);
        forget_shown();
        mail::announce_mail(n(), "alice");
        EXPECT_EQ(shown(), r.said) << r.letters << " letters, " << r.last_mail << " seen";
    }
    // Somebody else's new letters are not counted as new.
    put_letters("bob", "mailbox", 3);
    forget_shown();
    mail::announce_mail(n(), "bob");
    EXPECT_EQ(shown(), "\n3 mail messages.\n");
}

TEST_F(mailbox_test, AnEmptyMailboxGoesToTheSendQuestion) {
    std::string said = run("mail", "");
    // The send side's loop follows at once (a stand-in on this branch says so).
    EXPECT_EQ(said.substr(0, 10), "\nNo Mail.\n");
    EXPECT_EQ(said.size() > 10, true);
    EXPECT_FALSE(has(said, "Mail> "));
}

TEST_F(mailbox_test, TheListingStartsAtTheNewLettersWithAHintToListAll) {
    put_letters("alice", "mailbox", 40);
    me().last_mail = 38;
    std::string said = run("mail", "q\rn\r");
    EXPECT_TRUE(has(said, "\n[ type LIST ALL to see all letters ]\n\n 39   22 Dec 26 - ( "));
    EXPECT_TRUE(
        has(said, " 40   22 Dec 26 - ( bob@far.example      )  Letter 40\n\nNext/39 Mail> "))
        << said;
    EXPECT_FALSE(has(said, " 38   "));
    // Letters 1 to 38 were seen; leaving without a deletion counts all 40 as seen.
    EXPECT_EQ(saved_last_mail, std::vector<int>{40});
}

TEST_F(mailbox_test, WithNothingNewTheLastFifteenAreListed) {
    put_letters("alice", "mailbox", 40);
    me().last_mail = 40;
    std::string said = run("mail", "l all\rq\rn\r");
    const std::string head = "\n[ No new mail - Last 15 letters shown ]\n\n 26   ";
    ASSERT_TRUE(has(said, head)) << said;
    const std::string first_list = said.substr(0, said.find("Next/"));
    EXPECT_FALSE(has(first_list, " 25   "));
    EXPECT_TRUE(has(first_list, " 40   "));
    EXPECT_TRUE(has(said, "Next/26 Mail> "));
    // "L ALL" lists from the first letter.
    const std::string second = said.substr(said.find("Next/26 Mail> l all\n"));
    EXPECT_TRUE(has(second, "\n\n" + line_1)) << second;
    EXPECT_TRUE(has(second, "Next/1 Mail> "));

    // A single letter is "the last letter".
    put_letters("alice", "mailbox", 1);
    me().last_mail = 1;
    said = run("mail", "q\rn\r");
    EXPECT_TRUE(has(said, "\n[ No new mail - Last letter shown ]\n\n" + line_1)) << said;
}

TEST_F(mailbox_test, AnotherFolderAndAnotherOwnerListTheLastFifteen) {
    put_letters("alice", "mailbox", 1);
    put_letters("alice", "work", 20);
    std::string said = run("mail", "g work\rn\rq\rn\r");
    EXPECT_TRUE(has(said, "[ Folder work contains 20 letters ]\n\n  6   ")) << said;
    // Leaving a folder other than the mailbox leaves the count of seen letters alone.
    EXPECT_EQ(saved_last_mail, std::vector<int>{1});

    put_letters("system", "mailbox", 17);
    n().call.privilege = 9;
    said = run("sysmail", "q\r");
    EXPECT_TRUE(has(said, "\n[ Mail for <system@testnode> ]\n\n  3   ")) << said;
    // Nobody but the owner is asked to purge.
    EXPECT_FALSE(has(said, "Purge all letters? "));
    EXPECT_EQ(letters_of("system", "mailbox").size(), 17u);
}

TEST_F(mailbox_test, TheLinesWithFromAndSubjectOrWithOneHeader) {
    put_folder(
        "alice", "mailbox",
        {letter(1), "From: carol@x\r\nSubject: \x1b[2Jhi\r\nDate: 3 Jan 2027 09:00\r\n\r\nb\n"});
    std::string said = run("mail", "l 2 Date\rl from:\rq\rn\r");
    // A stranger's Subject cannot steer the terminal: its control bytes are left out.
    const std::string line_2 = "  2    3 Jan 27 - ( carol@x              )  [2Jhi\n";
    EXPECT_TRUE(has(said, "\n" + line_1 + line_2 + "\nNext/1 Mail> ")) << said;
    // A header named after the number is the column.
    EXPECT_TRUE(has(said, "l 2 Date\n\n  2    3 Jan 27 - 3 Jan 2027 09:00\n\nNext/2")) << said;
    // What follows the name's colon is not part of it.
    EXPECT_TRUE(
        has(said, "l from:\n\n  1   22 Dec 26 - bob@far.example\n  2    3 Jan 27 - carol@x\n"))
        << said;

    // The listmail setting gives the column when the caller names none (or none that exists).
    n().cfg.listmail = "Subject";
    me().last_mail = 0;
    said = run("mail", "l 1 Nonsense\rq\rn\r");
    EXPECT_TRUE(has(said, "\n  1   22 Dec 26 - Letter 1\n  2    3 Jan 27 - [2Jhi\n\nNext/1"))
        << said;
    EXPECT_TRUE(has(said, "l 1 Nonsense\n\n  1   22 Dec 26 - Letter 1\n")) << said;
}

TEST_F(mailbox_test, EnterReadsOnAndLeavesAtTheLastLetter) {
    put_letters("alice", "mailbox", 2);
    std::string said = run("mail", "\r\r\rn\r");
    EXPECT_TRUE(has(said, "Next/1 Mail> \n\nFrom: bob@far.example\nSubject: Letter 1")) << said;
    EXPECT_TRUE(has(said, "Body of letter 2\n\n(DONE) Mail> \nPurge all letters? n\n")) << said;
    EXPECT_EQ(letters_of("alice", "mailbox").size(), 2u);
    EXPECT_EQ(saved_last_mail, std::vector<int>{2});
}

TEST_F(mailbox_test, PurgeAllAsksAgainFromTenLetters) {
    struct row {
        int letters;
        std::string typed;  // after the Q
        bool confirmed;     // the second question was asked
        std::size_t left;
    };
    const row rows[] = {
        {9, "y\r", false, 0},
        {10, "y\ry\r", true, 0},
        {10, "y\rn\r", true, 10},
        {12, "n\r", false, 12},
    };
    for (const row& r : rows) {
        put_letters("alice", "mailbox", r.letters);
        saved_last_mail.clear();
        std::string said = run("mail", "q\r" + r.typed);
        const std::string confirm =
            "Warning/CONFIRM, purge all " + std::to_string(r.letters) + "? ";
        EXPECT_EQ(has(said, confirm), r.confirmed) << r.letters << ": " << said;
        EXPECT_EQ(letters_of("alice", "mailbox").size(), r.left) << r.letters;
        EXPECT_EQ(saved_last_mail, std::vector<int>{static_cast<int>(r.left)});
        if (r.left == 0) {
            EXPECT_TRUE(has(said, std::to_string(r.letters) + " messages purged..\n"));
            EXPECT_FALSE(fs::exists(folder_path("alice", "mailbox", ".i")));
        }
    }
}

TEST_F(mailbox_test, DFlipsTheMarkAndLeavingPurgesOnlyTheMarked) {
    put_letters("alice", "mailbox", 4);
    std::string said = run("mail", "d\r2\rd\rd 2\rd 3\rd 2\rd 9\rd 0\rq\r");
    EXPECT_TRUE(has(said, "Next/1 Mail> d\n\nNo Message.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> d\nMessage 2 marked for deletion.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> d 2\nMessage 2 UN-deleted\n")) << said;
    EXPECT_TRUE(has(said, "Mail> d 3\nMessage 3 marked for deletion.\n"));
    EXPECT_TRUE(has(said, "Mail> d 2\nMessage 2 marked for deletion.\n"));
    // Numbers outside the folder are ignored.
    EXPECT_TRUE(has(said, "Mail> d 9\n\nNext/3 Mail> d 0\n\nNext/3 Mail> q\n")) << said;
    // Something was deleted: no purge-all question.
    EXPECT_FALSE(has(said, "Purge all letters? "));
    EXPECT_TRUE(has(said, "[2 gone] [3 gone] \n")) << said;
    EXPECT_EQ(letters_of("alice", "mailbox"), (std::vector<std::string>{letter(1), letter(4)}));
    EXPECT_EQ(saved_last_mail, std::vector<int>{2});
}

TEST_F(mailbox_test, MoveCreatesTheFolderAndMarksTheLetter) {
    put_letters("alice", "mailbox", 3);
    std::string said = run("mail", "m work\r2\rM Work\r3\rm\rwork\rq\r");
    // Without a letter shown there is nothing to move.
    EXPECT_TRUE(has(said, "Mail> m work\n\nNo Message.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> M Work\nMessage 2 moved to work folder.\n")) << said;
    // Without a name: the folder list and the question.
    EXPECT_TRUE(has(said, "Mail> m\n\nCurrent folder is: mailbox\n\nFolder      Letters    Bytes"))
        << said;
    EXPECT_TRUE(
        has(said, "\nEnter folder to MOVE message to: work\nMessage 3 moved to work folder.\n"));
    EXPECT_EQ(letters_of("alice", "mailbox"), std::vector<std::string>{letter(1)});
    EXPECT_EQ(letters_of("alice", "work"), (std::vector<std::string>{letter(2), letter(3)}));
    EXPECT_FALSE(fs::exists(folder_path("alice", "Work", ".i")));
}

TEST_F(mailbox_test, MovingIntoAFolderWhoseIndexLostRecordsKeepsItsLetters) {
    struct row {
        const char* what;
        std::size_t index_kept;  // bytes of the folder's index left
        std::size_t indexed;     // whole records among them
    };
    const row rows[] = {
        {"an index of 35 bytes", 35, 0},
        {"an index cut inside its second record", 36 + 10, 1},
    };
    for (const row& r : rows) {
        put_letters("alice", "mailbox", 1);
        put_folder("alice", "work", {letter(7, "old@x"), letter(8, "old@x"), letter(9, "old@x")});
        const std::string index = read_file(folder_path("alice", "work", ".i"));
        write_file(folder_path("alice", "work", ".i"), index.substr(0, r.index_kept));
        std::string said = run("mail", "1\rm work\rq\r");
        EXPECT_TRUE(has(said, "Message 1 moved to work folder.\n")) << r.what << ": " << said;
        // The letters the index no longer names are still in the data file, whole.
        const std::string data = read_file(folder_path("alice", "work", ".f"));
        for (int i : {7, 8, 9})
            EXPECT_TRUE(has(data, letter(i, "old@x"))) << r.what << ": letter " << i;
        std::vector<std::string> indexed = letters_of("alice", "work");
        ASSERT_EQ(indexed.size(), r.indexed + 1) << r.what;
        EXPECT_EQ(indexed.back(), letter(1)) << r.what;
        if (r.indexed) {
            EXPECT_EQ(indexed[0], letter(7, "old@x")) << r.what;
        }
    }
}

TEST_F(mailbox_test, APurgeByAnotherNodeWhileTheCallerTypesIsToldAndNothingActsOnOldNumbers) {
    put_letters("alice", "mailbox", 4);
    bool purged = false;
    t.console().before_key = [&](int) {
        if (!purged && has(shown(), "Message 4 marked for deletion.\n\nNext/4 Mail> ")) {
            purged = true;
            // Letters 1 and 2 are taken out on another node: 3 and 4 become 1 and 2.
            messages::folder f;
            messages::open_folder(n(), "alice", "mailbox", f);
            messages::mark_range(f, 1, 1, 2);
            messages::close_folder(n(), f);
        }
    };
    std::string said = run("mail", "3\rd 4\rm work\rd 2\rq\r");
    ASSERT_TRUE(purged) << said;
    // The move named letter 3 of the old numbers: it is not carried out, the caller is told and
    // sees the letters as they are numbered now.
    EXPECT_TRUE(has(said, "m work\n\nThe folder was changed by another node")) << said;
    EXPECT_TRUE(has(said, "  2   22 Dec 26 - ( bob@far.example      )  Letter 4\n")) << said;
    EXPECT_FALSE(has(said, "moved")) << said;
    EXPECT_FALSE(fs::exists(folder_path("alice", "work", ".i")));
    // The mark made on the old number 4 is gone; the one made on the new number 2 counts.
    EXPECT_TRUE(has(said, "Mail> d 2\nMessage 2 marked for deletion.\n")) << said;
    EXPECT_EQ(letters_of("alice", "mailbox"), std::vector<std::string>{letter(3)});
    EXPECT_EQ(saved_last_mail, std::vector<int>{1});
}

TEST_F(mailbox_test, APurgeThatFailsIsToldAndTheLettersStayUnseenCountsRight) {
    put_letters("alice", "mailbox", 3);
    // The purge cannot write the new data file beside the old one.
    fs::create_directories(t.root() / "user/alice/mailbox.f.new");
    std::string said = run("mail", "d 2\rq\r");
    const std::string leaving = said.substr(said.find("Mail> q\n"));
    EXPECT_TRUE(has(leaving, "\nThe letters marked for deletion could not be deleted.\n")) << said;
    EXPECT_FALSE(has(said, "gone"));
    EXPECT_EQ(letters_of("alice", "mailbox").size(), 3u);
    // All three are still there and were seen: none is new at the next call.
    EXPECT_EQ(saved_last_mail, std::vector<int>{3});
}

TEST_F(mailbox_test, IllegalFolderNamesAreRefusedAndMakeNoFile) {
    put_letters("alice", "mailbox", 1);
    struct row {
        std::string name;
        std::string said;
    };
    const row rows[] = {
        {"x", "Illegal folder name.\n"},
        {"a.b", "Illegal folder name.\n"},
        {"..", "Illegal folder name.\n"},
        {"a/b", "Illegal folder name.\n"},
        {"a\\b", "Illegal folder name.\n"},
        {"a*b", "Illegal folder name.\n"},
        {"a@b", "Illegal folder name.\n"},
        {"ninechars", "Illegal folder name.\n"},
        {"a~b", "Illegal character in filename.\n"},
    };
    for (const row& r : rows) {
        std::string said = run("mail", "1\rm " + r.name + "\rq\rn\r");
        EXPECT_TRUE(has(said, "Mail> m " + r.name + "\n" + r.said)) << r.name << ": " << said;
        EXPECT_FALSE(has(said, "moved")) << r.name;
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(t.root() / "user")) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 3) << r.name;  // alice/, mailbox.i, mailbox.f
        EXPECT_EQ(letters_of("alice", "mailbox").size(), 1u) << r.name;
    }
}

TEST_F(mailbox_test, GoChoosesAFolderWithLettersOnly) {
    put_letters("alice", "mailbox", 2);
    put_folder("alice", "empty", {});
    put_letters("alice", "work", 1);
    std::string said = run("mail", "g empty\rempty\r?\rnothing\r\rg\rwork\rn\rq\rn\r");
    EXPECT_TRUE(has(said, "Mail> g empty\n\nCurrent folder is: mailbox\n\n")) << said;
    EXPECT_TRUE(has(
        said, "\nEnter folder name or RETURN to resume: empty\nFolder \"empty\" does not exist.\n"))
        << said;
    EXPECT_TRUE(has(said, "resume: ?\n\nCurrent folder is: mailbox\n\n"));
    EXPECT_TRUE(has(said, "resume: nothing\nFolder \"nothing\" does not exist.\n"));
    // Return goes back to the reader, in the mailbox still.
    EXPECT_TRUE(has(said, "resume: \n\nNext/1 Mail> g\n"));
    // The list: every folder, its letters and the size of its data file.
    EXPECT_TRUE(has(said, "empty       0          4          ")) << said;
    EXPECT_TRUE(has(said, "mailbox     2          ")) << said;
    // work chosen: the mailbox is left first (and asked about), then work is read.
    EXPECT_TRUE(has(said, "resume: work\nPurge all letters? n\n")) << said;
    EXPECT_TRUE(has(said, "[ Folder work contains 1 letters ]\n\n")) << said;
    EXPECT_EQ(n().mail.current_folder, "work");
    // A new mail command starts in the mailbox again.
    said = run("mail", "q\rn\r");
    EXPECT_TRUE(has(said, "[ No new mail - Last 2 letters shown ]"));
}

TEST_F(mailbox_test, MailStarChoosesTheFolderToRead) {
    put_letters("alice", "mailbox", 1);
    put_letters("alice", "work", 3);
    std::string said = run("mail *", "work\rq\rn\r");
    EXPECT_TRUE(has(said, "\nCurrent folder is: mailbox\n\nFolder      Letters")) << said;
    EXPECT_TRUE(has(said, "resume: work\n\n[ Folder work contains 3 letters ]\n\n  1   ")) << said;
    // An empty answer reads nothing.
    said = run("m *", "\r");
    EXPECT_FALSE(has(said, "Mail> ")) << said;
}

TEST_F(mailbox_test, GoNeverReadsAFolderOutsideTheOwnersDirectory) {
    put_letters("alice", "mailbox", 1);
    // A folder with letters one directory up, and one of another user.
    put_letters(".", "x", 2);
    put_letters("bob", "mailbox", 2);
    for (const char* name : {"../x", "..\\x", "../bob/m", "a\x01b", "*"})
        EXPECT_FALSE(mail::folder_exists(n(), "alice", name)) << name;
    std::string said = run("mail", "g ../x\r../x\r\rq\rn\r");
    EXPECT_TRUE(has(said, "resume: ../x\nFolder \"../x\" does not exist.\n")) << said;
    EXPECT_EQ(n().mail.current_folder, "mailbox");
}

TEST_F(mailbox_test, TheFolderListOfAFolderWithoutItsDataFile) {
    put_letters("alice", "mailbox", 1);
    put_letters("alice", "lost", 2);
    fs::remove(folder_path("alice", "lost", ".f"));
    forget_shown();
    mail::list_folders(n(), "alice");
    // Its letters as the index counts them, no bytes and no time.
    EXPECT_TRUE(has(shown(), "\nlost        2          0          \n")) << shown();
    EXPECT_TRUE(has(shown(), "mailbox     1          ")) << shown();
}

TEST_F(mailbox_test, NumbersBackAndTheRange) {
    put_letters("alice", "mailbox", 3);
    std::string said = run("mail", "b\r#\r2\r#\rb\rb\r9\r0\rz\rq\rn\r");
    EXPECT_TRUE(has(said, "Next/1 Mail> b\n\nAt start.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> #\nMail ranges 1-3.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> #\nMail ranges 1-3, currently on # 2.\n")) << said;
    EXPECT_TRUE(has(said, "Next/3 Mail> b\n\nFrom: bob@far.example\nSubject: Letter 1")) << said;
    EXPECT_TRUE(has(said, "Next/2 Mail> b\n\nAt start.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> 9\n\nMessage out of range.\n"));
    EXPECT_TRUE(has(said, "Mail> 0\n\nType ? for help.\n"));
    EXPECT_TRUE(has(said, "Mail> z\n\nType ? for help.\n"));
}

TEST_F(mailbox_test, MailThatArrivesDuringTheReadIsNoticedAtTheEnd) {
    put_letters("alice", "mailbox", 2);
    bool delivered = false;
    t.console().before_key = [&](int) {
        if (!delivered && has(shown(), "Next/2 Mail> ")) {
            delivered = true;
            deliver_from_elsewhere("alice", 3);
        }
    };
    std::string said = run("mail", "\r\r\r\rn\r");
    EXPECT_TRUE(
        has(said, "Body of letter 2\n\nNew MAIL has arrived, 3 now in box..\n\nNext/3 Mail> "))
        << said;
    EXPECT_TRUE(has(said, "Body of letter 3\n\n(DONE) Mail> \nPurge all letters? n\n")) << said;
    EXPECT_EQ(saved_last_mail, std::vector<int>{3});
}

TEST_F(mailbox_test, PurgeAllKeepsLettersThatArrivedSinceTheLastCount) {
    // The sysop reads the system's mailbox as its owner.
    n().call.current_user->name = "system";
    n().call.privilege = 9;
    put_letters("system", "mailbox", 10);
    bool delivered = false;
    t.console().before_key = [&](int) {
        if (!delivered && has(shown(), "Purge all letters? ")) {
            delivered = true;
            deliver_from_elsewhere("system", 11);
        }
    };
    std::string said = run("sysmail", "q\ry\ry\r");
    EXPECT_TRUE(has(said, "Warning/CONFIRM, purge all 10? y\n")) << said;
    EXPECT_EQ(letters_of("system", "mailbox"), std::vector<std::string>{letter(11)});
    // The letter that came in is new when the mailbox is read next.
    EXPECT_EQ(saved_last_mail, std::vector<int>{0});
}

TEST_F(mailbox_test, LettersArrivingDuringTheReadCanBeMarkedUpToTheSpareMarks) {
    put_letters("alice", "mailbox", 1);
    bool delivered = false;
    t.console().before_key = [&](int) {
        if (!delivered && has(shown(), "Next/1 Mail> ")) {
            delivered = true;
            for (int i = 2; i <= 1 + messages::spare_marks + 2; ++i)
                deliver_from_elsewhere("alice", i);
        }
    };
    // 1 + 50 letters can carry marks; the 52nd and 53rd cannot.
    std::string said = run("mail", "1\rd 51\rd 52\rq\r");
    EXPECT_TRUE(has(said, "New MAIL has arrived, 53 now in box..\n")) << said;
    EXPECT_TRUE(has(said, "Mail> d 51\nMessage 51 marked for deletion.\n")) << said;
    EXPECT_TRUE(has(said, "Mail> d 52\n\nNext/2 Mail> q\n")) << said;
    std::vector<std::string> left = letters_of("alice", "mailbox");
    ASSERT_EQ(left.size(), 52u);
    EXPECT_EQ(left[49], letter(50));
    EXPECT_EQ(left[50], letter(52));
    EXPECT_EQ(saved_last_mail, std::vector<int>{52});
}

TEST_F(mailbox_test, VShowsAllHeadersAndVaOpensTheSendersAccountForTheSysop) {
    accounts_with({"carol"});
    lists({"Date"});
    put_folder("alice", "mailbox", {letter(1, "carol")});

    // Anybody else's VA is a V: the letter again with every header.
    std::string said = run("mail", "1\rva\rq\rn\r");
    const std::string again = said.substr(said.find("Mail> va\n"));
    EXPECT_TRUE(has(again, "Date: Tue, 22 Dec 2026")) << said;
    EXPECT_FALSE(has(said.substr(0, said.find("Mail> va\n")), "Date: Tue")) << said;
    EXPECT_FALSE(has(said, "Edit Profile"));

    n().call.privilege = 9;
    me().last_mail = 0;
    keys("1\rva\r");
    forget_shown();
    // The call ends at the editor's first question, when the keys run out.
    ending_of([&] { shell::dispatch_line(n(), "mail"); });
    EXPECT_TRUE(has(shown(), "Mail> va\n") && has(shown(), "Edit Profile (carol)")) << shown();
}

TEST_F(mailbox_test, SysmailIsForTheSysopOnly) {
    put_letters("system", "mailbox", 2);
    std::string said = run("sysmail", "");
    EXPECT_EQ(said, "");
    n().call.privilege = 9;
    said = run("sysmail", "q\r");
    EXPECT_TRUE(has(said, "[ Mail for <system@testnode> ]")) << said;
}

TEST_F(mailbox_test, RepliesForwardsAndWritesActOnTheLetterShownAndTheReaderGoesOn) {
    accounts_with({"bob", "carol"});
    n().cfg.mail_ok = 0;
    put_folder("alice", "mailbox",
               {"From: bob\r\nSubject: Lunch\r\nMessage-ID: <lunch.1@testnode>\r\nDate: Tue, 22 "
                "Dec 2026 10:00:00 GMT\r\n\r\nAt noon?\n"});
    std::string said = run("mail",
                           "r\r1\r"
                           "r\rYes.\r/s\r"  // a reply, written in the editor
                           "f\rs\r"         // the letter quoted, saved as it is
                           "for carol\r"    // forwarded whole
                           "w saved\r"      // written to a file at home
                           "s\r\rma\r\r"    // new letters: nobody to send to
                           "q\rn\r");
    // Without a letter shown, a reply has nothing to answer.
    EXPECT_TRUE(has(said, "Next/1 Mail> r\n\nNo Message.\n")) << said;
    // Each command comes back to the reader's prompt.
    for (const char* typed : {"r", "f", "for carol", "w saved", "s", "ma", "q"})
        EXPECT_TRUE(has(said, std::string("(DONE) Mail> ") + typed + "\n")) << typed << said;
    EXPECT_TRUE(has(said, "(DONE) Mail> q\nPurge all letters? n\n")) << said;

    const std::vector<std::string> to_bob = letters_of("bob", "mailbox");
    ASSERT_EQ(to_bob.size(), 2u) << said;
    EXPECT_TRUE(has(to_bob[0], "Subject: Re: Lunch\n") && has(to_bob[0], "\n\nYes.\n"))
        << to_bob[0];
    EXPECT_TRUE(has(to_bob[0], "In-Reply-To: <lunch.1@testnode>\n")) << to_bob[0];
    EXPECT_TRUE(has(to_bob[1], "> At noon?\n")) << to_bob[1];
    const std::vector<std::string> to_carol = letters_of("carol", "mailbox");
    ASSERT_EQ(to_carol.size(), 1u);
    // Its own header lines are part of the body.
    EXPECT_TRUE(has(to_carol[0], "\n\nFrom: bob\r\nSubject: Lunch\r\n")) << to_carol[0];
    EXPECT_TRUE(has(to_carol[0], "GMT\r\n\r\nAt noon?\n")) << to_carol[0];
    EXPECT_TRUE(has(read_file(t.root() / "user/alice/saved"), "Subject: Lunch\nMessage-ID:"));
    // The letter answered stays where it was.
    EXPECT_EQ(letters_of("alice", "mailbox").size(), 1u);
}

TEST_F(mailbox_test, DownloadWritesTheLetterAsksAndRemovesTheFile) {
    put_letters("alice", "mailbox", 2);
    bool seen = false;
    t.console().before_key = [&](int) {
        if (!seen && has(shown(), "Download #2 via X protocol? ")) {
            seen = true;
            // Written as text: the line ends of the header lines become plain line feeds.
            std::string text = letter(2);
            std::erase(text, '\r');
            EXPECT_EQ(read_file(t.root() / "user/alice/alice.2"), text);
        }
    };
    std::string said = run("mail", "2\rdo\ry\rq\rn\r");
    EXPECT_TRUE(seen) << said;
    EXPECT_FALSE(fs::exists(t.root() / "user/alice/alice.2"));
    EXPECT_EQ(letters_of("alice", "mailbox").size(), 2u);

    // A file of the caller's own under that name is neither written over nor taken away.
    write_file(t.root() / "user/alice/alice.1", "my notes\n");
    said = run("mail", "1\rdo\rq\rn\r");
    EXPECT_TRUE(has(said, "Mail> do\nalice.1 is in the way: rename or delete it first.\n")) << said;
    EXPECT_FALSE(has(said, "Download #1"));
    EXPECT_EQ(read_file(t.root() / "user/alice/alice.1"), "my notes\n");
}

}  // namespace
}  // namespace kestle::testing
