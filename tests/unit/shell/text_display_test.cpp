// The text displayer: plain lines, the embedded codes (form feeds, tilde codes), paging, the
// caller's stop keys, devices, missing files; named texts and menus.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/text.h"
#include "node/node.h"
#include "shell/text_display.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

// Runs files through shell::show_file, show_text and show_menu and compares what the caller saw.
// Most tests write a file with show() and read the console back with shown(). Keys given through
// answers() arrive one at a time, as the displayer waits for them, so they answer prompts; the
// stop-key test types on an ordinary line instead, where keys are there early and break off the
// text. The tests also check that prompts use up the keys given and that the break mode is 0 again
// afterwards.
const std::string pager = "[more] \r      \r";  // the prompt and its rubbing out

// Works on the fixture's node, so settings such as lines_per_page made before show() apply to the
// display.
class text_display_test : public shell_fixture {
  protected:
    // Shows a file of this text under the kestle directory.
    void show(std::string_view text) {
        put("text/shown", text);
        shell::show_file(n(), path_of("text/shown"));
    }
};

// One file with the keys its prompts take and the screen it leaves. The typed keys must match the
// prompts exactly, because the test also looks for keys left over.
struct code_case {
    const char* name;
    std::string file;
    std::string typed;  // keys for the pager and the key wait
    std::string shown;
};

