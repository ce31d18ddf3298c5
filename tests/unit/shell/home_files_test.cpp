// The commands on the files of a caller's home directory: hostile names never lead a caller
// out of it (paths, backslashes, links planted in it, wildcards, FIFOs and devices), the sysop
// names any path, and type, tail, edit, delete, rename, home, cd and dir do their work; the
// journal and the plan go through the editor and are kept without terminal controls.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/text.h"
#include "messages/home_editing.h"
#include "shell/commands.h"
#include "shell/file_names.h"
#include "shell_fixture.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

// The process's directory, put back after a test that moves it.
class directory_kept {
  public:
    directory_kept() : dir_(fs::current_path()) {}
    ~directory_kept() { fs::current_path(dir_); }

  private:
    fs::path dir_;
};

class home_files_test : public shell_fixture {
  protected:
    home_files_test() {
        t.log_in("bob");
        home_ = t.root() / "user" / "bob";
        outside_ = t.root() / "outside";
        fs::create_directories(home_);
        fs::create_directories(outside_);
        write_file(outside_ / "secret", "secret text\n");
    }
    void as_sysop() {
        n().call.privilege = 9;
        n().call.current_user->privilege = 9;
    }
    // Runs a line; false when the command asked for keys that were not typed.
    bool run(std::string_view line) {
        return !ending_of([&] { shell::dispatch_line(n(), line); });
    }
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    directory_kept kept_;
    fs::path home_, outside_;
};

// Whatever a caller types, his commands stay in his home directory, and a FIFO or a device is
// never opened (a FIFO opened for reading would hold the test up for ever).
TEST_F(home_files_test, HostileNamesAreRefusedAndNothingOutsideIsTouched) {
    write_file(home_ / "good", "my notes\n");
    fs::create_symlink(outside_ / "secret", home_ / "link_out");
    fs::create_symlink(outside_ / "nothing", home_ / "dangling");
    fs::create_symlink(outside_, home_ / "dir_out");
    fs::create_symlink("/dev/null", home_ / "dev");
    ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
    // Where the caller stands does not matter: the names are looked up in the home.
    fs::current_path(outside_);
    const std::vector<std::string> home_before = names_in(home_);

    const std::string illegal = "Illegal filename.\n", device = "That is a device.\n";
    struct hostile {
        std::string name;
        std::string says;
    };
    const hostile names[] = {
        {"../outside/secret", illegal},
        {"..", illegal},
        {(outside_ / "secret").string(), illegal},
        {"/etc/passwd", illegal},
        {"..\\outside\\secret", illegal},
        {"\\etc\\passwd", illegal},
        {"dir_out/secret", illegal},
        {"link_out", illegal},  // a link planted in the home to a file outside
        {"dangling", illegal},  // a link to nothing: a file made through it would be outside
        {"dir_out", illegal},
        {"l*", illegal},  // a wildcard that takes the planted link
        {"*", illegal},
        {"?angling", "Illegal character in filename.\n"},
        {"fifo", device},
        {"dev", device},
        {".hidden", illegal},
        {"c:secret", "Illegal character in filename.\n"},
    };
    for (const char* command : {"type", "tail", "edit", "delete", "dir"}) {
        for (const auto& h : names) {
            SCOPED_TRACE(std::string(command) + " " + h.name);
            forget_shown();
            ASSERT_TRUE(run(std::string(command) + " " + h.name)) << "it asked the caller";
            EXPECT_EQ(shown(), h.says);
            EXPECT_EQ(read_file(outside_ / "secret"), "secret text\n");
            EXPECT_EQ(names_in(outside_), std::vector<std::string>{"secret"});
            EXPECT_EQ(names_in(home_), home_before);
        }
    }
    // A link that stays inside the home is his own file.
    fs::create_symlink(home_ / "good", home_ / "good_link");
    forget_shown();
    ASSERT_TRUE(run("type good_link"));
    EXPECT_EQ(shown(), "my notes\n");
}

