// Whole calls through the real program: a local caller at the console, a call handed over on
// the standard streams, and every way such a call ends (bye, too many commands, a hang-up,
// signals, input that runs out), each checked on the screen, in the exit code and in the logs.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* entry_text = "K E S T L E   --   the sample system";

// Logs in at the login prompt and waits for the first command prompt.
bool log_in(pty_session& s, const std::string& name) {
    if (!s.wait_for(login_prompt)) return false;
    s.send(name + "\r");
    return s.wait_for(command_prompt);
}

// The callers log line's fixed columns: call number, speed, name, who (26 wide), login and
// logout time, day, commands, reason.
::testing::AssertionResult is_callers_line(const std::string& line, const std::string& call,
                                           const std::string& speed, const std::string& name,
                                           int commands, const std::string& reason) {
    char count[8];
    std::snprintf(count, sizeof count, "%3d", commands);
    std::string padded_name = name + std::string(8 - name.size(), ' ');
    std::regex layout("^" + call + " " + speed + " " + padded_name + " (" + name +
                      " <-?[0-9]+\\+?> *) .{6}  .{6}   [A-Z]{3} " + count + "  " + reason + "$");
    std::smatch m;
    if (!std::regex_match(line, m, layout))
        return ::testing::AssertionFailure() << "callers line \"" << line << "\"";
    if (m[1].length() != 26)
        return ::testing::AssertionFailure() << "who column is " << m[1].length() << " wide";
    return ::testing::AssertionSuccess();
}

TEST(local_call, shows_entry_and_prompts_and_bye_ends_it_with_a_callers_line) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for(entry_text));
    ASSERT_TRUE(s.wait_for(login_prompt));
    // The status row holds the call counter and the last caller, in reverse video, above the
    // scrolling text.
    EXPECT_EQ(s.display().row(0), "0 Last caller: nobody (no calls yet)");
    EXPECT_TRUE(s.display().reverse_at(0, 0));
    EXPECT_TRUE(s.display().reverse_at(0, 79));
    EXPECT_GE(s.display().cursor().row, 1);
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));

    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(is_callers_line(log[0], "00001", "     ", "bob", 1, "BYE"));
    EXPECT_EQ(sys.call_number(), 1);
}

TEST(local_call, the_next_run_takes_the_next_number_and_names_the_last_caller) {
    sample_system sys;
    {
        pty_session first(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(first, "Bob"));
        first.send("bye\r");
        ASSERT_EQ(first.wait_exit(), exit_status::exited(0));
    }
    pty_session second(sys.kestle({"local"}));
    ASSERT_TRUE(second.wait_for(login_prompt));
    EXPECT_EQ(second.display().row(0), "1 Last caller: bob (bob)");
    ASSERT_TRUE(log_in(second, "carol"));
    second.send("logoff\r");
    EXPECT_EQ(second.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(is_callers_line(log[1], "00002", "     ", "carol", 1, "BYE"));
    EXPECT_EQ(sys.call_number(), 2);
}

// A call holds 255 commands: the line read at the 256th prompt is not carried out (here it is
// a bye) and the call ends with SiN. The count in the log is that of the prompts read, 256.
TEST(local_call, the_256th_prompt_ends_the_call_before_its_line_runs) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "bob"));
    std::string commands;
    for (int i = 0; i < 255; ++i)
        commands += "x\r";
    s.send(commands);
    ASSERT_TRUE(s.wait_for_count(command_prompt, 256));
    EXPECT_TRUE(s.running());
    EXPECT_EQ(s.count("Monkey + Typewriter = X."), 255u);
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(is_callers_line(log[0], "00001", "     ", "bob", 256, "SiN"));
}

struct handed_over_call {
    const char* name;
    std::vector<std::string> args;
    const char* console_line;
    const char* speed_column;
};

void PrintTo(const handed_over_call& c, std::ostream* os) {
    *os << c.name;
}

class online_call : public ::testing::TestWithParam<handed_over_call> {};

