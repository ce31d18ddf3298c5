// The line editor: entry and its slash commands, the full buffer, the "Edit>" menu with its line
// ranges, listings through the terminal filter and their break, reading a file in, the upload,
// the files read and written, the work files, the editing of a file, and the external editor's
// menu.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "messages/context.h"
#include "messages/editor.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

using lines_t = std::vector<std::string>;

// Entry from an empty buffer: what the keys give back and leave in the buffer.
struct entry_case {
    const char* name;
    const char* keys;
    int result;
    lines_t lines;
    const char* shows;  // text the caller must have seen ("" for none)
    const char* never;  // text the caller must not have seen ("" for none)
};
void PrintTo(const entry_case& c, std::ostream* os) {
    *os << c.name;
}

class entry_test : public editor_fixture, public ::testing::WithParamInterface<entry_case> {};

TEST_P(entry_test, Keys) {
    const entry_case& c = GetParam();
    EXPECT_EQ(run(0, c.keys), c.result);
    EXPECT_EQ(lines(), c.lines);
    if (*c.shows) {
        EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
    }
    if (*c.never) {
        EXPECT_EQ(shown().find(c.never), std::string::npos) << shown();
    }
    EXPECT_TRUE(t.console().keys.empty());
}

const entry_case entries[] = {
    // A single "/" opens the menu with nothing in it; S there has nothing to save, and Q with
    // no lines quits at once.
    {"SlashFirstThenSave",
     "/\rS\rQ\r",
     0,
     {},
     "  1> /\n\nEdit> S\nBlank message.\n\nEdit> Q\n",
     "Okay"},
    // "/s" as the very first line ends the editor with no lines.
    {"SaveAsFirstLine", "/s\r", 0, {}, "  1> /s\n", "Edit>"},
    {"SaveKeepsTheLines",
     "one\r\rthree\r.S\r",
     3,
     {"one", "", "three"},
     "  3> three\n  4> .S\n",
     ""},
    {"QuitAfterThreeLinesAsksNothing",
     "a\rb\rc\r/q\r",
     0,
     {},
     "  4> /q\nEntry aborted.\n",
     "Okay to quit"},
    {"QuitAfterFourLinesAsks",
     "a\rb\rc\rd\r/Q\ry\r",
     0,
     {},
     "  5> /Q\nOkay to quit, without saving? y\nEntry aborted.\n",
     ""},
    {"NoToTheQuestionGoesOn",
     "a\rb\rc\rd\r.q\rn\re\r/s\r",
     5,
     {"a", "b", "c", "d", "e"},
     "without saving? n\n  5> e\n",
     "Entry aborted"},
    {"HelpLine",
     "/?\rone\r/s\r",
     1,
     {"one"},
     "  1> /?\n\nType / when done, /q to quit, /s to save.\n\n  1> one\n",
     ""},
    {"ExGoesToTheMenu", "one\r/EX\rS\r", 1, {"one"}, "  2> /EX\n\nEdit> S\n", ""},
    {"DotGoesToTheMenu", "one\r.\rS\r", 1, {"one"}, "  2> .\n\nEdit> S\n", ""},
    // What only looks like a command is text.
    {"OtherSlashLinesAreText", "/sx\r/ s\r/s\r", 2, {"/sx", "/ s"}, "", ""},
};
INSTANTIATE_TEST_SUITE_P(Entry, entry_test, ::testing::ValuesIn(entries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(editor_fixture, TheBannerAndTheLineCount) {
    EXPECT_EQ(run(16, "/s\r"), 0);
    EXPECT_EQ(shown(),
              "\nEnter message, single / when done.\n/s to save or /q to quit without saving.\n"
              "\n  1> /s\n");
    forget_shown();
    buffer({"a", "b"});
    EXPECT_EQ(run(2 | 16, "S\r"), 1);
    EXPECT_EQ(shown(),
              "\nEnter message, single / when done.\n/s to save or /q to quit without saving.\n"
              "\n\n[...2 Lines...]\n\nEdit> S\n");
}

// The line that fills the buffer is stored, then the menu follows.
TEST_F(editor_fixture, AFullBufferGoesToTheMenu) {
    buflines(5);  // lines 1 to 3
    EXPECT_EQ(run(0, "a\rb\rc\rS\r"), 1);
    EXPECT_EQ(lines(), (lines_t{"a", "b", "c"}));
    EXPECT_NE(shown().find("  3> c\nToo many lines.\n\nEdit> S\n"), std::string::npos) << shown();

    // A at the menu has no room left either; nor has I.
    forget_shown();
    EXPECT_EQ(run(2, "A\rI2\rQ\ry\r"), 0);
    EXPECT_NE(shown().find("Edit> A\nToo many lines.\n\nEdit> I2\nToo many lines.\n"),
              std::string::npos)
        << shown();
}

// Word wrap moves the last word of a long line to the next one; when the line was the last the
// buffer holds, the word stays where it was typed instead of becoming the menu's command.
TEST_F(editor_fixture, TheWordWrapTakesStaysOnTheLastLine) {
    buflines(4);  // lines 1 and 2
    const std::string words = "The quick brown fox jumps over the lazy dog, and then it runs off ";
    const std::string last = "sideways";  // passes the margin of 72
    // The return typed after the word comes to the menu, as an empty line.
    EXPECT_EQ(run(0, "first\r" + words + last + "\rQ\r"), 0);
    EXPECT_EQ(lines(), (lines_t{"first", words + last}));
    EXPECT_NE(shown().find("Too many lines.\n\nEdit> \n\nEdit> Q\n"), std::string::npos) << shown();

    // With room left the word begins the next line.
    buflines(256);
    EXPECT_EQ(run(0, "first\r" + words + last + " more\r/s\r"), 3);
    EXPECT_EQ(lines(), (lines_t{"first", words, last + " more"}));
}

// The menu on a buffer of five lines: what the keys give back and leave in the buffer.
struct menu_case {
    const char* name;
    const char* keys;
    int result;
    lines_t lines;
    const char* shows;
};
void PrintTo(const menu_case& c, std::ostream* os) {
    *os << c.name;
}

class menu_test : public editor_fixture, public ::testing::WithParamInterface<menu_case> {};

TEST_P(menu_test, Keys) {
    const menu_case& c = GetParam();
    buffer({"one", "two", "three", "four", "five"});
    EXPECT_EQ(run(2, c.keys), c.result);
    EXPECT_EQ(lines(), c.lines);
    if (*c.shows) {
        EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
    }
    EXPECT_TRUE(t.console().keys.empty());
}

const lines_t five = {"one", "two", "three", "four", "five"};

const menu_case menus[] = {
    {"DeleteTheLastLine", "D5\rS\r", 1, {"one", "two", "three", "four"}, ""},
    {"DeleteARangeAfterABlank", "D 2 3\rS\r", 1, {"one", "four", "five"}, ""},
    {"DeleteARangeRightAfterTheLetter", "D2 3\rS\r", 1, {"one", "four", "five"}, ""},
    {"DeleteOutOfRange", "D7\rS\r", 1, five, "Edit> D7\nLine out of range 1-5\n"},
    {"DeleteEndOutOfRange", "D2 6\rS\r", 1, five, "Line out of range 1-5\n"},
    {"DeleteAsked", "D\r2 3\rS\r", 1, {"one", "four", "five"}, "Delete (1-5)? 2 3\n"},
    {"DeleteAskedNothing", "D\r\rS\r", 1, five, "Delete (1-5)? \n"},
    {"DeleteNegative", "D-2 -3\rS\r", 1, {"one", "four", "five"}, ""},
    {"DeleteEndBelowStart", "D4 2\rS\r", 1, {"one", "two", "three", "five"}, ""},
    {"DeleteZero", "D0\rS\r", 1, five, ""},
    {"DeleteAll", "D1 5\rS\rQ\r", 0, {}, "Blank message.\n"},
    {"EditALine",
     "E3\rTHREE\rS\r",
     1,
     {"one", "two", "THREE", "four", "five"},
     "Edit> E3\n\n  3: three\n  3: THREE\n"},
    {"EditEmptyReplyKeeps", "E 3\r\rS\r", 1, five, "\n  3: three\n  3: \n"},
    {"EditAsked",
     "E\r2\rTWO\rS\r",
     1,
     {"one", "TWO", "three", "four", "five"},
     "Edit (1-5)? 2\n\n  2: two\n  2: TWO\n"},
    {"EditOutOfRange", "E6\rS\r", 1, five, "Line out of range 1-5\n"},
    {"InsertBeforeALine",
     "I2\rnew a\rnew b\r/\rS\r",
     1,
     {"one", "new a", "new b", "two", "three", "four", "five"},
     "Edit> I2\n  2: new a\n  3: new b\n"},
    {"InsertAsked",
     "I\r1\rzero\r.ex\rS\r",
     1,
     {"zero", "one", "two", "three", "four", "five"},
     "Insert (1-5)? 1\n  1: zero\n"},
    {"InsertHelp", "I5\r/?\r.\rS\r", 1, five, "  5: /?\n\nType / when done, /q to quit"},
    {"InsertSaves",
     "I5\rfour and a half\r/s\r",
     6,
     {"one", "two", "three", "four", "four and a half", "five"},
     ""},
    {"InsertQuitsAtOnce", "I1\r/q\r", 0, {}, "  1: /q\nEntry aborted.\n"},
    {"InsertOutOfRange", "I6\rS\r", 1, five, "Line out of range 1-5\n"},
    {"AddAfterTheLast",
     "A\rsix\r/s\r",
     6,
     {"one", "two", "three", "four", "five", "six"},
     "Edit> A\n  6> six\n"},
    {"AddAndBackToTheMenu", "A\rsix\r/\rD1\rS\r", 1, {"two", "three", "four", "five", "six"}, ""},
    {"ClearYes", "C\ry\rS\rQ\r", 0, {}, "Ok to clear? y\n\nEdit> S\nBlank message.\n"},
    {"ClearNo", "C\rn\rS\r", 1, five, "Ok to clear? n\n"},
    {"QuitAsksWithMoreThanTwoLines", "Q\ry\r", 0, five, "Edit> Q\nOkay to quit? y\n"},
    {"QuitOnAReplyBeginningWithQ", "Q\rquit\r", 0, five, "Okay to quit? quit\n"},
    {"QuitNo", "Q\rn\rS\r", 1, five, "Okay to quit? n\n"},
    {"QuitAtOnceWithTwoLines", "D3 5\rQ\r", 0, {"one", "two"}, "Edit> Q\n"},
    {"OtherLetters", "Z\rS\r", 1, five, "Edit> Z\nType ? for menu\n"},
    {"NothingForAnEmptyLineOrASemicolon", "\r;\rS\r", 1, five, "Edit> \n\nEdit> ;\n\nEdit> S\n"},
};
INSTANTIATE_TEST_SUITE_P(Menu, menu_test, ::testing::ValuesIn(menus),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(editor_fixture, AnEmptyBufferHasNothingToDeleteOrEditAndEntersWhatIsInserted) {
    EXPECT_EQ(run(2, "D\rE2\rL\rP\rI\rfirst\r/s\r"), 1);
    EXPECT_EQ(lines(), (lines_t{"first"}));
    EXPECT_NE(shown().find("[...0 Lines...]\n\nEdit> D\nNothing to Delete\n\nEdit> E2\nNothing to "
                           "Edit\n\nEdit> L\n\nEdit> P\n\nEdit> I\n  1> first\n"),
              std::string::npos)
        << shown();
}

TEST_F(editor_fixture, SaveWithAWordBeginningWithAMarksTheTextAnonymous) {
    struct {
        const char* keys;
        bool anonymous;
    } cases[] = {{"S anon\r", true},
                 {"S\r", false},
                 {"save Anonymous\r", true},
                 {"S please\r", false},
                 {"Sanon\r", false}};
    for (const auto& c : cases) {
        n().msg.posting.anonymous = !c.anonymous;
        buffer({"text"});
        EXPECT_EQ(run(2, c.keys), 1) << c.keys;
        EXPECT_EQ(n().msg.posting.anonymous, c.anonymous) << c.keys;
    }
}

TEST_F(editor_fixture, LevelHeadersAndMenu) {
    auto& u = *n().call.current_user;
    u.fake_level = "Wizard";
    u.comment = "knows the tea";
    write_file(t.root() / "kestle/menus/edit", "THE EDIT MENU\n");
    lists({}, {"Subject"});
    hdr()[messages::header::subject] = "old";
    buffer({"text"});
    // H opens the header editor (6 is Subject), "help" and ? show the menu.
    EXPECT_EQ(run(2, "R\r+\rH\r6\r\x18new\r\rhelp\r?\rS\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("Edit> R\n\nLevel Wizard: knows the tea\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Edit> +\n\nLevel Wizard: knows the tea\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Edit> H\n\n< 6> Subject      : old\n"), std::string::npos) << s;
    EXPECT_EQ(hdr()[messages::header::subject], "new");
    EXPECT_NE(s.find("Edit> help\nTHE EDIT MENU\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Edit> ?\nTHE EDIT MENU\n"), std::string::npos) << s;
}

// L and P: forwards, backwards, one line, clipped to the buffer.
struct listing_case {
    const char* keys;
    const char* shown;
};

TEST_F(editor_fixture, ListAndPrint) {
    const listing_case cases[] = {
        {"L\r", "\n  1: one\n  2: two\n  3: three\n  4: four\n  5: five\n"},
        {"L5 2\r", "\n  5: five\n  4: four\n  3: three\n  2: two\n"},
        {"L 3\r", "\n  3: three\n"},
        {"L4 9\r", "\n  4: four\n  5: five\n"},
        {"L9 4\r", "\n  5: five\n  4: four\n"},
        {"L-2\r", "\n  2: two\n"},
        {"L0\r", ""},
        {"P\r", "\none\ntwo\nthree\nfour\nfive\n"},
        {"P 3 1\r", "\nthree\ntwo\none\n"},
    };
    for (const listing_case& c : cases) {
        buffer({"one", "two", "three", "four", "five"});
        forget_shown();
        EXPECT_EQ(run(2, std::string(c.keys) + "S\r"), 1);
        std::string s = shown();
        std::string after = s.substr(s.find('\n', s.find("Edit> ")) + 1);
        EXPECT_EQ(after.substr(0, after.find("\nEdit> S")), c.shown) << c.keys;
    }
}

// What a stranger wrote and the caller quoted cannot retitle or question the caller's terminal
// when it is listed; its colours still show.
TEST_F(editor_fixture, ListingsPassTheTerminalFilter) {
    buffer({"> \x1b]0;owned\x07hello", "> \x1b[31mred\x1b[0m \x1b[6n\x05"});
    EXPECT_EQ(run(2, "L\rP\rE2\r\rS\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("\n  1: > hello\n  2: > \x1b[31mred\x1b[0m \n"), std::string::npos) << s;
    EXPECT_NE(s.find("\n> hello\n> \x1b[31mred\x1b[0m \n"), std::string::npos) << s;
    EXPECT_NE(s.find("\n  2: > \x1b[31mred\x1b[0m \n  2: "), std::string::npos) << s;
    EXPECT_EQ(s.find("owned"), std::string::npos);
    EXPECT_EQ(s.find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(s.find('\x05'), std::string::npos);
    // The buffer itself is what was quoted.
    EXPECT_EQ(edit().line(1), "> \x1b]0;owned\x07hello");
}

// A space or ctrl-C while the lines go out ends the listing.
TEST_F(editor_fixture, AStopKeyEndsTheListing) {
    buffer({"one", "two", "three", "four", "five"});
    EXPECT_EQ(run(2, "L\r S\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("Edit> L\n\n  1: one\n\nEdit> S\n"), std::string::npos) << s;
}

TEST_F(editor_fixture, ReadAFileIn) {
    put_home("notes", "first line\r\nsecond line\r\n");
    buffer({"old"});
    EXPECT_EQ(run(2, "Y notes\rS\r"), 1);
    EXPECT_EQ(lines(), (lines_t{"first line", "second line"}));
    EXPECT_NE(shown().find("Edit> Y notes\n[..2 lines read..]\n"), std::string::npos) << shown();

    // An empty file empties the buffer and says nothing.
    put_home("empty", "");
    forget_shown();
    EXPECT_EQ(run(2, "Y empty\rQ\r"), 0);
    EXPECT_EQ(lines(), lines_t{});
    EXPECT_EQ(shown().find("lines read"), std::string::npos) << shown();
}

TEST_F(editor_fixture, AFileThatCannotBeReadInLeavesTheBufferAlone) {
    buffer({"my", "own", "text"});
    // Missing, refused by the name check, and more than one name.
    EXPECT_EQ(run(2, "Y missing\rY ../secret\rY a b\rS\r"), 1);
    EXPECT_EQ(lines(), (lines_t{"my", "own", "text"}));
    const std::string s = shown();
    EXPECT_NE(s.find("Edit> Y missing\n\nreadfile: No such file or directory, "), std::string::npos)
        << s;
    EXPECT_NE(s.find("Edit> Y ../secret\nIllegal filename.\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Edit> Y a b\nSingle files only.\n"), std::string::npos) << s;
    EXPECT_NE(errors_log().find("readfile: No such file or directory, "), std::string::npos);
}

// The files the editor reads: pieces of at most 84 characters, cut at CR or LF.
struct read_case {
    const char* name;
    std::string text;
    lines_t lines;
};
void PrintTo(const read_case& c, std::ostream* os) {
    *os << c.name;
}

class read_test : public editor_fixture, public ::testing::WithParamInterface<read_case> {};

TEST_P(read_test, Lines) {
    const read_case& c = GetParam();
    std::string path = put_home("file", c.text);
    EXPECT_EQ(messages::read_file_into_buffer(n(), path, false), 1);
    EXPECT_EQ(lines(), c.lines);
}

const std::string x84(84, 'x');
const read_case reads[] = {
    {"LineFeeds", "a\nb\n", {"a", "b"}},
    {"CarriageReturnsAndLineFeeds", "a\r\nb\r\n", {"a", "b"}},
    {"NoLineEndAtTheEnd", "a\nlast", {"a", "last"}},
    {"EmptyLines", "\n\nc\n", {"", "", "c"}},
    {"LongLineInPieces",
     std::string(200, 'y') + "\nz\n",
     {std::string(84, 'y'), std::string(84, 'y'), std::string(32, 'y'), "z"}},
    // A line that fills a piece exactly brings no empty line after it.
    {"ExactlyOnePiece", x84 + "\n" + x84 + "\r\nz\n", {x84, x84, "z"}},
    {"TwoPiecesExactly", x84 + x84 + "\nz\n", {x84, x84, "z"}},
    {"ACarriageReturnEndsTheLine", "ab\rcd\nef\n", {"ab", "ef"}},
    {"Empty", "", {}},
};
INSTANTIATE_TEST_SUITE_P(Files, read_test, ::testing::ValuesIn(reads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(editor_fixture, ReadingStopsBelowTheBufferSize) {
    buflines(7);  // edit_max 5: at most 4 lines are read
    std::string path = put_home("file", "1\n2\n3\n4\n5\n6\n");
    EXPECT_EQ(messages::read_file_into_buffer(n(), path, false), 1);
    EXPECT_EQ(lines(), (lines_t{"1", "2", "3", "4"}));
}

TEST_F(editor_fixture, AFileThatCannotBeRead) {
    buffer({"old"});
    EXPECT_EQ(messages::read_file_into_buffer(n(), home_file("none"), false), 0);
    EXPECT_EQ(edit().edit_count, 0);
    EXPECT_NE(errors_log().find("readfile: No such file or directory, " + home_file("none")),
              std::string::npos)
        << errors_log();

    // With the choice to create it the caller is asked, by the file's name.
    keys("y\rn\r");
    EXPECT_EQ(messages::read_file_into_buffer(n(), home_file("plan"), true), 1);
    EXPECT_EQ(messages::read_file_into_buffer(n(), home_file("plan"), true), 0);
    EXPECT_NE(shown().find("\nCreate plan? y\n\nCreate plan? n\n"), std::string::npos) << shown();
    EXPECT_EQ(edit().edit_count, 0);
    EXPECT_FALSE(std::filesystem::exists(home() / "plan"));

    // A device is never read; a directory is reported.
    EXPECT_EQ(messages::read_file_into_buffer(n(), "/dev/null", true), 0);
    EXPECT_NE(errors_log().find("Attempt to read/write a device"), std::string::npos);
    std::filesystem::create_directories(home() / "dir");
    EXPECT_EQ(messages::read_file_into_buffer(n(), home_file("dir"), false), 0);
    EXPECT_NE(errors_log().find("readfile: Is a directory"), std::string::npos) << errors_log();
}

// Only a file that is not there is offered for creating: one that is there but cannot be opened
// now would be replaced by whatever the caller saves.
TEST_F(editor_fixture, AFileThatIsThereButCannotBeOpenedIsNotOfferedForCreating) {
    std::filesystem::create_directories(home());
    std::filesystem::create_symlink("loop", home() / "loop");  // opening it fails (ELOOP)
    keys("y\rA\rnew text\r/s\r");
    EXPECT_EQ(messages::read_file_into_buffer(n(), home_file("loop"), true), 0);
    EXPECT_EQ(messages::edit_file(n(), home_file("loop"), true), 0);
    EXPECT_EQ(shown().find("Create"), std::string::npos) << shown();
    EXPECT_NE(
        errors_log().find("readfile: Too many levels of symbolic links, " + home_file("loop")),
        std::string::npos)
        << errors_log();
    EXPECT_TRUE(std::filesystem::is_symlink(home() / "loop"));
    // Nothing was asked: the keys are still waiting.
    const auto& left = t.console().keys;
    EXPECT_EQ(std::string(left.begin(), left.end()), "y\rA\rnew text\r/s\r");
}

TEST_F(editor_fixture, WriteTheBuffer) {
    buffer({"one", "", std::string(84, 'z')});
    std::string path = put_home("out", "an old text that was longer than the new one\n");
    EXPECT_EQ(messages::write_buffer_to_file(n(), path), 1);
    EXPECT_EQ(home_text("out"), "one\n\n" + std::string(84, 'z') + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);

    // And back: the same lines.
    buffer({});
    EXPECT_EQ(messages::read_file_into_buffer(n(), path, false), 1);
    EXPECT_EQ(lines(), (lines_t{"one", "", std::string(84, 'z')}));

    EXPECT_EQ(messages::write_buffer_to_file(n(), "/dev/null"), 0);
    EXPECT_NE(errors_log().find("Attempt to read/write a device"), std::string::npos);
    EXPECT_EQ(messages::write_buffer_to_file(n(), home_file("no/such/dir")), 0);
    EXPECT_NE(errors_log().find("writefile: No such file or directory"), std::string::npos)
        << errors_log();
}

// A work file is made afresh: a link planted under its name is removed, and what it pointed
// at stays as it was.
TEST_F(editor_fixture, AWorkFileNeverFollowsALinkPlantedInItsPlace) {
    write_file(t.root() / "outside", "not yours\n");
    std::filesystem::create_directories(home());
    for (const char* name : {"_edit", "_post"}) {
        std::filesystem::create_symlink(t.root() / "outside", home() / name);
        std::string path = messages::create_work_file(n(), name, "the text\n");
        EXPECT_EQ(path, home_file(name));
        EXPECT_FALSE(std::filesystem::is_symlink(home() / name));
        EXPECT_EQ(home_text(name), "the text\n");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0007, 0u) << name;
    }
    // A link to nowhere is taken away the same way.
    std::filesystem::create_symlink(t.root() / "nowhere", home() / "_mail");
    EXPECT_EQ(messages::create_work_file(n(), "_mail"), home_file("_mail"));
    EXPECT_EQ(home_text("_mail"), "");
    EXPECT_FALSE(std::filesystem::exists(t.root() / "nowhere"));

    // The buffer written to a link's name.
    std::filesystem::create_symlink(t.root() / "outside", home() / "linked");
    buffer({"mine"});
    EXPECT_EQ(messages::write_buffer_to_file(n(), home_file("linked")), 1);
    EXPECT_EQ(home_text("linked"), "mine\n");
    EXPECT_EQ(read_file(t.root() / "outside"), "not yours\n");

    // Nobody logged in: no home, no work file.
    n().call.current_user.reset();
    EXPECT_EQ(messages::create_work_file(n(), "_edit", "x"), "");
}

// The upload: a receiver of the test's own stands in for the transfer program.
class upload_test : public editor_fixture {
  protected:
    upload_test() {
        n().call.protocol_letter = 'Z';
        editor().receive_upload = [this](messages::context&, const std::string& path) {
            received_into = path;
            existed = std::filesystem::exists(std::filesystem::symlink_status(path));
            if (!upload_ok) return false;
            write_file(path, upload);
            return true;
        };
    }
    std::string upload = "line one\r\nline two\r\nbad\bline\r\nlast\r\n";
    bool upload_ok = true;
    std::string received_into;
    bool existed = true;
};

TEST_F(upload_test, AnIllegalCharacterIsReportedAndKeepsTheTextFromBeingSaved) {
    buffer({"old"});
    EXPECT_EQ(run(2, "U\ry\rS\rE\rL\rS\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("Edit> U\nUpload text via Z protocol? y\n\n"
                     "Illegal character \b (Hex 08) at line 3\n\n[..4 line(s) received..]\n"
                     "\nList, Edit, Save, Retry, or Quit ? S\nCan't.. Illegal character, "
                     "remember?\n\nList, Edit, Save, Retry, or Quit ? E\n\nEdit> L\n"),
              std::string::npos)
        << s;
    // E loaded it into the buffer, where it can be put right; the body is the buffer.
    EXPECT_EQ(lines(), (lines_t{"line one", "line two", "bad\bline", "last"}));
    EXPECT_FALSE(editor().body_in_file);
    EXPECT_EQ(messages::editor_body(n()).kind, 0);
    EXPECT_EQ(received_into, home_file("_upload"));
}

TEST_F(upload_test, ACleanUploadIsSavedAsTheWorkFile) {
    upload = "tab\there\f\r\n\x82t\xe9\n";
    buffer({"old"});
    EXPECT_EQ(run(2, "U\ry\rL\rS\r"), 1);
    const std::string s = shown();
    EXPECT_EQ(s.find("Illegal"), std::string::npos) << s;
    // (The console shows the tab as blanks.)
    EXPECT_NE(s.find("[..2 line(s) received..]\n\nList, Edit, Save, Retry, or Quit ? L\n"
                     "tab     here\f\n\x82t\xe9\n\nList"),
              std::string::npos)
        << s;
    EXPECT_TRUE(editor().body_in_file);
    EXPECT_EQ(editor().edit_work_file, home_file("_upload"));
    messages::text_ref body = messages::editor_body(n());
    EXPECT_EQ(body.kind, 1);
    EXPECT_EQ(body.path, home_file("_upload"));
    EXPECT_EQ(body.start, 0);
    EXPECT_EQ(body.length, 0);
}

TEST_F(upload_test, EachControlCharacterIsShownOnlyWhenItCannotSteerTheTerminal) {
    upload = "ok\n\x1b[2Jclear\nring\x07\nask\x05\n";
    buffer({"old"});
    EXPECT_EQ(run(2, "U\ry\rQ\rS\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("Illegal character  (Hex 1B) at line 2\nIllegal character \x07 (Hex 07) at "
                     "line 3\nIllegal character  (Hex 05) at line 4\n"),
              std::string::npos)
        << s;
}

TEST_F(upload_test, AFailedOrEmptyUploadKeepsTheText) {
    buffer({"my text"});
    upload_ok = false;
    EXPECT_EQ(run(2, "U\ry\rS\r"), 1);
    EXPECT_NE(shown().find("Upload text via Z protocol? y\n\n\n< unsuccessful >\n"),
              std::string::npos)
        << shown();
    EXPECT_EQ(lines(), lines_t{"my text"});
    EXPECT_FALSE(editor().body_in_file);

    upload_ok = true;
    upload = "";
    forget_shown();
    EXPECT_EQ(run(2, "U\ry\rS\r"), 1);
    EXPECT_NE(shown().find("\n[..0 line(s) received..]\n\n< unsuccessful >\n"), std::string::npos)
        << shown();
    EXPECT_EQ(lines(), lines_t{"my text"});

    forget_shown();
    EXPECT_EQ(run(2, "U\rn\rS\r"), 1);
    EXPECT_NE(shown().find("Upload text via Z protocol? n\n\nEdit> S\n"), std::string::npos);
}

TEST_F(upload_test, QuitRemovesTheUploadAndRetryAsksAgain) {
    buffer({"my text"});
    upload = "new\n";
    EXPECT_EQ(run(2, "U\ry\rX\rR\ry\rQ\rS\r"), 1);
    const std::string s = shown();
    EXPECT_NE(s.find("or Quit ? X\n\nList, Edit, Save, Retry, or Quit ? R\nUpload text via Z "
                     "protocol? y\n"),
              std::string::npos)
        << s;
    EXPECT_FALSE(std::filesystem::exists(home() / "_upload"));
    EXPECT_EQ(lines(), lines_t{"my text"});
    EXPECT_FALSE(editor().body_in_file);
}

TEST_F(upload_test, HeadersAreOfferedWithTheAlterList) {
    lists({}, {"Subject"});
    buffer({"x"});
    upload = "new\n";
    EXPECT_EQ(run(2, "U\ry\rH\r\rS\r"), 1);
    EXPECT_NE(shown().find("\nList, Edit, Save, Headers, Retry, or Quit ? H\n\n< 6> Subject"),
              std::string::npos)
        << shown();
}

TEST_F(upload_test, AnUploadLargerThanTheBufferIsNotLoaded) {
    buflines(6);  // edit_max 4, and 3 lines read
    upload = "1\n2\n3\n4\n5\n";
    EXPECT_EQ(run(2, "U\ry\rE\rS\r"), 1);
    EXPECT_NE(shown().find("or Quit ? E\nFile too large to be edited.\n"), std::string::npos)
        << shown();
    // Four lines fit the count but not the reading, which keeps a line free.
    upload = "1\n2\n3\n4\n";
    forget_shown();
    EXPECT_EQ(run(2, "U\ry\rE\rQ\rQ\r"), 0);
    EXPECT_NE(shown().find("or Quit ? E\nFile too large to be edited.\n"), std::string::npos)
        << shown();
}

TEST_F(upload_test, TheUploadGoesToAFreshName) {
    write_file(t.root() / "outside", "not yours\n");
    std::filesystem::create_directories(home());
    std::filesystem::create_symlink(t.root() / "outside", home() / "_upload");
    upload = "new\n";
    EXPECT_EQ(run(2, "U\ry\rS\r"), 1);
    EXPECT_FALSE(existed);
    EXPECT_EQ(read_file(t.root() / "outside"), "not yours\n");
    EXPECT_EQ(home_text("_upload"), "new\n");
}

// Only the menu's S with a word beginning with A marks a text anonymous: each other way of saving
// clears a mark left from an earlier text, and a text that is not saved leaves it alone.
TEST_F(upload_test, EveryOtherSaveClearsTheAnonymousMark) {
    const struct {
        const char* name;
        bool external;  // the caller's editor is an external one (which cannot be started here)
        int flags;
        const char* keys;
        int result;
        bool anonymous;
    } cases[] = {
        {"entry /s", false, 0, "text\r/s\r", 1, false},
        {"add /s", false, 2, "A\rmore\r/s\r", 2, false},
        {"insert /s", false, 2, "I1\rfirst\r/s\r", 2, false},
        {"upload saved", false, 2, "U\ry\rS\r", 1, false},
        {"external editor saved", true, 2, "S", 1, false},
        {"menu S anon", false, 2, "S anon\r", 1, true},
        {"entry /q", false, 0, "text\r/q\r", 0, true},
        {"entry /s with no text", false, 0, "/s\r", 0, true},
        {"menu Q", false, 2, "Q\r", 0, true},
        {"external editor Q", true, 2, "Q", 0, true},
    };
    upload = "new\n";
    for (const auto& c : cases) {
        n().call.current_user->console_editor = c.external ? "missing" : "";
        n().msg.posting.anonymous = true;
        buffer({"text"});
        EXPECT_EQ(run(c.flags, c.keys), c.result) << c.name;
        EXPECT_EQ(n().msg.posting.anonymous, c.anonymous) << c.name;
        EXPECT_TRUE(t.console().keys.empty()) << c.name;
    }
}

// The text comes through the caller's protocol program; without one nothing is received.
TEST_F(editor_fixture, UploadsComeThroughTheCallersProtocol) {
    buffer({"x"});
    EXPECT_EQ(run(2, "U\ry\rS\r"), 1);
    EXPECT_NE(shown().find("protocol? y\n\n\n< unsuccessful >\n"), std::string::npos) << shown();

    std::filesystem::create_directories(n().cfg.bin);
    std::filesystem::create_directories(t.root() / "kestle/extern");
    write_file(t.root() / "kestle/extern/_receive", "X /command=text\n");
    const std::filesystem::path text = std::filesystem::path(n().cfg.bin) / "text";
    write_file(text, "#!/bin/sh\nprintf 'one\\ntwo\\n' > sent.txt\n");
    std::filesystem::permissions(text, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    forget_shown();
    EXPECT_EQ(run(2, "U\ry\rS\r"), 1);
    EXPECT_NE(shown().find("protocol? y\n\n\n[..2 line(s) received..]\n"), std::string::npos)
        << shown();
}

// Editing a file in place with the line editor: the file is read into the buffer and the menu
// follows; what is saved replaces the file.
TEST_F(editor_fixture, EditAFile) {
    std::string plan = put_home("plan", "line one\r\nline two\r\n");
    keys("A\rline three\r/s\r");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 1);
    EXPECT_EQ(home_text("plan"), "line one\nline two\nline three\n");
    EXPECT_NE(shown().find("\n[...2 Lines...]\n\nEdit> A\n  3> line three\n"), std::string::npos)
        << shown();

    // Quitting leaves it as it was.
    keys("D1\rQ\r");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 0);
    EXPECT_EQ(home_text("plan"), "line one\nline two\nline three\n");
}

TEST_F(editor_fixture, EditANewFile) {
    std::filesystem::create_directories(home());
    std::string plan = home_file("plan");
    EXPECT_EQ(messages::edit_file(n(), plan, false), 0);
    EXPECT_FALSE(std::filesystem::exists(plan));

    keys("n\r");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 0);
    EXPECT_FALSE(std::filesystem::exists(plan));

    keys("y\rA\rhello\r/s\r");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 1);
    EXPECT_EQ(home_text("plan"), "hello\n");
}

// Saving a file that the buffer could not hold whole would cut it.
TEST_F(editor_fixture, AFileLongerThanTheBufferIsNotEdited) {
    buflines(5);  // two lines are read
    std::string plan = put_home("plan", "1\n2\n3\n");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 0);
    EXPECT_NE(shown().find("File too large to be edited.\n"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("Edit>"), std::string::npos) << shown();
    EXPECT_EQ(home_text("plan"), "1\n2\n3\n");
}

TEST_F(upload_test, AnUploadSavedReplacesTheEditedFile) {
    std::string plan = put_home("plan", "old\n");
    upload = "up one\r\nup two\r\n";
    keys("U\ry\rS\r");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 1);
    EXPECT_EQ(home_text("plan"), "up one\nup two\n");
}

// Which editor a caller gets: his console editor at the console, his editor on the line, and
// the line editor for an empty name, "none" or "line".
TEST_F(editor_fixture, TheCallersEditor) {
    struct {
        bool local;
        const char* console_editor;
        const char* editor;
        const char* chosen;
    } cases[] = {
        {true, "nano", "vi", "nano"},  {false, "nano", "vi", "vi"}, {true, "", "vi", ""},
        {false, "nano", "", ""},       {true, "None", "vi", ""},    {false, "", "LINE", ""},
        {false, "", "line2", "line2"},
    };
    for (const auto& c : cases) {
        n().call.local_call = c.local ? 1 : 0;
        n().call.current_user->console_editor = c.console_editor;
        n().call.current_user->editor = c.editor;
        EXPECT_EQ(messages::external_editor_name(n()), c.chosen)
            << c.local << " " << c.console_editor << " " << c.editor;
    }
    n().call.current_user.reset();
    EXPECT_EQ(messages::external_editor_name(n()), "");
}

// The external editor's side that needs no program: the work file, its menu, and an editor that
// leaves no file. (An editor that runs is in editor_external_test.cpp.)
class external_menu_test : public editor_fixture {
  protected:
    external_menu_test() { n().call.current_user->console_editor = "missing"; }
};

TEST_F(external_menu_test, NoWorkFileAfterTheEditorAbortsTheEntry) {
    put_home("_edit", "an old work file\n");
    buffer({"old"});
    EXPECT_EQ(run(16, ""), 0);
    EXPECT_NE(shown().find("Entry aborted.\n"), std::string::npos) << shown();
    EXPECT_EQ(edit().edit_count, 0);
    EXPECT_FALSE(editor().body_in_file);
    EXPECT_FALSE(std::filesystem::exists(home() / "_edit"));
}

TEST_F(external_menu_test, TheBufferGoesToTheWorkFileAndTheMenuFollows) {
    buffer({"> quoted \x1b]0;owned\x07line", ""});
    EXPECT_EQ(run(2, "xLS"), 1);
    EXPECT_EQ(home_text("_edit"), "> quoted \x1b]0;owned\x07line\n\n");
    const std::string s = shown();
    EXPECT_NE(s.find("\nList, Edit, Save, or Quit ? X\n\nList, Edit, Save, or Quit ? L\n"
                     "> quoted line\n\n\nList, Edit, Save, or Quit ? S\n"),
              std::string::npos)
        << s;
    expect_body_in_work_file();
}

// A file is not saved by an editor that could not be started, though the file is still there.
TEST_F(external_menu_test, AnEditorThatCannotBeStartedSavesNoFile) {
    std::string plan = put_home("plan", "my plan\n");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 0);
    EXPECT_EQ(home_text("plan"), "my plan\n");
}

// A work file whose reading breaks off while it is listed: the caller is told.
TEST_F(external_menu_test, AListingThatCannotBeReadIsReported) {
    namespace faults = platform::faults;
    buffer({"mine"});
    faults::arm({faults::op::read, 1, faults::action::fail, EIO});
    faults::only_on(home_file("_edit"));
    EXPECT_EQ(run(2, "LS"), 1);
    faults::disarm();
    const std::string s = shown();
    EXPECT_NE(s.find("Quit ? L\n\nreadfile: Input/output error, " + home_file("_edit")),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("mine"), std::string::npos) << s;
}

TEST_F(external_menu_test, QuitAndHeaders) {
    lists({}, {"Subject"});
    buffer({"text"});
    EXPECT_EQ(run(2, "h\rq"), 0);
    EXPECT_NE(shown().find("\nList, Edit, Save, Headers, or Quit ? H\n\n< 6> Subject"),
              std::string::npos)
        << shown();
    EXPECT_FALSE(editor().body_in_file);
    EXPECT_EQ(edit().edit_count, 0);
}

TEST_F(external_menu_test, TheWorkFileNeverFollowsALinkPlantedInItsPlace) {
    write_file(t.root() / "outside", "not yours\n");
    std::filesystem::create_directories(home());
    std::filesystem::create_symlink(t.root() / "outside", home() / "_edit");
    buffer({"mine"});
    EXPECT_EQ(run(2, "S"), 1);
    EXPECT_EQ(read_file(t.root() / "outside"), "not yours\n");
    EXPECT_EQ(home_text("_edit"), "mine\n");

    // Without text for it the old name only goes.
    std::filesystem::remove(home() / "_edit");
    std::filesystem::create_symlink(t.root() / "outside", home() / "_edit");
    EXPECT_EQ(run(0, ""), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home() / "_edit")));
    EXPECT_EQ(read_file(t.root() / "outside"), "not yours\n");
}

}  // namespace
}  // namespace kestle::testing