TEST_F(home_files_test, TheSysopNamesAnyPathButNoFifoIsOpened) {
    as_sysop();
    ASSERT_TRUE(run("type " + (outside_ / "secret").string()));
    EXPECT_EQ(shown(), "secret text\n");
    // Relative to where he stands.
    fs::current_path(outside_);
    forget_shown();
    ASSERT_TRUE(run("tail 1 secret"));
    EXPECT_EQ(shown(), "\nsecret text\n");
    ASSERT_EQ(::mkfifo((outside_ / "fifo").c_str(), 0600), 0);
    forget_shown();
    ASSERT_TRUE(run("type fifo"));
    ASSERT_TRUE(run("tail fifo"));
    EXPECT_EQ(shown(), "");
}

TEST_F(home_files_test, TailShowsTheLastLines) {
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + "\n";
    write_file(home_ / "notes", text);
    auto lines = [](int from, int to) {
        std::string s = "\n";
        for (int i = from; i <= to; ++i)
            s += "line " + std::to_string(i) + "\n";
        return s;
    };
    ASSERT_TRUE(run("tail 5 notes"));
    EXPECT_EQ(shown(), lines(26, 30));
    forget_shown();
    n().out.lines_per_page = 100;
    ASSERT_TRUE(run("tail notes"));
    EXPECT_EQ(shown(), lines(11, 30));
    // A count beyond any int is held at the limit: the whole file, not nothing.
    forget_shown();
    ASSERT_TRUE(run("tail 99999999999999999999 notes"));
    EXPECT_EQ(shown(), lines(1, 30));
}

TEST_F(home_files_test, DeleteRemovesTheFileAndReportsAFailure) {
    write_file(home_ / "old", "x\n");
    ASSERT_TRUE(run("delete old"));
    EXPECT_FALSE(fs::exists(home_ / "old"));
    EXPECT_EQ(shown(), "");
    ASSERT_TRUE(run("delete old"));
    EXPECT_NE(shown(), "");
    EXPECT_NE(read_file(t.root() / "kestle/admin/errors").find("delete"), std::string::npos);
}

TEST_F(home_files_test, RenameIsTheSysopsWithExactlyTwoNames) {
    fs::current_path(outside_);
    ASSERT_TRUE(run("rename secret moved"));  // a caller: nothing
    EXPECT_TRUE(fs::exists(outside_ / "secret"));
    as_sysop();
    ASSERT_TRUE(run("rename secret"));
    ASSERT_TRUE(run("rename secret a b"));
    EXPECT_EQ(names_in(outside_), std::vector<std::string>{"secret"});
    ASSERT_TRUE(run("rename secret moved"));
    EXPECT_EQ(names_in(outside_), std::vector<std::string>{"moved"});
    EXPECT_EQ(shown(), "");
    ASSERT_TRUE(run("rename nothing here"));
    EXPECT_NE(read_file(t.root() / "kestle/admin/errors").find("rename"), std::string::npos);
}

TEST_F(home_files_test, EditGoesThroughTheLineEditorAndIsLogged) {
    keys("y\rA\rhello there\r/s\r");
    ASSERT_TRUE(run("edit notes"));
    EXPECT_EQ(read_file(home_ / "notes"), "hello there\n");
    EXPECT_NE(shown().find("Create notes? "), std::string::npos) << shown();
    EXPECT_NE(read_file(t.root() / "kestle/admin/events")
                  .find("Edit " + config::lower_case((home_ / "notes").string())),
              std::string::npos);
    // Quitting keeps the file as it was, and nothing is logged.
    keys("A\rmore\r/\rQ\r");
    ASSERT_TRUE(run("edit notes"));
    EXPECT_EQ(read_file(home_ / "notes"), "hello there\n");
}

