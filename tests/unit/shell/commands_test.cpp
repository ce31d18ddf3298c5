// The command table and the dispatcher: the order of the names, exact and abbreviated matches,
// refused and ambiguous words, comment lines, disabled commands, and the fallbacks to the words
// collection, to extern commands and to the error template.
#include <stdexcept>
#include <string>
#include <vector>

#include "node/node.h"
#include "shell/commands.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

using commands_test = shell_fixture;
using kind = shell::command_match::kind;

// Callers learn the commands from the menus by these names and abbreviate them; the matcher
// depends on the order (the first exact name wins, the last start of a name is remembered).
const char* const expected_names[] = {
    "",       "#",      ";",      "admin",    "baud",   "browse",   "bye",     "c",       "cd",
    "chat",   "clear",  "cookie", "date",     "delete", "dir",      "echo",    "edit",    "events",
    "exit",   "expand", "f",      "feedback", "finger", "files",    "h",       "help",    "home",
    "info",   "j",      "join",   "journal",  "l",      "list",     "login",   "logoff",  "logout",
    "m",      "mail",   "memory", "n",        "new",    "node",     "off",     "oreo",    "p",
    "page",   "path",   "plan",   "poof",     "post",   "prefs",    "prompt",  "r",       "read",
    "rename", "rn",     "scan",   "shell",    "show",   "status",   "sysmail", "tail",    "term",
    "time",   "type",   "u",      "unjoin",   "users",  "validate", "version", "welcome", "?",
    "*",
};

int row_of(std::string_view name) {
    for (int row = 0; row < static_cast<int>(shell::command_count); ++row)
        if (shell::command_table()[row].name == name) return row;
    ADD_FAILURE() << "no row named " << name;
    return -1;
}

TEST(command_table, HasTheNamesInTheirOrder) {
    ASSERT_EQ(std::size(expected_names), shell::command_count);
    for (std::size_t row = 0; row < shell::command_count; ++row) {
        EXPECT_EQ(shell::command_table()[row].name, expected_names[row]) << "row " << row;
        // Every row either runs something or says what it will be.
        const auto& e = shell::command_table()[row];
        EXPECT_TRUE(e.handler != nullptr || (e.later && *e.later)) << "row " << row;
    }
}

// A part binds its handlers to rows by their identity; a binding that could only be a mistake
// stops the program from starting, rather than leaving a command "not available yet".
TEST(command_bindings, RefuseWhatCouldOnlyBeAMistake) {
    shell::command_bindings b;
    int ran = 0;
    b.bind(shell::command::mail, [&] { ++ran; });
    ASSERT_NE(b.handler(shell::command::mail), nullptr);
    (*b.handler(shell::command::mail))();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(b.handler(shell::command::sysmail), nullptr);

    EXPECT_THROW(b.bind(shell::command::mail, [] {}), std::logic_error);       // twice
    EXPECT_THROW(b.bind(shell::command::bye, [] {}), std::logic_error);        // the shell's own
    EXPECT_THROW(b.bind(shell::command::count, [] {}), std::logic_error);      // no row at all
    EXPECT_THROW(b.bind(shell::command::sysmail, nullptr), std::logic_error);  // nothing to run
    EXPECT_THROW((void)b.handler(static_cast<shell::command>(200)), std::logic_error);

    b.disable(shell::command::mail);
    EXPECT_TRUE(b.disabled(shell::command::mail));
    EXPECT_FALSE(b.disabled(shell::command::m));
}

// The node comes with the accounts' and mail's commands bound to their rows.
TEST_F(shell_fixture, TheNodeBindsThePartsCommands) {
    for (shell::command c :
         {shell::command::admin, shell::command::prefs, shell::command::validate,
          shell::command::mail, shell::command::users, shell::command::u, shell::command::status,
          shell::command::finger, shell::command::f, shell::command::expand})
        EXPECT_NE(n().shell.commands.handler(c), nullptr) << static_cast<int>(c);
    EXPECT_EQ(n().shell.commands.handler(shell::command::chat), nullptr);
}

struct match_case {
    const char* word;
    kind what;
    const char* row_name;  // for kind::row
};

