// The small commands of the shell: date and time, node, version, the memory report, paging the
// sysop, term, echo, prompt and baud, the log commands, and poof.
#include <string>
#include <vector>

#include "config/version.h"
#include "core/dates.h"
#include "node/node.h"
#include "shell/commands.h"
#include "shell/utility.h"
#include "shell_fixture.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

// Sun, 06 Sep 92 14:05:00 in UTC.
constexpr std::int64_t moment = 715788300;

// The clock is set in the constructor, before a test logs anybody in, so every time worked out
// from moment below matches the one the commands read.
class utility_test : public shell_fixture {
  protected:
    utility_test() { t.clock().set(moment); }
    // Dereferences the current user without a check, so a test must call t.log_in before it uses
    // this.
    users::user_record& caller() { return *n().call.current_user; }
    void run(std::string_view line) { shell::dispatch_line(n(), line); }
    std::size_t count_of(const std::string& text, char c) {
        std::size_t k = 0;
        for (char x : text)
            k += x == c;
        return k;
    }
};

TEST_F(utility_test, DateShowsMinutesOnlyOnceSomebodyIsLoggedIn) {
    // The expected date comes from the same formatter the command's output is compared with, so
    // the test fixes what surrounds the date and not the date's own layout.
    const std::string full = core::date_text(n(), 3, -1);
    run("date");
    EXPECT_EQ(shown(), "\n" + full + "\n");

    t.log_in("alice");
    // Logged in 450 seconds ago: 7 whole minutes are reported and the half minute is dropped. The
    // time left is the limit less those whole minutes, 45 - 7 = 38.
    n().call.login_time = moment - 7 * 60 - 30;
    n().call.time_limit = 45;
    forget_shown();
    run("time");
    EXPECT_EQ(shown(), "\n" + full + ", on for 7 minutes, 38 left\n");
}

TEST_F(utility_test, NodeAndVersion) {
    run("node");
    EXPECT_EQ(shown(), "\ntestnode\n");
    forget_shown();
    run("version");
    const std::string out = shown();
    // A search backwards from position 0 can match only at the start, so this tests a prefix. It
    // also confirms the leading line feed that the split below steps over.
    ASSERT_EQ(out.rfind("\n" + std::string(version_line) + "\n\n", 0), 0u) << out;
    // The version line and five of our own, in the layout of the format: blank lines after the
    // first, the third and the fourth.
    std::vector<std::string> lines;
    // Starting at 1 skips the leading line feed. Two line feeds in a row give an empty string, so
    // blank lines keep their own index.
    for (std::size_t at = 1; at < out.size();) {
        std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    // Six lines with text and three blank ones make nine. The check must stop the test on failure,
    // because the loops below index up to 8.
    ASSERT_EQ(lines.size(), 9u) << out;
    for (std::size_t i : {1u, 4u, 6u})
        EXPECT_EQ(lines[i], "") << i;
    for (std::size_t i : {0u, 2u, 3u, 5u, 7u, 8u})
        EXPECT_NE(lines[i], "") << i;
}

TEST_F(utility_test, MemoryReportsTheProcessAndTheMachine) {
    // With sharing on, the report is expected to say DOS and to give a descriptor number; the
    // second half of the test covers the other outcome.
    n().share.share_active = true;
    run("memory");
    std::string out = shown();
    long memory = -1, pages = -1;
    // Line feeds in a sscanf format match any run of white space, even none, so this only picks
    // out the number. The exact layout is checked by the searches further down.
    ASSERT_EQ(std::sscanf(out.c_str(), "\nMemory: %ld\n\n", &memory), 1) << out;
    EXPECT_GT(memory, 0);
    const std::size_t at = out.find("Active page: ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "Active page: %ld", &pages), 1);
    EXPECT_GT(pages, 0);
    // The memory console stands for a terminal with cursor control.
    EXPECT_NE(out.find("\n\nDisplay mode: 3\nScreen: 80 by 25\nActive page: "), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nVideo Adapter: VGA\n\nSharing: DOS \nNext file descriptor: "),
              std::string::npos)
        << out;
    int fd = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("descriptor: "), "descriptor: %d", &fd), 1);
    // Numbers 0 to 2 belong to the standard streams, so with those open the next free descriptor
    // is at least 3.
    EXPECT_GT(fd, 2);

    // Without sharing, and without the channel file to open.
    n().share.share_active = false;
    std::filesystem::remove(t.root() / "kestle/system/data");
    forget_shown();
    // With the data file gone, the error line takes the place of the descriptor line. One search
    // string spans both lines, so nothing may come between them.
    run("memory");
    out = shown();
    EXPECT_NE(out.find("\nSharing: NONE\nError - out of file handles\n"), std::string::npos) << out;
}

// One row of the table: sysop_there to flag set the scene, requested to excused are the results.
// The results are separate because a request can be recorded with neither bell nor excuse.
struct chat_case {
    const char* name;
    bool sysop_there;
    const char* chat_text;  // null: no chat text
    const char* answer;     // to the chat text
    int level;
    bool flag;
    bool requested;
    int bells;
    bool excused;
};