// The caller's line is the pty (standard input and output); standard error is the detached
// console. A preset user gets no entry text and no login prompt.
TEST_P(online_call, goes_straight_to_the_prompt_and_tells_the_console) {
    const auto& c = GetParam();
    sample_system sys;
    auto console = sys.scratch("console");
    std::vector<std::string> args = {"online"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pty_session s(sys.kestle(args), pty_options().stderr_into_file(console.string()));
    ASSERT_TRUE(s.wait_for(command_prompt));
    EXPECT_EQ(s.output().find(login_prompt), std::string::npos);
    EXPECT_EQ(s.output().find(entry_text), std::string::npos);
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));

    std::string seen = read_file(console);
    EXPECT_NE(seen.find(std::string(c.console_line) + "\n"), std::string::npos) << seen;
    EXPECT_EQ(s.output().find("[online"), std::string::npos);  // the caller never sees it
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    // A preset user does not take a call number.
    EXPECT_TRUE(is_callers_line(log[0], "00000", c.speed_column, "guest", 1, "BYE"));
    EXPECT_EQ(sys.call_number(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    e2e, online_call,
    ::testing::Values(
        handed_over_call{"with_a_limit",
                         {"2400", "limit", "30", "guest"},
                         "[online 2400, limit 30 minutes]",
                         "2400b"},
        // A limit of 0 is no limit: the console line has no limit part.
        handed_over_call{"limit_zero", {"2400", "limit", "0", "guest"}, "[online 2400]", "2400b"},
        // The log's speed column keeps five characters of "14.4kb".
        handed_over_call{"fast_line", {"14400", "guest"}, "[online 14400]", "14\\.4k"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a speed the online form is a local call at the console: a word that is not a
// non-zero number is the preset user (so "0" is a user's name: no account may have it, so its
// preset login is refused), and without one the caller logs in as at `kestle local`.
TEST(online_without_speed, is_a_local_call) {
    struct row {
        std::vector<std::string> args;
        const char* typed_name;   // nullptr: a preset user, no login prompt
        const char* logged_name;  // nullptr: the preset user is refused
        const char* call;
    } rows[] = {
        {{"online", "guest"}, nullptr, "guest", "00000"},
        {{"online", "0"}, nullptr, nullptr, nullptr},
        {{"online"}, "dave", "dave", "00001"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        sample_system sys;
        pty_session s(sys.kestle(r.args));
        if (r.typed_name) {
            ASSERT_TRUE(log_in(s, r.typed_name));
        } else {
            ASSERT_TRUE(s.wait_for(r.logged_name ? command_prompt : "Sorry, that did not work."));
            EXPECT_EQ(s.output().find(login_prompt), std::string::npos);
        }
        EXPECT_EQ(s.output().find("[online"), std::string::npos);
        if (r.logged_name) s.send("bye\r");
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        auto log = sys.callers_log();
        if (!r.logged_name) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(is_callers_line(log[0], r.call, "     ", r.logged_name, 1, "BYE"));
    }
}

// With standard error on the caller's line too, the console goes to admin/console: nothing of
// it reaches the caller.
TEST(online_call_console, goes_to_the_admin_file_when_stderr_is_the_line) {
    sample_system sys;
    pty_session s(sys.kestle({"online", "2400", "guest"}));
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(s.output().find("[online"), std::string::npos);
    EXPECT_NE(sys.read("kestle/admin/console").find("[online 2400]\n"), std::string::npos);
}

// The caller hangs up: the master side of the line closes. On a controlling terminal the run
// sees SIGHUP, on plain streams a read error; either way the call ends as a lost carrier.
TEST(online_call_hang_up, ends_the_call_as_lost) {
    for (terminal_role role : {terminal_role::controlling, terminal_role::streams_only}) {
        SCOPED_TRACE(role == terminal_role::controlling ? "controlling terminal" : "streams only");
        sample_system sys;
        auto console = sys.scratch("console");
        pty_session s(sys.kestle({"online", "2400", "guest"}),
                      pty_options().stderr_into_file(console.string()).with_role(role));
        ASSERT_TRUE(s.wait_for(command_prompt));
        s.close_master();
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(is_callers_line(log[0], "00000", "2400b", "guest", 0, "LOST"));
        EXPECT_NE(read_file(console).find("[carrier lost]"), std::string::npos)
            << read_file(console);
    }
}

// A local caller whose terminal goes away: the console's keyboard ends and the call ends as
// a lost line, with its record written.
TEST(local_call_hang_up, ends_the_call_as_lost) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "bob"));
    s.close_master();
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(is_callers_line(log[0], "00001", "     ", "bob", 0, "LOST"));
}

// What the program wrote after the last scroll region it set, and that region: "\e[r" is the
// whole screen again.
std::pair<std::string, std::string> last_scroll_region(const std::string& output) {
    static const std::regex region("\x1b\\[[0-9;]*r");
    std::string last, after = output;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), region);
         it != std::sregex_iterator(); ++it) {
        last = it->str();
        after = it->suffix().str();
    }
    return {last, after};
}