TEST_F(home_files_test, HomeCdAndDir) {
    forget_shown();
    ASSERT_TRUE(run("home"));
    EXPECT_EQ(shown(), "\n" + home_.string() + "\n");
    EXPECT_EQ(fs::current_path(), home_);

    forget_shown();
    ASSERT_TRUE(run("cd /"));
    ASSERT_TRUE(run("path"));
    EXPECT_EQ(shown(),
              "You are limited to your home directory.\n"
              "You are limited to your home directory.\n");
    EXPECT_EQ(fs::current_path(), home_);

    write_file(home_ / "notes.txt", "12345\n");
    write_file(home_ / "other", "1\n");
    forget_shown();
    ASSERT_TRUE(run("dir *.txt"));
    EXPECT_NE(shown().find("notes.txt"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("other"), std::string::npos) << shown();
    forget_shown();
    ASSERT_TRUE(run("dir"));
    EXPECT_NE(shown().find("other"), std::string::npos) << shown();

    as_sysop();
    forget_shown();
    ASSERT_TRUE(run("cd " + outside_.string()));
    EXPECT_EQ(shown(), "\n" + config::lower_case(outside_.string()) + "\n");
    EXPECT_EQ(fs::current_path(), outside_);
    forget_shown();
    ASSERT_TRUE(run("dir"));
    EXPECT_NE(shown().find("secret"), std::string::npos) << shown();
    forget_shown();
    ASSERT_TRUE(run("cd " + (outside_ / "none").string()));
    EXPECT_EQ(shown(), "\nNo such directory.\n");
}

class journal_test : public home_files_test {
  protected:
    journal_test() {
        auto& u = *n().call.current_user;
        users::set_flag(u, users::flag::uf_journal, 1);
        n().cfg.journal_ok = 0;
        n().cfg.plan_ok = 1;
        n().call.level_index = 1;
        // An editor that adds a line with what would steer the readers' terminals.
        write_file(t.root() / "kestle/extern/_editors", "dirty /command=\"dirty %i\"\n");
        fs::path bin = n().cfg.bin;
        fs::create_directories(bin);
        write_file(bin / "dirty",
                   "#!/bin/sh\nprintf 'clear \\033[2J, \\302\\233, bell \\007 caf\\351\\n' >> "
                   "\"$1\"\n");
        fs::permissions(bin / "dirty", fs::perms::owner_all);
    }
    std::string journal() { return read_file(t.root() / "kestle/system/journal"); }
};

TEST_F(journal_test, TheJournalIsShownAndChanged) {
    put("system/journal", "Day one.\n");
    keys("y\rA\rDay two.\r/s\r");
    ASSERT_TRUE(run("journal"));
    EXPECT_EQ(journal(), "Day one.\nDay two.\n");
    const std::string s = shown();
    EXPECT_EQ(s.substr(0, 33), "\nDay one.\n\nChange this (yes/no)? ") << s;
    EXPECT_FALSE(fs::exists(home_ / "_journal"));

    // A "no" changes nothing; a caller without the flag is not asked.
    keys("n\r");
    ASSERT_TRUE(run("j"));
    users::set_flag(*n().call.current_user, users::flag::uf_journal, 0);
    forget_shown();
    ASSERT_TRUE(run("j"));
    EXPECT_EQ(shown(), "\nDay one.\nDay two.\n");
    EXPECT_EQ(journal(), "Day one.\nDay two.\n");
}

TEST_F(journal_test, AMissingJournalIsMadeAndWhatSteersTerminalsIsStripped) {
    n().call.current_user->console_editor = "dirty";
    keys("y\ry\r");
    ASSERT_TRUE(run("journal"));
    EXPECT_EQ(journal(), "clear [2J, , bell  caf\xe9\n");
}

// Another node saves the journal while this caller is in the editor (his editor does it for
// the test): an entry added there stays, and a caller who changed what was there loses
// nothing either.
TEST_F(journal_test, AnEntrySavedMeanwhileByAnotherNodeStays) {
    put("system/journal", "Day one.\n");
    const std::string journal_path = (t.root() / "kestle/system/journal").string();
    write_file(t.root() / "kestle/extern/_editors",
               "adder /command=\"adder %i\"\nchanger /command=\"changer %i\"\n");
    fs::path bin = n().cfg.bin;
    write_file(bin / "adder", "#!/bin/sh\nprintf 'Theirs.\\n' >> '" + journal_path +
                                  "'\nprintf 'Mine.\\n' >> \"$1\"\n");
    write_file(bin / "changer", "#!/bin/sh\nprintf 'Theirs again.\\n' >> '" + journal_path +
                                    "'\nprintf 'Day 1.\\n' > \"$1\"\n");
    fs::permissions(bin / "adder", fs::perms::owner_all);
    fs::permissions(bin / "changer", fs::perms::owner_all);

    n().call.current_user->console_editor = "adder";
    keys("y\r");
    ASSERT_TRUE(run("journal"));
    EXPECT_EQ(journal(), "Day one.\nTheirs.\nMine.\n");
    EXPECT_FALSE(fs::exists(home_ / "_journal"));

    n().call.current_user->console_editor = "changer";
    forget_shown();
    keys("y\r");
    ASSERT_TRUE(run("journal"));
    EXPECT_EQ(journal(), "Day one.\nTheirs.\nMine.\nTheirs again.\n");
    EXPECT_NE(shown().find("\nThe journal was changed meanwhile; your text is kept in _journal.\n"),
              std::string::npos)
        << shown();
    EXPECT_EQ(read_file(home_ / "_journal"), "Day 1.\n");
}

// Two nodes save the journal at once: whoever saves second keeps the other's entry, or, when
// both changed what was there, loses nothing of his own.
TEST(journal_merge, WhatAnotherNodeSavedMeanwhileStays) {
    struct merge_case {
        const char* found;
        const char* now;
        const char* edited;
        std::optional<std::string> saved;
    };
    const merge_case cases[] = {
        {"a\n", "a\n", "a\nb\n", "a\nb\n"},         // nobody else: the caller's text
        {"a\n", "a\n", "changed\n", "changed\n"},   // the same, for any change
        {"a\n", "a\nc\n", "a\nb\n", "a\nc\nb\n"},   // both added: both entries
        {"", "c\n", "b\n", "c\nb\n"},               // a journal made meanwhile
        {"a\n", "a\nc", "a\nb\n", "a\nc\nb\n"},     // theirs without its line end
        {"a\n", "a\nc\n", "x\nb\n", std::nullopt},  // he changed what was there: a clash
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages::merge_journal(c.found, c.now, c.edited), c.saved) << c.edited;
}

TEST_F(journal_test, ThePlanIsEditedInTheHomeAndStripped) {
    put("text/plan", "You have no plan yet.\n");
    n().call.current_user->console_editor = "dirty";
    keys("y\r");
    ASSERT_TRUE(run("plan"));
    EXPECT_NE(shown().find("You have no plan yet.\n"), std::string::npos) << shown();
    EXPECT_EQ(read_file(home_ / "plan"), "clear [2J, , bell  caf\xe9\n");

    // With the line editor; the text is not shown again once there is a plan.
    n().call.current_user->console_editor = "";
    forget_shown();
    keys("A\rsecond line\r/s\r");
    ASSERT_TRUE(run("plan"));
    EXPECT_EQ(shown().find("no plan yet"), std::string::npos) << shown();
    EXPECT_EQ(read_file(home_ / "plan"), "clear [2J, , bell  caf\xe9\nsecond line\n");

    // Below plan_ok the plan is not edited.
    n().call.level_index = 0;
    ASSERT_TRUE(run("plan"));
}

TEST_F(journal_test, APlanLinkedOutsideIsRefused) {
    fs::create_symlink(outside_ / "secret", home_ / "plan");
    ASSERT_TRUE(run("plan"));
    EXPECT_EQ(shown(), "Illegal filename.\n");
    EXPECT_EQ(read_file(outside_ / "secret"), "secret text\n");
}

}  // namespace
}  // namespace kestle::testing