// Keeps the helpers of utility_test and makes each row a test of its own, so a request or bell
// from one row cannot be counted in the next.
class chat_test : public utility_test, public ::testing::WithParamInterface<chat_case> {};

TEST_P(chat_test, RecordsTheRequestAndBeepsOnlyForASysopWhoIsThere) {
    const chat_case& c = GetParam();
    t.console().keyboard = c.sysop_there;
    // A console whose input has ended does not count as a sysop being there, whatever keyboard
    // says, so this must be off for the rows that expect bells.
    t.console().close_when_empty = false;
    t.log_in("alice");
    users::set_flag(caller(), users::flag::uf_chat, c.flag ? 1 : 0);
    n().call.level_index = c.level;
    // The threshold for level_index: the rows with level 5 pass it and the one with level 1 does
    // not.
    n().cfg.chat_ok = 3;
    n().cfg.beeps = 3;
    put("text/excuse", "Not here.\n");
    // Without this file no question is asked and the request goes ahead at once, which is why
    // those rows have an empty answer.
    if (c.chat_text) put("text/chat", c.chat_text);
    answers(c.answer);
    // Taken just before the command, so waits from the setup are not counted as pauses after
    // bells.
    const int waits = t.clock().waits();
    run("chat");
    EXPECT_EQ(n().call.chat_request, c.requested);
    EXPECT_EQ(count_of(patient_->sent, '\a'), static_cast<std::size_t>(c.bells));
    EXPECT_EQ(patient_->sent.find("Not here.") != std::string::npos, c.excused) << patient_->sent;
    // A quarter of a second after each bell.
    if (c.bells) {
        EXPECT_GE(t.clock().waits() - waits, c.bells);
    }
    EXPECT_EQ(keys_left(), "");
}

// The last two rows each fail one condition only, the level or the flag. The request is still
// recorded, but there are no bells and no excuse, even though the sysop is there.
const chat_case chat_cases[] = {
    {"NoTextSysopThere", true, nullptr, "", 5, true, true, 3, false},
    {"NoTextNobodyThere", false, nullptr, "", 5, true, true, 0, true},
    {"YesSysopThere", true, "Page him? ", "yes\r", 5, true, true, 3, false},
    {"NoSysopThere", true, "Page him? ", "no\r", 5, true, false, 0, false},
    {"YesNobodyThereStillRecorded", false, "Page him? ", "y\r", 5, true, true, 0, true},
    {"LevelBelowChatOk", true, nullptr, "", 1, true, true, 0, false},
    {"FlagOff", true, nullptr, "", 5, false, true, 0, false},
};
// The row's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores and wants no duplicates. Names with spaces, as in the poof table, would not work
// here.
INSTANTIATE_TEST_SUITE_P(cases, chat_test, ::testing::ValuesIn(chat_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both settings count: keyboard must be on and the input must not have ended. The last step leaves
// keyboard on, so its refusal comes from the ended input alone.
TEST_F(utility_test, ASysopWatchingThroughTheAttachToolCountsAsThere) {
    t.console().keyboard = false;
    EXPECT_FALSE(shell::sysop_at_console(n()));
    t.console().keyboard = true;
    t.console().close_when_empty = false;
    EXPECT_TRUE(shell::sysop_at_console(n()));
    t.console().close_when_empty = true;  // the console's input has ended
    EXPECT_FALSE(shell::sysop_at_console(n()));
}

struct term_case {
    const char* line;
    int case_mode;
    bool no_pager;
    const char* terminal;
    const char* shows;
};

TEST_F(utility_test, TermSetsCaseModePagerAndTerminalType) {
    put("menus/terminals", "TYPES\n");
    t.log_in("alice");
    // The rows share one login and their order matters, since each builds on the state left before
    // it. "term normal" undoes case mode 2, "term fast" undoes "term slow", and the refused
    // teletype leaves crt in place.
    const term_case cases[] = {
        {"term lower", 1, false, "", ""},
        {"term wolverine", 2, false, "", ""},
        {"term normal", 0, false, "", ""},
        {"term slow", 0, true, "", ""},
        {"term fast", 0, false, "", ""},
        {"term crt", 0, false, "crt", "\nTerminal set to crt\n"},
        {"term teletype", 0, false, "crt", "\nTerminal teletype not supported\nTYPES\n"},
        {"term", 0, false, "crt", "TYPES\n"},
    };
    for (const term_case& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        run(c.line);
        EXPECT_EQ(n().in.case_mode, c.case_mode);
        EXPECT_EQ(users::test_flag(&caller(), users::flag::no_pager), c.no_pager);
        EXPECT_EQ(caller().terminal, c.terminal);
        EXPECT_EQ(shown(), c.shows);
    }
}

TEST_F(utility_test, EchoPromptAndBaud) {
    t.log_in("alice");
    // %A becomes the caller's name, so the login has to come first. The text goes out without a
    // line feed of its own.
    run("echo Hello %A");
    EXPECT_EQ(shown(), "Hello alice");
    forget_shown();
    run("echo");
    EXPECT_EQ(shown(), "");

    // The blank at the end belongs to the template and must survive. A bare prompt then brings
    // back the configured one.
    run("prompt what now? ");
    EXPECT_EQ(n().call.prompt_template, "what now? ");
    run("prompt");
    EXPECT_EQ(n().call.prompt_template, n().cfg.prompt);

    // Only the part before the slash is kept as the speed; a bare baud clears it.
    run("baud 28800/V.34");
    EXPECT_EQ(n().call.speed_text, "28800");
    run("baud");
    EXPECT_EQ(n().call.speed_text, "");
}

TEST_F(utility_test, TheLogCommands) {
    std::string callers;
    for (int i = 1; i <= 30; ++i)
        callers += "caller " + std::to_string(i) + "\n";
    put("admin/callers", callers);
    put("admin/events", "first event\nsecond event\n");
    t.log_in("alice");
    auto last = [](int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i)
            s += "caller " + std::to_string(i) + "\n";
        return s;
    };
    // Both texts are searched for anywhere in the output. In the rows that cut the log, absent is
    // the line just before the first one shown, which proves that the cut is not too early.
    struct log_case {
        const char* line;
        int privilege;
        std::string shows;  // found in what the caller saw
        const char* absent;
    };
    // Privileges 5 and 6 lie on either side of the limit for show and events, while list works at
    // 0. A bare show takes its own word as the name of the log.
    const log_case cases[] = {
        {"list 3", 0, last(28, 30), "caller 27\n"},
        {"list", 0, last(11, 30), "caller 10\n"},
        {"show 5 callers", 6, last(26, 30), "caller 25\n"},
        {"show callers", 6, last(11, 30), "caller 10\n"},
        {"show callers", 5, "Insufficient Privilege.", "caller"},
        {"show", 6, "Log file \"show\" does not exist or is empty", "caller"},
        {"events", 5, "Insufficient Privilege.", "event"},
        {"events", 6, "first event\nsecond event\n", "Insufficient"},
        {"events 1", 6, "second event\n", "first"},
        // Only the sysop adds to the log; anybody else sees it.
        {"events add something", 6, "first event", "Insufficient"},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.line);
        n().call.privilege = c.privilege;
        forget_shown();
        run(c.line);
        EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
        EXPECT_EQ(shown().find(c.absent), std::string::npos) << shown();
    }

    n().call.privilege = 9;
    forget_shown();
    // Everything after "add" is one text, comma included. Nothing is shown to the caller, so the
    // result is read from the file, and the search begins at the "|" to leave the stamp and name
    // out.
    run("events add the disk is full, again");
    EXPECT_EQ(shown(), "");
    const std::string events = read_file(t.root() / "kestle/admin/events");
    EXPECT_NE(events.find("| the disk is full, again\n"), std::string::npos) << events;
}

