// Join lists: loading and saving the read positions, the first list made from the new
// switches, the joined listing, the join and unjoin commands with their dialogue.
#include <sys/stat.h>

#include <string>

#include "config/text.h"
#include "forum_fixture.h"
#include "messages/join.h"
#include "support/files.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

using messages::load_join_list;
using messages::save_join_list;

class join_test : public forum_fixture {
  protected:
    join_test() { standard_forums(); }
};

TEST_F(join_test, WithoutAListNothingChanges) {
    forum("general").last_read = 12;
    EXPECT_EQ(load_join_list(n()), 0);
    EXPECT_EQ(forum("general").last_read, 12);
    EXPECT_EQ(forum("tech").last_read, 0);
}

TEST_F(join_test, LoadingAndSavingKeepTheTableOrderAndDropTheRest) {
    join_list(
        "# my forums\r\n"
        "TECH 2\r\n"
        "! a comment\n"
        "gone 40\n"         // a forum no longer configured
        "general\t\t 15\n"  // blanks and tabs between
        "quiet\n"           // nothing behind the name
        "technical 1\n"     // an alias is no name of the list
        "staff -1\n");
    EXPECT_EQ(load_join_list(n()), 1);
    EXPECT_EQ(forum("general").last_read, 15);
    EXPECT_EQ(forum("tech").last_read, 2);
    EXPECT_EQ(forum("quiet").last_read, -1);
    EXPECT_EQ(forum("empty").last_read, -1);
    EXPECT_EQ(forum("staff").last_read, -1);
    save_join_list(n());
    EXPECT_EQ(join_text(), "general 15\ntech 2\n");
    // And back again.
    for_each_forum(n().msg.forums, [](config::forum_entry& f) { f.last_read = 99; });
    EXPECT_EQ(load_join_list(n()), 1);
    EXPECT_EQ(forum("general").last_read, 15);
    EXPECT_EQ(forum("tech").last_read, 2);
    EXPECT_EQ(forum("quiet").last_read, -1);
}

TEST_F(join_test, ANameOfNineLettersUsesTheDirectoryOfItsFirstEight) {
    t.log_in("bartholom");
    for_each_forum(n().msg.forums, [](config::forum_entry& f) { f.last_read = -1; });
    forum("general").last_read = 3;
    save_join_list(n());
    EXPECT_EQ(read_file(t.root() / "user" / "bartholo" / "join"), "general 3\n");
    forum("general").last_read = 0;
    EXPECT_EQ(load_join_list(n()), 1);
    EXPECT_EQ(forum("general").last_read, 3);
}

TEST_F(join_test, AListThatIsNoPlainFileJoinsNothingAndDoesNotHang) {
    std::filesystem::create_directories(t.root() / "user" / "alice");
    ASSERT_EQ(::mkfifo(join_path().c_str(), 0600), 0);
    forum("general").last_read = 5;
    EXPECT_EQ(load_join_list(n()), 1);
    EXPECT_EQ(forum("general").last_read, -1);
}

TEST_F(join_test, AListThatCannotBeWrittenIsReported) {
    // The home directory's place is taken by a file.
    write_file(t.root() / "user" / "alice", "in the way\n");
    forum("general").last_read = 3;
    std::string said = [&] {
        forget_shown();
        save_join_list(n());
        return shown();
    }();
    EXPECT_NE(said.find("home: "), std::string::npos) << said;
    EXPECT_EQ(read_file(t.root() / "user" / "alice"), "in the way\n");
}

// A save that fails at any step of its write (a full disk, a failed fsync or rename) leaves the
// old list whole, and the caller hears of it.
TEST_F(join_test, AFailedSaveLeavesTheOldListWhole) {
    join_list("general 12\ntech 1\n");
    ASSERT_EQ(load_join_list(n()), 1);
    forum("general").last_read = 20;
    for (platform::faults::op which :
         {platform::faults::op::write, platform::faults::op::fsync, platform::faults::op::rename}) {
        SCOPED_TRACE(static_cast<int>(which));
        forget_shown();
        platform::faults::arm({which, 1, platform::faults::action::fail, ENOSPC});
        save_join_list(n());
        platform::faults::disarm();
        EXPECT_NE(shown().find("join: Disk Full"), std::string::npos) << shown();
        EXPECT_EQ(join_text(), "general 12\ntech 1\n");
    }
    save_join_list(n());
    EXPECT_EQ(join_text(), "general 20\ntech 1\n");
}

// A list that is there but cannot be read (its name is a directory, the system cannot look it
// up, a read breaks off in the middle of it) is reported, joins nothing, and is never written
// over: not by the end of a reading command, nor by join, which offers no first list for it.
class unreadable_list_test : public join_test {
  protected:
    unreadable_list_test() { EXPECT_EQ(messages::select_forum(n(), "general"), 1); }