TEST_F(commands_test, MatchesExactNamesAndUniqueAbbreviations) {
    const match_case cases[] = {
        {"p", kind::row, "p"},  // seven other names begin with p: the exact name wins
        {"P", kind::row, "p"},
        {"po", kind::ambiguous, nullptr},  // poof, post
        {"pos", kind::row, "post"},
        {"POST", kind::row, "post"},
        {"posts", kind::none, nullptr},
        {"e", kind::ambiguous, nullptr},
        {"ec", kind::row, "echo"},
        {"ed", kind::row, "edit"},
        {"ex", kind::ambiguous, nullptr},  // exit, expand
        {"?", kind::row, "?"},
        {"*", kind::row, "*"},
        {"x?", kind::none, nullptr},
        {"help", kind::row, "help"},
        {"HELP", kind::row, "help"},
        {"HeLp", kind::row, "help"},
        {"he", kind::row, "help"},
        {"h", kind::row, "h"},
        {"log", kind::ambiguous, nullptr},  // login, logoff, logout
        {"logi", kind::row, "login"},
        {"logo", kind::ambiguous, nullptr},
        {"logof", kind::row, "logoff"},
        {"t", kind::ambiguous, nullptr},
        {"ti", kind::row, "time"},
        {"un", kind::row, "unjoin"},
        {"us", kind::row, "users"},
        {"v", kind::ambiguous, nullptr},  // validate, version
        {"w", kind::row, "welcome"},
        {"#", kind::row, "#"},
        {";", kind::row, ";"},
        {"chatter", kind::none, nullptr},
        {"zzz", kind::none, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        shell::command_match m = shell::match_command(n(), c.word);
        EXPECT_EQ(m.what, c.what);
        if (c.what == kind::row) {
            EXPECT_EQ(m.row, row_of(c.row_name));
        }
    }
}

struct dispatch_case {
    const char* line;
    std::string shown;
};

// What a typed line does, seen from the caller's side. A row whose part is not bound names what
// it will be, which tells it apart.
TEST_F(commands_test, DispatchRunsTheRowTheWordNames) {
    put("menus/main", "The main menu\n");
    put("help/forums", "About forums\n");
    put("help/mail", "About mail\n");
    put("text/welcome", "Welcome back\n");
    put("words/x?", "a words file that must not be shown\n");
    // A row no part has bound answers with what it will be.
    n().shell.commands = shell::command_bindings{};
    const std::string mail = "\nSorry, mail is not available yet.\n";
    const dispatch_case cases[] = {
        {"po", "PO ambiguous\n"},
        {"Po", "PO ambiguous\n"},
        {"e", "E ambiguous\n"},
        {"ec hello there", "hello there"},
        {"ECHO 100%%", "100%"},
        {"?", "The main menu\n"},
        {"*", "About forums\n"},
        {"x?", "Monkey + Typewriter = X?.\n"},  // no file lookup for ? and *
        {"he*p", "Monkey + Typewriter = HE*P.\n"},
        {"help mail", "About mail\n"},
        {"HELP mail", "About mail\n"},
        {"h MAIL", "About mail\n"},
        {"node", "\ntestnode\n"},
        {"clear", "<clear>"},
        {"page", "<clear>"},
        {"welcome", "Welcome back\n"},
        {"mail", mail},
        {"m", mail},
        {"bogus", "Monkey + Typewriter = BOGUS.\n"},
        {"BoGuS words", "Monkey + Typewriter = BOGUS.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        shell::dispatch_line(n(), c.line);
        EXPECT_EQ(shown(), c.shown);
    }
}

TEST_F(commands_test, RefusesWordsThatCouldLeaveTheSystemTree) {
    // Files of these names exist, so a lookup would have found something to show.
    put("words/_secret", "hidden\n");
    put("words/a.b", "dotted\n");
    put("help/menu", "help menu\n");
    const dispatch_case cases[] = {
        {"a.b", "\"A.B\" forbidden by Act of Congress\n"},
        {"..", "\"..\" forbidden by Act of Congress\n"},
        {"../etc/passwd", "\"../ETC/PASSWD\" forbidden by Act of Congress\n"},
        {"help/menu", "\"HELP/MENU\" forbidden by Act of Congress\n"},
        {"/bin/sh -c x", "\"/BIN/SH\" forbidden by Act of Congress\n"},
        {"_secret", "\"_SECRET\" forbidden by Act of Congress\n"},
        {"_", "\"_\" forbidden by Act of Congress\n"},
        {"post.", "\"POST.\" forbidden by Act of Congress\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        shell::dispatch_line(n(), c.line);
        EXPECT_EQ(shown(), c.shown);
    }
    EXPECT_EQ(n().shell.command_word, "POST.");  // %i keeps the word in capitals
}

TEST_F(commands_test, CommentAndEmptyLinesDoNothing) {
    put("words/#x", "not a comment\n");
    const char* const lines[] = {
        "",
        "#",
        "# a comment",
        "#x",
        ";",
        "; a note",
        ";;",
        "   ",
        ",,",
        // Not a comment line, but its first word is the row that does nothing.
        "   # text",
        "\t; text",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        forget_shown();
        shell::dispatch_line(n(), line);
        EXPECT_EQ(shown(), "");
    }
    // A word that only begins with # after blanks is an ordinary unknown word.
    shell::dispatch_line(n(), "  #y");
    EXPECT_EQ(shown(), "Monkey + Typewriter = #Y.\n");
}

TEST_F(commands_test, ErrorsStartOnANewLineWhenThePromptEndsWithoutOne) {
    struct prompt_case {
        const char* prompt;
        const char* line;
        std::string shown;
    };
    const prompt_case cases[] = {
        {"", "bogus", "Monkey + Typewriter = BOGUS.\n"},
        {"-> ", "bogus", "Monkey + Typewriter = BOGUS.\n"},
        {"%B%|%T (?=help!) -> ", "bogus", "\nMonkey + Typewriter = BOGUS.\n"},
        {"%B%|%T (?=help!) -> ", "po", "\nPO ambiguous\n"},
        {"%B%|%T (?=help!) -> ", "a.b", "\n\"A.B\" forbidden by Act of Congress\n"},
        {"%B%|%T (?=help!) -> ", "mail", "\nSorry, mail is not available yet.\n"},
    };
    n().shell.commands = shell::command_bindings{};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + " / " + c.line);
        forget_shown();
        n().call.prompt_template = c.prompt;
        shell::dispatch_line(n(), c.line);
        EXPECT_EQ(shown(), c.shown);
    }
}

TEST_F(commands_test, TheErrorTemplateIsTheSystemsOwn) {
    n().cfg.error = "^%i^? Type ? for the commands.%|";
    n().out.ansi_terminal = 1;
    t.go_remote();
    shell::dispatch_line(n(), "frob");
    EXPECT_EQ(t.line().sent, "\x1b[7mFROB\x1b[m? Type ? for the commands.\r\n");
}

struct disable_case {
    std::vector<std::string> disable;
    const char* word;
    kind what;
    const char* row_name;
};

TEST_F(commands_test, DisabledCommandsNoLongerMatchButTheirSynonymsDo) {
    const disable_case cases[] = {
        {{}, "chat", kind::row, "chat"},
        {{}, "cha", kind::row, "chat"},
        {{"chat"}, "chat", kind::none, nullptr},
        {{"chat"}, "cha", kind::none, nullptr},
        {{"chat"}, "c", kind::row, "c"},
        {{"CHAT"}, "chat", kind::none, nullptr},
        {{"c"}, "c", kind::ambiguous, nullptr},  // cd, chat, clear, cookie
        {{"c"}, "chat", kind::row, "chat"},
        {{"post"}, "p", kind::row, "p"},
        {{"post"}, "pos", kind::none, nullptr},
        {{"post"}, "po", kind::row, "poof"},  // the only start of a name left
        {{"poof", "post"}, "po", kind::none, nullptr},
        {{"cha"}, "chat", kind::row, "chat"},  // only whole names disable
    };
    for (const auto& c : cases) {
        std::string trace = c.word;
        for (const auto& w : c.disable)
            trace += " -" + w;
        SCOPED_TRACE(trace);
        test_node fresh;
        fresh.n().cfg.disable = c.disable;
        shell::disable_commands(fresh.n());
        shell::command_match m = shell::match_command(fresh.n(), c.word);
        EXPECT_EQ(m.what, c.what);
        if (c.what == kind::row) {
            EXPECT_EQ(m.row, row_of(c.row_name));
        }
    }
}

TEST_F(commands_test, ADisabledCommandIsAnUnknownWord) {
    n().shell.commands = shell::command_bindings{};
    n().cfg.disable = {"mail"};
    shell::disable_commands(n());
    shell::dispatch_line(n(), "mail");
    EXPECT_EQ(shown(), "Monkey + Typewriter = MAIL.\n");
    forget_shown();
    shell::dispatch_line(n(), "m");
    EXPECT_EQ(shown(), "\nSorry, mail is not available yet.\n");
}

TEST_F(commands_test, UnknownWordsFindWordsFilesThenExterns) {
    put("words/hello", "Hello from the words\n");
    put("extern/hello", "an extern of the same name\n");
    put("extern/door", "door /kestle /command=\"echo the door opens on %i\"\n");
    put("words/news/today", "Today's news\n");
    const dispatch_case cases[] = {
        {"hello", "Hello from the words\n"},  // the words file wins over the extern
        {"HELLO", "Hello from the words\n"},
        {"hell", "Monkey + Typewriter = HELL.\n"},  // a words file is found by its whole name
        {"door", "the door opens on "},             // the one entry of the extern runs
        {"Door now", "the door opens on now"},
        {"news today", "Today's news\n"},  // the blanks of the line name a path
        {"news yesterday", "No information on that topic.\n"},
        {"nothing", "Monkey + Typewriter = NOTHING.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        shell::dispatch_line(n(), c.line);
        EXPECT_EQ(shown(), c.shown);
    }
}

}  // namespace
}  // namespace kestle::testing