struct poof_case {
    const char* name;
    int level;
    bool flag;
    int privilege;
    std::int64_t last_login;
    bool refused;  // the first-call message
    bool ends;
};

// In UTC these are 13:05 on the same day and 14:05 two days before, one on each side of midnight.
constexpr std::int64_t earlier_today = moment - 3600, days_ago = moment - 2 * 86400;

TEST_F(utility_test, PoofEndsTheCallWithoutTracesWhenAllowed) {
    // The level and flag rows expect neither the message nor an end to the call. The two rows with
    // days_ago differ only in privilege, and 1 is enough to lift the first-call rule.
    const poof_case cases[] = {
        {"second call today", 5, true, 0, earlier_today, false, true},
        {"first call today, privilege 0", 5, true, 0, days_ago, true, false},
        {"first call today, privilege 1", 5, true, 1, days_ago, false, true},
        {"level below poof_ok", 2, true, 0, earlier_today, false, false},
        {"flag off", 5, false, 0, earlier_today, false, false},
        // Never called before: the record's last call is 0, which is no call made today.
        {"the very first call", 5, true, 0, 0, true, false},
    };
    for (const poof_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Logging in comes before the settings because caller() needs a current user; the row's
        // values are then put over whatever the login left.
        t.log_in("alice");
        n().cfg.poof_ok = 3;
        n().call.level_index = c.level;
        n().call.privilege = c.privilege;
        users::set_flag(caller(), users::flag::poof, c.flag ? 1 : 0);
        caller().last_login = static_cast<std::int32_t>(c.last_login);
        forget_shown();
        // ending_of gives back how the call ended, or nothing when the command simply returned.
        auto ending = ending_of([&] { run("poof"); });
        // The whole output must equal the message for a refused row; for the others it is enough
        // that it differs.
        EXPECT_EQ(shown() == "Unable to POOF: This is your first call today.\n", c.refused)
            << shown();
        ASSERT_EQ(ending.has_value(), c.ends);
        if (ending) {
            EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
            EXPECT_EQ(ending->reason, "POOF");
        }
    }
}

}  // namespace
}  // namespace kestle::testing