    // What stands at the list's name, to compare before and after.
    std::string what_is_there() {
        namespace fs = std::filesystem;
        const fs::path p = join_path();
        if (fs::is_symlink(p)) return "link to " + fs::read_symlink(p).string();
        if (fs::is_directory(p)) return "directory";
        return "file: " + read_file(p);
    }
    // A list of many lines: the forums come first, then comments past the first block read.
    static std::string long_list() {
        std::string text = "general 15\ntech 2\n";
        while (text.size() < 3 * 4096)
            text += "# this comment line makes the list longer than one block of reading\n";
        return text + "quiet 5\n";
    }

    enum class fault { directory, link_loop, read_breaks_off };
    void make(fault f) {
        namespace fs = std::filesystem;
        fs::create_directories(join_path().parent_path());
        switch (f) {
            case fault::directory:
                fs::create_directories(join_path());
                break;
            case fault::link_loop:
                fs::create_symlink("join", join_path());
                break;
            case fault::read_breaks_off:
                join_list(long_list());
                break;
        }
    }
};

TEST_F(unreadable_list_test, IsReportedAndNeverWrittenOver) {
    namespace faults = platform::faults;
    struct fault_case {
        const char* what;
        fault made;
        const char* says;  // the report the caller sees
    };
    const fault_case faults_made[] = {
        {"a directory", fault::directory, "\njoin: Is a directory, "},
        {"a link to itself", fault::link_loop, "\njoin: Too many levels of symbolic links, "},
        // The second read of the list's file fails.
        {"a read that fails part-way", fault::read_breaks_off, "\njoin: Input/output error, "},
    };
    struct command_case {
        const char* line;
        const char* answers;
    };
    const command_case commands[] = {
        {"new", ""}, {"rn", ""}, {"read", "q\r"}, {"browse", "q"}, {"join", ""}, {"join tech", ""},
    };
    put("menus/prejoin", "You have no join list yet.\n");
    for (const auto& f : faults_made) {
        SCOPED_TRACE(f.what);
        std::filesystem::remove_all(t.root() / "user" / "alice");
        make(f.made);
        const std::string before = what_is_there();
        for (const auto& c : commands) {
            SCOPED_TRACE(c.line);
            forum("general").last_read = 12;
            answers(c.answers);
            if (f.made == fault::read_breaks_off) {
                faults::arm({faults::op::read, 2, faults::action::fail, EIO});
                faults::only_on(join_path().string());
            }
            std::string said = run(c.line);
            faults::disarm();
            EXPECT_NE(said.find(f.says + join_path().string() + "\n"), std::string::npos) << said;
            EXPECT_EQ(said.find("Configure your NEW scan?"), std::string::npos) << said;
            EXPECT_EQ(said.find("JOINED"), std::string::npos) << said;
            // Joined to nothing, not even to what was read before the read broke off.
            if (config::same_word(c.line, "new")) {
                EXPECT_NE(said.find("\n- 0 messages read -\n"), std::string::npos) << said;
                EXPECT_EQ(forum("general").last_read, -1);
            }
            EXPECT_TRUE(what_is_there() == before) << what_is_there().substr(0, 80);
            EXPECT_EQ(keys_left(), "");
        }
        EXPECT_TRUE(n().msg.reader.join_list_unreadable);
    }
    // Once the list reads whole again, its positions are read and saved as ever.
    std::filesystem::remove(join_path());
    join_list("general 15\ntech 2\n");
    answers("\rq\r");
    std::string said = run("new");
    EXPECT_NE(said.find("Post: 16 of 20"), std::string::npos) << said;
    EXPECT_FALSE(n().msg.reader.join_list_unreadable);
    EXPECT_EQ(join_text(), "general 16\ntech 2\n");
}

TEST_F(unreadable_list_test, LoadedDirectlyItJoinsNothingAndTheSaveWritesNothing) {
    namespace faults = platform::faults;
    join_list(long_list());
    forum("general").last_read = 3;
    faults::arm({faults::op::read, 2, faults::action::fail, EIO});
    faults::only_on(join_path().string());
    EXPECT_EQ(load_join_list(n()), 1);
    faults::disarm();
    for (const char* name : {"general", "tech", "quiet", "empty"})
        EXPECT_EQ(forum(name).last_read, -1) << name;
    forum("general").last_read = 20;
    save_join_list(n());
    EXPECT_EQ(join_text(), long_list());
    // A list that is gone now is no fault: the next save writes a new one.
    std::filesystem::remove(join_path());
    EXPECT_EQ(load_join_list(n()), 0);
    save_join_list(n());
    EXPECT_EQ(join_text(), "general 20\n");
}

