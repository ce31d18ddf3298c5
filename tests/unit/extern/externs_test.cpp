// Running extern entries: by name (the first entry of that name, its rights, its input file),
// the existence test, the menus of foreign commands with their choice of entry, the steps of an
// entry in their order, programs started directly (from bin, never along PATH) and through the
// shell, with a caller's text reaching them only as data, and the shell command.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ending.h"
#include "extern/externs.h"
#include "extern_fixture.h"
#include "shell/commands.h"
#include "system/platform/files.h"

namespace kestle::testing {
namespace {

using externs::run_extern;
using kind = core::run_ending::kind;

// Adds nothing of its own, so the helpers the tests call without a qualifier come from
// extern_fixture or the namespace. It names the suite, and menu_test builds on it.
class externs_test : public extern_fixture {};

TEST_F(externs_test, RunExternTakesTheFirstEntryOfThatNameCaseIgnored) {
    // Each command starts with a different literal word, so the recorded arguments tell which
    // entry ran: "one" for the first, "two" for its namesake in capitals.
    group("doors",
          "first /command=\"args one %i\"\n"
          "FIRST /command=\"args two %i\"\n"
          "other /command=\"args three\"\n");
    EXPECT_EQ(run_extern(n(), "doors", "First", "x y", "", false), 0);
    // "x y" takes the place of %i before the command is split, so it arrives as two words and not
    // as one.
    EXPECT_EQ(args_given(), (std::vector<std::string>{"one", "x", "y"}));
    EXPECT_EQ(run_extern(n(), "doors", "nothing", "", "", false), -1);  // absent: no word
    // A name that is absent from a file that has entries gives -1 and no log line. Only a file
    // without entries is logged, as the next test shows.
    EXPECT_TRUE(log("events").empty());
}

TEST_F(externs_test, AMissingOrEmptyFileLogsItselfMissing) {
    struct row {
        const char* name;
        const char* text;  // nullptr: no file
    } rows[] = {
        {"none", nullptr},
        {"comments", "; only a comment\n# and another\n\n"},
        {"empty", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The path is built by hand because the row without a file never calls group(), yet its
        // log line must name the path as well.
        std::string path = path_of(std::string("kestle/extern/") + r.name);
        // The pointer is tested, not the text: "" still writes an empty file, and only nullptr
        // leaves the file out.
        if (r.text) group(r.name, r.text);
        EXPECT_EQ(run_extern(n(), r.name, "x", "", "", false), -1);
        EXPECT_TRUE(logged("events", "foreign: Extern \"" + path + "\" missing"));
    }
}

TEST_F(externs_test, TheExitStatusOfTheProgramComesBack) {
    program("seven", "exit 7");
    // "exit 9" is a builtin of the shell, not a program of bin, so its 9 can only come back
    // through /shell. An entry without a command also gives 0, so a result of 0 does not prove
    // that a program ran.
    group("doors", "seven /command=seven\nshelled /shell /command=\"exit 9\"\nnothing\n");
    EXPECT_EQ(run_extern(n(), "doors", "seven", "", "", false), 7);
    EXPECT_EQ(run_extern(n(), "doors", "shelled", "", "", false), 9);
    EXPECT_EQ(run_extern(n(), "doors", "nothing", "", "", false), 0);  // no command: 0
}

TEST_F(externs_test, AProgramThatCannotStartIsReported) {
    // group() hands back the path of the file it wrote, which the log line below has to quote.
    std::string path = group("doors", "gone /command=no-such-program\n");
    EXPECT_EQ(run_extern(n(), "doors", "gone", "", "", false), -1);
    EXPECT_NE(shown().find("spawn: Execution failed. Check extern files.\n"), std::string::npos);
    // The log holds the number of the system error, while the person at the screen gets only the
    // general text checked above.
    EXPECT_TRUE(
        logged("events", "foreign: command \"" + path + "\" error " + std::to_string(ENOENT)));
}

// A bare name is a program of bin; PATH is never searched, while a path is run as it is.
TEST_F(externs_test, ABareNameRunsFromBinAndNeverAlongPath) {
    temp_dir elsewhere("kestle-path");
    // The script leaves a marker file, so a run shows even where the return value alone would not
    // tell.
    write_file(elsewhere.path() / "onpath", "#!/bin/sh\ntouch " + out("ran") + "\n");
    std::filesystem::permissions(elsewhere.path() / "onpath", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    // Copied into a string before setenv, because the pointer getenv returns may no longer hold
    // once the variable changes.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The new directory goes in front, so a search along PATH would find onpath at once. The old
    // value stays behind it because the script itself needs touch.
    setenv("PATH", (elsewhere.path().string() + ":" + old_path).c_str(), 1);
    group("doors",
          "bare /command=onpath\n"
          "whole /command=" +
              (elsewhere.path() / "onpath").string() +
              "\n"
              "binned /command=\"args from bin\"\n"
              "dos /command=\"" +
              bin().string() + "\\args backslashes\"\n");
    // onpath is not in bin, so the bare name fails although PATH leads to it. The same file given
    // by its whole path runs two lines further down.
    EXPECT_EQ(run_extern(n(), "doors", "bare", "", "", false), -1);
    EXPECT_FALSE(out_exists("ran"));
    EXPECT_EQ(run_extern(n(), "doors", "whole", "", "", false), 0);
    EXPECT_TRUE(out_exists("ran"));
    // The environment belongs to the whole process, so the old value is put back before the
    // remaining entries and later tests run.
    setenv("PATH", old_path.c_str(), 1);

    EXPECT_EQ(run_extern(n(), "doors", "binned", "", "", false), 0);
    EXPECT_EQ(args_given(), (std::vector<std::string>{"from", "bin"}));
    // Backslashes a configuration writes are the system's separators.
    EXPECT_EQ(run_extern(n(), "doors", "dos", "", "", false), 0);
    EXPECT_EQ(args_given(), (std::vector<std::string>{"backslashes"}));
}

TEST_F(externs_test, AProgramGetsAtMost31Words) {
    std::string words;
    // Each word brings its own leading space, so the string can follow "args" directly in the
    // command: "args w1 w2 ... w40".
    for (int i = 1; i <= 40; ++i)
        words += " w" + std::to_string(i);
    group("doors", "many /command=\"args" + words + "\"\n");
    EXPECT_EQ(run_extern(n(), "doors", "many", "", "", false), 0);
    std::vector<std::string> got = args_given();
    // Forty words were given: w1 to w30 arrive, w31 to w40 are dropped, and the program still runs
    // with status 0.
    ASSERT_EQ(got.size(), 30u);  // the program's name is the first of the 31
    EXPECT_EQ(got.back(), "w30");
}

TEST_F(externs_test, CheckRightsRefusesWithItsThreeMessages) {
    struct row {
        // The first three fields describe the caller, the next three what is asked of them. With a
        // required privilege of -100 and no groups, only the level decides: access 5 against level
        // 5 passes, access 4 does not.
        int access, privilege;
        const char* groups;
        int level, priv;
        const char* wanted;
        bool yes;
        const char* says;
    } rows[] = {
        {5, 0, "", 5, -100, "", true, ""},
        {4, 0, "", 5, -100, "", false, "Sorry - Level 5 required to do that..!\n"},
        {5, 1, "", 0, 2, "", false, "\nInsufficient Privilege.\n"},
        {5, 2, "", 0, 2, "", true, ""},
        {5, 2, "1,4", 0, 0, "3 4", true, ""},
        {5, 2, "1,4", 0, 0, "2,3", false, "Not in proper group.\n"},
        {5, 2, "", 0, 0, "2", false, "Not in proper group.\n"},
        {5, 2, "", 0, 0, " , ", true, ""},  // a list that names no group asks for none
        {-5, 9, "", 5, 5, "7", true, ""},   // the sysop passes every gate
        // The level is looked at first, then the privilege, then the groups.
        {1, 1, "", 5, 5, "7", false, "Sorry - Level 5 required to do that..!\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.access) + " " + std::to_string(r.privilege) + " " + r.groups);
        caller(r.access, r.privilege, r.groups);
        // Clears the output of the row before, since the message is compared whole and a row that
        // passes must show nothing.
        forget_shown();
        EXPECT_EQ(externs::check_rights(n(), r.level, r.priv, r.wanted), r.yes);
        EXPECT_EQ(shown(), r.says);
    }
    // With no current user the check passes even for level 100, privilege 100 and a group, so code
    // that runs before a login is not held back by an entry's rights.
    n().call.current_user.reset();
    EXPECT_TRUE(externs::check_rights(n(), 100, 100, "1"));  // nobody logged in
}

TEST_F(externs_test, ARefusedEntryIsNotRun) {
    caller(1, 0);
    group("doors", "high /access=5 /command=\"args ran\"\n");
    // A refusal gives the same -1 as an absent entry or a program that cannot start. Only the
    // message and the missing args file tell them apart.
    EXPECT_EQ(run_extern(n(), "doors", "high", "", "", false), -1);
    EXPECT_FALSE(out_exists("args"));
    EXPECT_NE(shown().find("Sorry - Level 5 required to do that..!"), std::string::npos);
}

// Only access counts, and a later entry of the name may qualify where an earlier does not.
TEST_F(externs_test, ExistsLooksAtEveryEntryOfTheNameAndOnlyAtItsAccess) {
    // The caller below has access 3: the first login entry asks for 5 and the second for 2, so the
    // name counts as present. The guarded entry asks for a privilege and a group the caller lacks
    // and is found all the same, so a yes here does not promise that run_extern will run the
    // entry.
    group("_system",
          "login /access=5\n"
          "login /access=2\n"
          "guarded /access=0 /priv=9 /group=7\n"
          "high /access=8\n");
    caller(3, 0);
    EXPECT_TRUE(externs::extern_exists(n(), "_system", "LOGIN"));
    EXPECT_TRUE(externs::extern_exists(n(), "_system", "guarded"));
    EXPECT_FALSE(externs::extern_exists(n(), "_system", "high"));
    EXPECT_FALSE(externs::extern_exists(n(), "_system", "absent"));
    EXPECT_FALSE(externs::extern_exists(n(), "missing", "login"));
    n().call.current_user.reset();
    EXPECT_TRUE(externs::extern_exists(n(), "_system", "high"));
    EXPECT_TRUE(shown().empty());  // it only looks
    EXPECT_TRUE(log("events").empty());
}

TEST_F(externs_test, AnInputFileIsTheProgramsStandardInput) {
    // The program copies its standard input to a file, so what the file holds afterwards is
    // exactly what the entry was given to read.
    program("copy-in", "cat > " + out("copied"));
    group("_system",
          "news /command=copy-in\nnewsed /shell /command=\"cat > " + out("shelled") + "\"\n");
    write_file(t.root() / "article", "Path: here\n\nThe body.\n");
    std::string article = path_of("article");
    EXPECT_EQ(run_extern(n(), "_system", "news", article, article, true), 0);
    EXPECT_EQ(read_out("copied"), "Path: here\n\nThe body.\n");
    EXPECT_EQ(run_extern(n(), "_system", "newsed", "", article, false), 0);
    EXPECT_EQ(read_out("shelled"), "Path: here\n\nThe body.\n");
    // Without one a local call's program reads the console (here: nothing at all).
    EXPECT_EQ(run_extern(n(), "_system", "news", "", "", true), 0);
    EXPECT_EQ(read_out("copied"), "");

    // An entry inside the run (a kestle entry's foreign command) reads the same input.
    group("relays", "relay /kestle /command=copy\n");
    // The relay's command "copy" names this group. It has a single entry, which runs without a
    // choice, so copy-in starts one level further down and must still read the article handed to
    // the outer run_extern.
    group("copy", "any /command=copy-in\n");
    // Removed first, so that the text read below can only come from the nested run.
    std::filesystem::remove(out("copied"));
    EXPECT_EQ(run_extern(n(), "relays", "relay", "", article, false), 0);
    EXPECT_EQ(read_out("copied"), "Path: here\n\nThe body.\n");

    std::string missing = path_of("no-such-article");
    // An input file that is not there makes the run fail with -1 and a log line naming it, so the
    // program's own status never comes into it.
    EXPECT_EQ(run_extern(n(), "_system", "news", missing, missing, true), -1);
    EXPECT_TRUE(logged("events", "foreign: Redirected file " + missing + " not found"));
}

// ---- menus ----

// Runs a line at the command prompt and gives how it ended, if it did.
class menu_test : public externs_test {
  protected:
    // An empty result means the line came back to the prompt in the normal way, so
    // EXPECT_FALSE(command(...)) says that the call goes on.
    std::optional<core::run_ending> command(const std::string& line) {
        return ending_of([&] { shell::dispatch_line(n(), line); });
    }
};

TEST_F(menu_test, AnEntryThatExitsLogsOutAndEndsWithItsCodeBeforeAnythingRuns) {
    caller(1, 0);
    // Set beforehand to show where the code comes from: /exit=5 replaces it with 5, while both
    // forms of /logout end with the 3 already there.
    n().call.exit_code = 3;  // mail was queued, say
    group("doors",
          "game /exit=5 /command=\"args ran\"\n"
          "door /logout=DOOR /command=\"args ran\"\n"
          "plain /logout /command=\"args ran\"\n");
    struct row {
        const char* line;
        int code;
        // The last word of the callers log line: the value of /logout where one is given,
        // otherwise EXIT.
        const char* reason;
    } rows[] = {{"doors game", 5, "EXIT"}, {"doors door", 3, "DOOR"}, {"doors plain", 3, "EXIT"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row logs the caller out, so a user has to be set again before the next one.
        caller(1, 0);
        std::optional<core::run_ending> e = command(r.line);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what, kind::terminate);
        EXPECT_EQ(e->code, r.code);
        EXPECT_FALSE(out_exists("args"));
        EXPECT_FALSE(n().call.current_user);  // logged out
        std::vector<std::string> callers = log("callers");
        ASSERT_FALSE(callers.empty());
        // Takes what follows the last space. In a line without a space rfind gives npos, and
        // adding 1 wraps to 0, so the whole line would be compared.
        EXPECT_EQ(callers.back().substr(callers.back().rfind(' ') + 1), r.reason);
    }
}

TEST_F(menu_test, RunExternWithExitEndsTheRunWithoutALogout) {
    caller(1, 0);
    group("_system", "cron /exit=20 /command=\"args ran\"\n");
    // The entry ends the run instead of returning a status, so the call goes through ending_of.
    // Unlike the same option chosen at the prompt, run_extern leaves the current user in place.
    std::optional<core::run_ending> e =
        ending_of([&] { run_extern(n(), "_system", "cron", "", "", false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, kind::terminate);
    EXPECT_EQ(e->code, 20);
    EXPECT_FALSE(out_exists("args"));
    EXPECT_TRUE(n().call.current_user);
}

TEST_F(menu_test, AGroupOfOneEntryRunsItForAnyReply) {
    caller(1, 0);
    // With one entry there is nothing to choose, so no word of the line is used up as a name: all
    // of "anything goes" becomes %i, though neither word matches "whatever".
    group("game", "whatever /command=\"args %i\"\n");
    write_file(t.root() / "kestle/menus/game", "The game menu\n");
    for (const char* line : {"game", "game anything goes", "GAME x"}) {
        SCOPED_TRACE(line);
        forget_shown();
        std::filesystem::remove(out("args"));
        EXPECT_FALSE(command(line));
        EXPECT_TRUE(out_exists("args"));
        EXPECT_NE(shown().find("The game menu"), std::string::npos);  // shown every time
    }
    // The loop ended with "GAME x", so x is what the last run recorded. This also shows that the
    // group is found in capitals.
    EXPECT_EQ(args_given(), (std::vector<std::string>{"x"}));
    command("game anything goes");
    EXPECT_EQ(args_given(), (std::vector<std::string>{"anything", "goes"}));
    EXPECT_TRUE(t.console().keys.empty());  // no reply was asked for
}

TEST_F(menu_test, TheFirstWordChoosesAndTheRestIsTheArgument) {
    patient_line& line = remote_caller();
    caller(1, 0);
    group("doors",
          "one /command=\"args one %i\"\n"
          "two /command=\"args two %i\"\n");
    write_file(t.root() / "kestle/menus/doors", "1. one\n2. two\n");
    // The name may stand on the line or in the reply, and the menu appears only when the line has
    // none. In "TWO, arg" the comma ends the name and case is ignored, which gives two and arg. A
    // reply that is empty or starts with a space chooses nothing and stops without running an
    // entry.
    struct row {
        const char* line;
        const char* keys;               // the reply to the menu
        std::vector<std::string> args;  // empty: nothing ran
        bool menu_shown;
        const char* says;
    } rows[] = {
        {"doors two some thing  else", "", {"two", "some", "thing", "else"}, false, ""},
        {"doors", "TWO, arg\r", {"two", "arg"}, true, ""},
        {"doors", "\r", {}, true, ""},
        {"doors", " two\r", {}, true, ""},
        {"doors three", "", {}, false, "three Not found, sorry..\n"},
        {"doors", "four x\r", {}, true, "four Not found, sorry..\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.line) + " / " + r.keys);
        std::filesystem::remove(out("args"));
        forget_shown();
        // The reply is typed before the command runs, so it is already waiting when the menu asks
        // for it.
        line.type(r.keys);
        EXPECT_FALSE(command(r.line));
        if (r.args.empty()) {
            EXPECT_FALSE(out_exists("args"));
        } else {
            EXPECT_EQ(args_given(), r.args);
        }
        EXPECT_EQ(shown().find("1. one") != std::string::npos, r.menu_shown);
        // An empty text means the row makes no claim about messages, not that nothing was shown.
        if (*r.says) {
            EXPECT_NE(shown().find(r.says), std::string::npos) << shown();
        }
        // The whole reply must have been read, or its rest would be taken as input by the next
        // row.
        EXPECT_EQ(line.pending(), "");
    }
}

TEST_F(menu_test, KestleEntriesRunCommandsAsIfTyped) {
    caller(1, 0);
    // In "greet hello there" the first word picks the entry and only "there" is left for %i. The
    // "hello" in the command is literal text, and %A gives the caller's name, bob.
    group("greet",
          "hello /kestle /command=\"echo hello %i and %A\"\n"
          "files /kestle /shell /command=\"echo kestle wins over shell\"\n");
    EXPECT_FALSE(command("greet hello there"));
    EXPECT_NE(shown().find("hello there and bob"), std::string::npos);
    EXPECT_FALSE(command("greet files"));
    EXPECT_NE(shown().find("kestle wins over shell"), std::string::npos);
}

TEST_F(menu_test, WithoutSlipTheArgumentMustBeAFileName) {
    group("doors", "checked /command=\"args %i\"\nfree /slip /command=\"args %i\"\n");
    // A path separator and a character such as ";" are refused with different messages. The same
    // ../etc/passwd passes in two ways: when the entry has /slip, or when the caller has privilege
    // 9.
    struct row {
        int privilege;
        const char* line;
        bool runs;
        const char* says;
    } rows[] = {
        {0, "doors checked ../etc/passwd", false, "Illegal filename.\n"},
        {0, "doors checked sub/file", false, "Illegal filename.\n"},
        {0, "doors checked a;b", false, "Illegal character in filename.\n"},
        {0, "doors checked plain.txt", true, ""},
        {0, "doors free ../etc/passwd", true, ""},
        {9, "doors checked ../etc/passwd", true, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        caller(1, r.privilege);
        std::filesystem::remove(out("args"));
        forget_shown();
        EXPECT_FALSE(command(r.line));
        EXPECT_EQ(out_exists("args"), r.runs);
        if (*r.says) {
            EXPECT_NE(shown().find(r.says), std::string::npos) << shown();
        }
    }
}

TEST_F(menu_test, ARefusedMenuEntryStops) {
    caller(1, 0, "2");
    // The second entry is there so that the group has more than one and "one" is read as a choice.
    // The caller is in group 2 and the entry wants 3, so the line ends at the message and the call
    // goes on.
    group("doors", "one /group=3 /command=\"args ran\"\ntwo /command=x\n");
    EXPECT_FALSE(command("doors one"));
    EXPECT_NE(shown().find("Not in proper group."), std::string::npos);
    EXPECT_FALSE(out_exists("args"));
}

TEST_F(menu_test, ResultKeepsALargerStatusInTheVotingIndex) {
    caller(1, 0);
    // The program returns its first argument as its status, so the number typed after the entry's
    // name is the status that comes back: "vote v 12" gives 12.
    program("status", "exit \"$1\"");
    group("vote", "v /result /command=\"status %i\"\nw /command=\"status %i\"\n");
    EXPECT_FALSE(command("vote v 12"));
    EXPECT_EQ(n().call.current_user->vote_index, 12);
    // One save for the 12. The count is checked again at the end, where 3 (not above 12) and 40
    // (from an entry without /result) must have added none.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().vote_index, 12);
    EXPECT_FALSE(command("vote v 3"));   // not larger: kept, not saved
    EXPECT_FALSE(command("vote w 40"));  // no result: not kept
    EXPECT_EQ(n().call.current_user->vote_index, 12);
    EXPECT_EQ(saved.size(), 1u);
}

// ---- the steps of an entry ----

TEST_F(externs_test, DirRunsTheProgramThereAndChangesBack) {
    std::string here = platform::current_directory();
    std::filesystem::create_directories(t.root() / "doors/game");
    std::string dir = path_of("doors/game");
    // pwd -P prints the path with symbolic links resolved. That is why it is compared with the
    // canonical form of dir, which may differ from the path written in the entry.
    program("where", "pwd -P > " + out("where"));
    group("doors", "game /dir=" + dir +
                       " /command=where\n"
                       "lost /dir=" +
                       path_of("no/such/dir") + " /command=where\n");
    EXPECT_EQ(run_extern(n(), "doors", "game", "", "", false), 0);
    EXPECT_EQ(read_out("where"), std::filesystem::canonical(dir).string() + "\n");
    EXPECT_EQ(platform::current_directory(), here);

    // A directory that is not there runs nothing.
    std::filesystem::remove(out("where"));
    EXPECT_EQ(run_extern(n(), "doors", "lost", "", "", false), -1);
    EXPECT_FALSE(out_exists("where"));
    // The working directory belongs to the whole process, so a failed change must leave it where
    // it was, just as a finished run does.
    EXPECT_EQ(platform::current_directory(), here);
    EXPECT_NE(shown().find("chdir: No such file or directory"), std::string::npos) << shown();
}

TEST_F(externs_test, LogEventDebugAndThenGoWithTheRun) {
    caller(1, 0);
    n().cfg.debug_extern = true;
    // The log lines hold the command with its values filled in, so %i and %A appear as "level" and
    // "bob". The second entry gives * to both options, which keeps it out of both logs: their
    // sizes stay at 1 below.
    group("doors",
          "game /log /event /command=\"args %i %A\" /then=\"echo afterwards\"\n"
          "quiet /log=* /event=* /command=\"args quiet\"\n");
    EXPECT_EQ(run_extern(n(), "doors", "game", "level", "", false), 0);
    EXPECT_TRUE(logged("extern", "args level bob"));
    EXPECT_TRUE(logged("events", "extern: args level bob"));
    std::string s = shown();
    std::size_t debug = s.find("EXTERN: args level bob\n");
    std::size_t then = s.find("afterwards");
    ASSERT_NE(debug, std::string::npos) << s;
    EXPECT_NE(then, std::string::npos) << s;
    // Positions in the shown text stand for time: the debug line has to come before the output of
    // the /then command.
    EXPECT_LT(debug, then);

    EXPECT_EQ(run_extern(n(), "doors", "quiet", "", "", false), 0);
    EXPECT_EQ(log("extern").size(), 1u);
    EXPECT_EQ(log("events").size(), 1u);
}

// A full-screen program gets the status row, which is the status line's again afterwards.
TEST_F(externs_test, ScreenGivesTheStatusRowToTheProgramWhileItRuns) {
    program("row", "exit 3");
    group("doors", "full /screen /command=row\nplain /command=row\n");
    EXPECT_EQ(run_extern(n(), "doors", "full", "", "", false), 3);
    // The console notes "-" when the row is given away and "+" when it is taken back, in that
    // order. The plain entry must add nothing, so the text is the same after it. The program's
    // status 3 comes through in both cases.
    EXPECT_EQ(t.console().status_row, "-+");
    EXPECT_EQ(run_extern(n(), "doors", "plain", "", "", false), 3);
    EXPECT_EQ(t.console().status_row, "-+");
}

TEST_F(externs_test, SlashTurnsSlashesOfTheArgumentIntoBackslashes) {
    group("doors", "dos /slash /command=\"args %i\"\n");
    EXPECT_EQ(run_extern(n(), "doors", "dos", "a/b/c", "", false), 0);
    EXPECT_EQ(args_given(), (std::vector<std::string>{"a\\b\\c"}));
}

// The extern argument is given whole, not cut to the 85 characters of a template value.
TEST_F(externs_test, TheArgumentReachesTheProgramWhole) {
    group("_send", "z /command=\"args %i\"\n");
    // The last part alone has 120 characters, more than the 85 of a template value. A cut would
    // shorten the path and lose the word "second" behind it.
    std::string name = path_of(std::string(120, 'f'));
    EXPECT_EQ(run_extern(n(), "_send", "z", name + " second", "", false), 0);
    EXPECT_EQ(args_given(), (std::vector<std::string>{name, "second"}));
}

TEST_F(externs_test, DropHangsUpAndTheProgramStillRuns) {
    t.go_remote();
    caller(1, 0);
    group("_system", "after /drop /command=\"args after the call\"\n");
    EXPECT_EQ(run_extern(n(), "_system", "after", "", "", false), 0);
    // DTR at 0 is how the hang-up shows on the line. The run still gives 0 and the program's words
    // are recorded, so losing the line does not stop the entry.
    EXPECT_EQ(t.line().dtr, 0);
    EXPECT_EQ(args_given(), (std::vector<std::string>{"after", "the", "call"}));
}

TEST_F(externs_test, ResetOpensTheLineAgainAtTheCallsSpeed) {
    t.go_remote(9600);
    group("doors", "door /reset /command=\"args x\"\n");
    // Counted beforehand because going remote may already have opened the line. The entry must add
    // exactly one opening, with one close, and keep the 9600 of the call.
    int opens = t.line().opens;
    EXPECT_EQ(run_extern(n(), "doors", "door", "", "", true), 0);
    EXPECT_EQ(t.line().opens, opens + 1);
    EXPECT_EQ(t.line().closes, 1);
    EXPECT_EQ(t.line().speed, 9600u);
}

// A kestle entry that runs itself ends with a word in the events log, not with the stack.
TEST_F(externs_test, AnEntryThatRunsItselfStops) {
    caller(1, 0);
    // The group has one entry, so the command "loop" leads straight back to that same entry. A
    // limit on the depth breaks the circle: the dispatch returns normally and the file's path goes
    // to the log.
    std::string path = group("loop", "loop /kestle /command=loop\n");
    EXPECT_FALSE(ending_of([&] { shell::dispatch_line(n(), "loop"); }));
    EXPECT_TRUE(logged("events", "foreign: Extern \"" + path + "\" runs itself too deeply"));
}

// ---- a caller's text reaches a program only as data ----

TEST_F(menu_test, HostileArgumentsReachTheProgramAsWordsOfData) {
    caller(1, 0);
    const std::string canary = out("canary");
    // The system's shell looks for a bare name along PATH: its entries name bin's program.
    const std::string args = (bin() / "args").string();
    group("doors",
          "direct /slip /command=\"args %i\"\n"
          "shelled /slip /shell /command=\"" +
              args +
              " %i\"\n"
              "single /slip /shell /command=\"" +
              args + " '[%i]'\"\n");
    // The caller's line holds at most 80 characters: the canary's path is long, so the words
    // that would make it name it beside the programs' working directory.
    working_directory in_scratch(scratch.path());
    // Each text would create a file named canary if a shell read it as code: through a separator,
    // a substitution, a pipe, a redirection, or a quote that closes the one around it. The working
    // directory is the scratch directory, so the short name would land on the path being checked.
    const char* hostile[] = {
        "a; touch canary",   "$(touch canary)", "`touch canary`",          "x | touch canary",
        "x && touch canary", "> canary",        "it's '; touch canary; '", "\"; touch canary; \"",
    };
    for (const char* h : hostile) {
        // Both entries must give the same words, although one passes through the shell, which
        // would otherwise act on the special characters.
        for (const char* entry : {"direct", "shelled"}) {
            SCOPED_TRACE(std::string(entry) + ": " + h);
            // Without this, the output of the entry before could pass for that of a program that
            // never started.
            std::filesystem::remove(out("args"));
            EXPECT_FALSE(command(std::string("doors ") + entry + " " + h));
            EXPECT_FALSE(std::filesystem::exists(canary));
            // As a program run directly gets them: the words, nothing run.
            std::vector<std::string> words;
            std::string w;
            // Builds the expected words by splitting at spaces only, with runs of spaces giving no
            // empty words. "a; touch canary" becomes "a;", "touch" and "canary", with the
            // semicolon kept as an ordinary character.
            for (const char* c = h; *c; ++c) {
                if (*c == ' ') {
                    if (!w.empty()) words.push_back(w);
                    w.clear();
                } else {
                    w += *c;
                }
            }
            if (!w.empty()) words.push_back(w);
            EXPECT_EQ(args_given(), words);
        }
        for (const char* entry : {"single"}) {
            SCOPED_TRACE(std::string(entry) + ": " + h);
            std::filesystem::remove(out("args"));
            EXPECT_FALSE(command(std::string("doors ") + entry + " " + h));
            EXPECT_FALSE(std::filesystem::exists(canary));
            std::vector<std::string> got = args_given();
            // Here %i stands inside quotes of the entry's own, so the text must stay a single
            // word, spaces and quotes included: "[a; touch canary]".
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], std::string("[") + h + "]");
        }
    }
}

// ---- the shell command ----

TEST_F(menu_test, TheShellCommandIsTheSysops) {
    // The shell command uses two entries: "shell" when nothing follows it, and "command", which
    // gets the rest of the line as %i.
    group("_system", "shell /shell /command=\"echo entry > " + out("shell") +
                         "\"\n"
                         "command /shell /command=%i\n");
    caller(5, 8);
    EXPECT_FALSE(command("shell"));
    EXPECT_FALSE(command("shell touch " + out("refused")));
    // Privilege 8 is one short. The whole output is compared, so both forms give the refusal and
    // nothing else, and neither is logged.
    EXPECT_EQ(shown(), "\nInsufficient Privilege.\n\nInsufficient Privilege.\n");
    EXPECT_FALSE(out_exists("shell"));
    EXPECT_FALSE(out_exists("refused"));
    EXPECT_TRUE(log("events").empty());

    caller(5, 9);
    forget_shown();
    EXPECT_FALSE(command("shell"));
    EXPECT_EQ(shown(), "\n[shell - type \"exit\" to return]\n");
    EXPECT_EQ(read_out("shell"), "entry\n");
    EXPECT_TRUE(logged("events", "shell: < entry >"));
    // With an argument the sysop's command line runs as the shell reads it.
    working_directory in_scratch(scratch.path());
    EXPECT_FALSE(command("shell echo one >cmd; echo two >>cmd"));
    // Two lines prove that ";" and ">>" kept their meaning: this argument is run as shell code,
    // unlike the quoted values in the test above.
    EXPECT_EQ(read_out("cmd"), "one\ntwo\n");
    EXPECT_TRUE(logged("events", "shell: echo one >cmd; echo two >>cmd"));
}

TEST_F(externs_test, ExecuteFileHoldsTheTextAndALineEnd) {
    // Quotes and the final backslash are written as they stand, with only a line end added. The
    // second call replaces the text and does not append to it.
    EXPECT_EQ(externs::write_execute_file(n(), "door 'x' \\"), 0);
    EXPECT_EQ(read_file(bin() / "execute.bat"), "door 'x' \\\n");
    EXPECT_EQ(externs::write_execute_file(n(), "second"), 0);
    EXPECT_EQ(read_file(bin() / "execute.bat"), "second\n");

    // Points bin at a directory that does not exist, so the write fails with -1. The message goes
    // to the screen, and the errors log adds the full path.
    n().cfg.bin = path_of("no/such/bin");
    EXPECT_EQ(externs::write_execute_file(n(), "third"), -1);
    EXPECT_NE(shown().find("execute: No such file or directory"), std::string::npos) << shown();
    // The report names the file, not the one it was being written into beside it.
    EXPECT_TRUE(logged(
        "errors", "execute: No such file or directory, " + path_of("no/such/bin/execute.bat")));
}

}  // namespace
}  // namespace kestle::testing