// The login gives ~%A a name to show. A percent sign or caret has a meaning here just after a
// tilde, so "100% ^sure^ %A" comes out unchanged.
TEST_F(text_display_test, EmbeddedCodes) {
    t.log_in("alice");
    // One form feed asks at the pager, where n ends the file. Two wait for a key without a prompt
    // and then clear the screen. Three do both: with "xy" the x answers the wait and the y the
    // pager. A ctrl-S is swallowed by either, and the key after it is the answer.
    const code_case cases[] = {
        {"plain", "line one\nline two\n", "", "line one\nline two\n"},
        {"no last line end", "one\ntwo", "", "one\ntwo"},
        {"plain lines are not templates", "100% ^sure^ %A\n", "", "100% ^sure^ %A\n"},
        {"CR LF", "one\r\ntwo\r\n", "", "one\ntwo\n"},
        {"name", "Hello ~%A!\n", "", "Hello alice!\n"},
        {"name first", "~%A here\n", "", "alice here\n"},
        {"unknown escape", "a~%qb\n", "", "ab\n"},
        {"end here", "abc~|def\nghi\n", "", "abc"},
        {"end on its own line", "one\n~|\ntwo\n", "", "one\n"},
        {"clear", "a~*b\n", "", "a<clear>b\n"},
        {"other tilde codes", "~x and ~~ and ~ \n", "", "~x and ~~ and ~ \n"},
        {"tilde at line end", "end~\nnext\n", "", "end~\nnext\n"},
        {"tilde at file end", "x~", "", "x~"},
        {"tilde percent at file end", "x~%", "", "x~%"},
        {"form feed, go on", "one\n\ftwo\n", "y", "one\n" + pager + "two\n"},
        {"form feed, space goes on", "one\n\ftwo\n", " ", "one\n" + pager + "two\n"},
        {"form feed, return goes on", "one\n\ftwo\n", "\r", "one\n" + pager + "two\n"},
        {"form feed, stop", "one\n\ftwo\n", "n", "one\n" + pager},
        {"form feed, ctrl-S is ignored", "one\n\ftwo\n", "\x13y", "one\n" + pager + "two\n"},
        {"two form feeds", "one\n\f\ftwo\n", "x", "one\n<clear>two\n"},
        {"two form feeds, ctrl-S is ignored", "one\n\f\ftwo\n", "\x13x", "one\n<clear>two\n"},
        {"three form feeds", "one\n\f\f\ftwo\n", "xy", "one\n<clear>" + pager + "two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one node, so the screen of the case before has to go first.
        forget_shown();
        // The first call makes this a remote call, even for an empty string, and later ones add
        // keys to the same line.
        answers(c.typed);
        auto ending = ending_of([&] { show(c.file); });
        EXPECT_FALSE(ending.has_value());
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(keys_left(), "");  // every key given was asked for, none more
        EXPECT_EQ(n().out.output_break_mode, 0);
    }
}

TEST_F(text_display_test, TheMoreMenuOnAQuestionMark) {
    put("menus/more", "Y to go on, N to stop\n");
    // The question mark shows the menu and brings the prompt back; the y answers that second
    // prompt, so the pager appears twice in the expected text.
    answers("?y");
    show("one\n\ftwo\n");
    EXPECT_EQ(shown(), "one\n" + pager + "Y to go on, N to stop\n" + pager + "two\n");
}

TEST_F(text_display_test, HighlightCodesOnAnAnsiTerminal) {
    t.go_remote();
    n().out.ansi_terminal = 1;
    // The three carets differ: after a bare tilde it toggles the highlight, after tilde and
    // percent it is a literal caret, and alone it is plain text.
    show("~^Q~^uit or ~%^ or ^ alone\n");
    // ~^ toggles the highlight and shows the character; a plain caret in a coded line is shown.
    EXPECT_EQ(t.line().sent, "\x1b[7mQ\x1b[muit or ^ or ^ alone\r\n");
    EXPECT_EQ(n().out.highlight_depth, 0);
}

TEST_F(text_display_test, PagesEveryPageOfLines) {
    // The prompt comes after each third line. Seven lines therefore ask twice, after 3 and after
    // 6, which takes the two keys of the first case.
    n().out.lines_per_page = 3;
    struct page_case {
        const char* name;
        std::string file;
        std::string typed;
        std::string shown;
    };
    // A form feed or a clear starts the count again. In "1, 2, form feed, 3, 4, 5, 6" the next
    // full page ends after 5 and not after 3. The clear code asks for no key of its own, so that
    // case needs one key, while two form feeds use the x before the pager takes the y.
    const page_case cases[] = {
        {"plain lines", "1\n2\n3\n4\n5\n6\n7\n", "yy",
         "1\n2\n3\n" + pager + "4\n5\n6\n" + pager + "7\n"},
        {"stop at the first page", "1\n2\n3\n4\n5\n", "n", "1\n2\n3\n" + pager},
        {"coded lines count too", "1\n~~2\n3\n4\n", "y", "1\n~~2\n3\n" + pager + "4\n"},
        {"a stop in a coded line", "1\n2\n~~3\n4\n", "n", "1\n2\n~~3\n" + pager},
        {"a form feed starts a page", "1\n2\n\f3\n4\n5\n6\n", "yy",
         "1\n2\n" + pager + "3\n4\n5\n" + pager + "6\n"},
        {"a clear starts a page", "1\n2\n~*3\n4\n5\n6\n", "y",
         "1\n2\n<clear>3\n4\n5\n" + pager + "6\n"},
        {"two form feeds start a page", "1\n2\n\f\f3\n4\n5\n6\n", "xy",
         "1\n2\n<clear>3\n4\n5\n" + pager + "6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget_shown();
        answers(c.typed);
        auto ending = ending_of([&] { show(c.file); });
        EXPECT_FALSE(ending.has_value());
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(keys_left(), "");
    }
}

TEST_F(text_display_test, ACallerWithThePagerOffIsNeverAsked) {
    t.log_in("alice");
    users::user_record& u = *n().call.current_user;
    // This one bit turns off both kinds of prompt: the one after a full page of 2 lines and the
    // one at the form feed, which leaves no trace in the text.
    u.flags[4] |= 1u;  // "Disable pager reading messages"
    n().out.lines_per_page = 2;
    show("1\n2\n3\n\f4\n5\n");
    EXPECT_EQ(shown(), "1\n2\n3\n4\n5\n");
}

TEST_F(text_display_test, TheCallersStopKeysEndTheDisplay) {
    struct stop_case {
        const char* name;
        std::string file;
        std::string typed;
        std::string sent;
    };
    // A plain line goes out with its line end before the key counts, so "one" is complete. A coded
    // line goes out character by character and stops after the first one. A key that is no stop
    // key changes nothing.
    const stop_case cases[] = {
        {"ctrl-C in plain lines", "one\ntwo\n", "\x03", "one\r\n"},
        {"space in plain lines", "one\ntwo\n", " ", "one\r\n"},
        {"ctrl-C in a coded line", "~~one\ntwo\n", "\x03", "~"},
        {"space in a coded line", "a~%Ab\ntwo\n", " ", "a"},
        {"other keys wait", "one\ntwo\n", "x", "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own node, so neither a key left waiting nor the state of a broken-off
        // display reaches the next case.
        test_node fresh;
        fresh.go_remote();
        fresh.line().type(c.typed);
        write_file(fresh.root() / "kestle/text/shown", c.file);
        shell::show_file(fresh.n(), (fresh.root() / "kestle/text/shown").string());
        EXPECT_EQ(fresh.line().sent, c.sent);
        EXPECT_EQ(fresh.n().out.output_break_mode, 0);
    }
}

TEST_F(text_display_test, LongLinesAreShownWhole) {
    // The length has to make no difference: no cut, no added line end, and the line after it still
    // follows.
    std::string line(1500, 'x');
    show(line + "\nend\n");
    EXPECT_EQ(shown(), line + "\nend\n");
}

TEST_F(text_display_test, DevicesAndDirectoriesAreNeverShown) {
    shell::show_file(n(), "/dev/null");
    shell::show_file(n(), path_of("text"));
    EXPECT_EQ(shown(), "");
    // /dev/null has no text to show, so an empty screen alone would prove little; the absent error
    // log shows that these paths aren't reported as missing files either.
    EXPECT_FALSE(std::filesystem::exists(t.root() / "kestle/admin/errors"));
}

// A device with something to read: the far end of a pseudo-terminal that holds a line. Its
// reads never wait, so a displayer that read it would show the line and come back.
TEST_F(text_display_test, ADeviceWithTextIsNotShownEither) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The far end can't be opened until grantpt and unlockpt have both been called on the master.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string device = ptsname(master);
    // This end stays open during the display so that its settings hold and the line can be read
    // back from it afterwards.
    int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    // Raw mode passes the bytes on unchanged, so 12 written are 12 to read. VMIN and VTIME are set
    // after it because cfmakeraw writes VMIN itself; with both at 0 a read returns at once, even
    // with nothing there.
    cfmakeraw(&mode);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    ASSERT_EQ(write(master, "device text\n", 12), 12);
    tcdrain(master);

    shell::show_file(n(), device);
    EXPECT_EQ(shown(), "");
    // The line is still there to be read: nobody took it.
    char buf[32] = {};
    // The buffer has room for more than the 12 bytes, so a full count means that none were taken;
    // had the displayer read the line, this would return 0 and not hang.
    EXPECT_EQ(read(slave, buf, sizeof buf - 1), 12);
    close(slave);
    close(master);
}

TEST_F(text_display_test, AMissingFileIsReportedWithItsPath) {
    // The capital M matters: the message gives the path in lower case, so the expected text goes
    // through lower_case() as well.
    std::string path = path_of("text/Missing");
    shell::show_file(n(), path);
    std::string reported = "type: No such file or directory, " + config::lower_case(path);
    EXPECT_EQ(shown(), "\n" + reported + "\n");
    std::string log = read_file(t.root() / "kestle/admin/errors");
    EXPECT_NE(log.find(reported), std::string::npos) << log;
}

TEST_F(text_display_test, NamedTextsAreSilentWhenMissingMenusAreNot) {
    put("text/welcome", "Welcome!\n");
    put("menus/main", "Main menu\n");
    EXPECT_EQ(shell::show_text(n(), "welcome"), 1);
    EXPECT_EQ(shown(), "Welcome!\n");
    forget_shown();
    EXPECT_EQ(shell::show_text(n(), "nothing"), 0);
    EXPECT_EQ(shown(), "");
    // This check has to come before the missing menu below, which writes to the same error log.
    EXPECT_FALSE(std::filesystem::exists(t.root() / "kestle/admin/errors"));

    shell::show_menu(n(), "main");
    EXPECT_EQ(shown(), "Main menu\n");
    forget_shown();
    // A missing menu goes the way of a missing file, with the same message on the screen and in
    // the log.
    shell::show_menu(n(), "nothing");
    std::string reported =
        "type: No such file or directory, " + config::lower_case(path_of("menus/nothing"));
    EXPECT_EQ(shown(), "\n" + reported + "\n");
    EXPECT_NE(read_file(t.root() / "kestle/admin/errors").find(reported), std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