TEST_F(join_test, DecliningTheFirstListLeavesNoFile) {
    put("menus/prejoin", "You have no join list yet.\n");
    answers("n\r");
    std::string said = run("join");
    EXPECT_EQ(said, "You have no join list yet.\nConfigure your NEW scan? n\n");
    EXPECT_FALSE(has_join_list());
    EXPECT_FALSE(std::filesystem::exists(t.root() / "user" / "alice"));
}

TEST_F(join_test, TheFirstListComesFromTheNewSwitches) {
    put("menus/join", "[join menu]\n");
    forum("general").last_read = 14;  // a position of this call stays
    forum("tech").last_read = 2;      // tech has no new switch
    answers("y\rq\r");
    std::string said = run("join");
    EXPECT_NE(said.find("Configure your NEW scan? y\n"
                        "\nCurrently JOINED to newsgroups:\n\n"
                        "     (6 new)    general\n"
                        "     (0 new)    empty\n"
                        "     (2 new)    quiet\n"
                        "     (2 new)    staff\n"
                        "[join menu]\n"
                        "\nJoin command ADD DELETE FORUMS LIST QUIT? q\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(join_text(), "general 14\nempty 0\nquiet 4\nstaff 0\n");
}

TEST_F(join_test, ListShowsTheJoinedForumsAndWritesNothing) {
    join_list("# kept as it is\ngeneral 18\ntech 0\n");
    std::string said = run("join list");
    EXPECT_EQ(said,
              "\nCurrently JOINED to newsgroups:\n\n"
              "     (2 new)    general\n"
              "     (3 new)    tech\n");
    EXPECT_EQ(join_text(), "# kept as it is\ngeneral 18\ntech 0\n");
}

TEST_F(join_test, AForumThatCannotBeOpenedIsSaidSoInTheList) {
    load("board\nremote /type=NNTP\n");
    articles("board", 1, 1);
    join_list("board 0\nremote 5\n");
    std::string said = run("join LIST");
    EXPECT_EQ(said,
              "\nCurrently JOINED to newsgroups:\n\n"
              "     (1 new)    board\n"
              // No news server is set: its forums cannot be opened.
              "tcp: Could not resolve \"\"\n"
              "(error) Failure opening connection, code -1.\n"
              "Can't access -- remote\n");
}

TEST_F(join_test, JoinAndUnjoinToggleANamedForum) {
    join_list("general 12\n");
    struct toggle_case {
        const char* command;
        const char* answer;
        const char* says;
        const char* list;
    };
    const toggle_case cases[] = {
        {"join technical", "", "\nJOINED to tech\n", "general 12\ntech 0\n"},
        {"unjoin general", "n\r", "\nCurrently joined. UNJOIN general ? n\n",
         "general 12\ntech 0\n"},
        {"join GENERAL", "y\r", "\nCurrently joined. UNJOIN general ? y\n", "tech 0\n"},
        {"unjoin quiet", "", "\nJOINED to quiet\n", "tech 0\nquiet 0\n"},
        {"join nothing", "", "\nnothing ?\nType FORUMS for list.\n", "tech 0\nquiet 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        answers(c.answer);
        EXPECT_EQ(run(c.command), c.says);
        EXPECT_EQ(join_text(), c.list);
    }
    EXPECT_EQ(keys_left(), "");
}

TEST_F(join_test, TheDialogue) {
    join_list("general 12\n");
    put("menus/join", "[join menu]\n");
    put("help/join", "[help on join]\n");
    put("help/forums", "[help on forums]\n");
    answers("a tech\rd\rgeneral\ry\rf\rh\rl\rx\rq\r");
    std::string said = run("join");
    const std::string prompt = "\nJoin command ADD DELETE FORUMS LIST QUIT? ";
    EXPECT_EQ(said, "[join menu]\n" + prompt + "a tech\n\nJOINED to tech\n" + prompt + "d\n" +
                        "\nNewsgroup or board name : general\n" +
                        "\nCurrently joined. UNJOIN general ? y\n" + prompt + "f\n" +
                        "[help on forums]\n" + prompt + "h\n[help on join]\n" + prompt + "l\n" +
                        "\nCurrently JOINED to newsgroups:\n\n     (3 new)    tech\n" + prompt +
                        "x\n" + prompt + "q\n");
    EXPECT_EQ(join_text(), "tech 0\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(join_test, HelpRunsTheHelpTopicAndWritesNothing) {
    join_list("general 12\n! mine\n");
    put("help/join", "[help on join]\n");
    EXPECT_EQ(run("join help"), "[help on join]\n");
    EXPECT_EQ(join_text(), "general 12\n! mine\n");
}

}  // namespace
}  // namespace kestle::testing