// A stop signal at the command prompt of a local call: the run winds down, the terminal gets
// back the mode it had (line editing and echo on) and the whole screen to scroll in, and
// nothing is drawn after that. A SIGHUP is the console's terminal going away, so the call ends
// as a lost line; a SIGTERM stops the run without a logout record.
TEST(local_call_signals, leave_the_terminal_as_it_was) {
    struct row {
        int sig;
        const char* console_line;
        const char* reason;  // nullptr: no callers log line
    } rows[] = {
        {SIGTERM, "[terminated by signal]", nullptr},
        {SIGHUP, "[console hung up]", "LOST"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(strsignal(r.sig));
        sample_system sys;
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "bob"));
        auto raw = s.current_mode();
        ASSERT_TRUE(raw);
        ASSERT_FALSE(raw->c_lflag & ICANON);  // the console runs the terminal raw
        s.send_signal(r.sig);
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_NE(s.output().find(r.console_line), std::string::npos);

        auto mode = s.current_mode();
        ASSERT_TRUE(mode);
        const termios& before = s.initial_mode();
        EXPECT_TRUE(mode->c_lflag & ICANON);
        EXPECT_TRUE(mode->c_lflag & ECHO);
        EXPECT_EQ(mode->c_lflag, before.c_lflag);
        EXPECT_EQ(mode->c_iflag, before.c_iflag);
        EXPECT_EQ(mode->c_oflag, before.c_oflag);
        auto [region, after] = last_scroll_region(s.output());
        EXPECT_EQ(region, "\x1b[r");
        static const std::regex only_resets("(\x1b\\[[0-9;]*[mHK]|\x1b\\[\\?25h|\r|\n)*");
        EXPECT_TRUE(std::regex_match(after, only_resets)) << visible(after);

        auto log = sys.callers_log();
        if (!r.reason) {
            EXPECT_TRUE(log.empty()) << log[0];
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(callers_reason(log[0]), r.reason) << log[0];
        }
    }
}

// Standard input that is not a terminal: the keys come from a file, the output is plain text.
TEST(no_terminal, keys_from_a_file_and_plain_output) {
    struct row {
        const char* keys;
        const char* reason;
    } rows[] = {
        {"bob\nbye\n", "BYE"},
        // Input that ends without a logout command ends the call as a lost line.
        {"bob\n", "LOST"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reason);
        sample_system sys;
        auto in = sys.scratch("keys"), out = sys.scratch("out"), err = sys.scratch("err");
        write_file(in, r.keys);
        EXPECT_EQ(run_without_terminal(sys.kestle({"local"}), in, out, err),
                  exit_status::exited(0));
        std::string text = read_file(out);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << visible(text);
        EXPECT_NE(text.find(login_prompt), std::string::npos) << text;
        EXPECT_NE(text.find(command_prompt), std::string::npos) << text;
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(callers_reason(log[0]), r.reason) << log[0];
    }
}

}  // namespace
}  // namespace kestle::testing
