// Logging in and signing up through the real program: passwords and their attempts, barred and
// local-only accounts, the calls-per-day and speed limits, the signup questions, and a new
// user's way from signup through validation by the sysop, each checked on the screen and in the
// callers, events, logfail and requests logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* password_prompt = "Password: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* logwarn_text = "That name and password do not match. Try again.";
constexpr const char* failed_text = "Sorry, that did not work.";
constexpr const char* signup_greeting = "Welcome, new caller.";

// One "prompt, then the answer typed at it" step of a dialogue.
struct step {
    std::string prompt;
    std::string answer;
};

// Answers each prompt as it comes, in order.
bool converse(pty_session& s, const std::vector<step>& steps) {
    for (const auto& st : steps) {
        if (!s.wait_for_next(st.prompt)) return false;
        s.send(st.answer + "\r");
    }
    return true;
}

// Types a name (and a password when one is given) at the next login prompt.
bool log_in(pty_session& s, const std::string& name, const std::string& password = "") {
    std::vector<step> steps = {{login_prompt, name}};
    if (!password.empty()) steps.push_back({password_prompt, password});
    return converse(s, steps) && s.wait_for_next(command_prompt);
}

// One line of a log written by the log writer, "date who | text", split at its columns.
struct log_entry {
    std::string who, text;
    bool operator==(const log_entry&) const = default;
};

void PrintTo(const log_entry& e, std::ostream* os) {
    *os << "{\"" << e.who << "\", \"" << e.text << "\"}";
}

std::vector<log_entry> log_entries(const sample_system& sys, const std::string& log) {
    static const std::regex layout(
        "^[0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} [0-9 ][0-9]:[0-9]{2} (.{10}) \\| (.*)$");
    std::vector<log_entry> out;
    for (const auto& line : sys.lines("kestle/admin/" + log)) {
        std::smatch m;
        if (!std::regex_match(line, m, layout)) {
            ADD_FAILURE() << log << " line \"" << line << "\"";
            continue;
        }
        out.push_back({m[1].str(), m[2].str()});
    }
    return out;
}

bool has_text(const std::vector<log_entry>& entries, const std::string& text) {
    for (const auto& e : entries)
        if (e.text == text) return true;
    return false;
}

// A callers log line, "%05ld %5.5s %-8.8s %-26.26s %6s  %6s   %3.3s %3d  %-.4s", split at its
// columns (blanks that pad a column removed); an empty call number when the line does not
// have that layout.
struct callers_entry {
    std::string call, speed, name, who;
    int commands = -1;
    std::string reason;
    std::string in, out;  // the login and logout times
};

callers_entry callers_columns(const std::string& line) {
    static const std::regex layout(
        "^([0-9]{5}) (.{5}) (.{8}) (.{26}) (.{6})  (.{6})   ([A-Z]{3}) ([ 0-9]{3})  (.{1,4})$");
    std::smatch m;
    if (!std::regex_match(line, m, layout)) {
        ADD_FAILURE() << "callers line \"" << line << "\"";
        return {};
    }
    auto trim = [](std::string t) {
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        return t;
    };
    return {m[1].str(), m[2].str(), trim(m[3].str()), trim(m[4].str()), std::stoi(m[8].str()),
            m[9].str(), m[5].str(), m[6].str()};
}

// A sysop without a password, for the scenarios that use the account editor.
void add_sysop(const sample_system& sys, const std::string& password = "") {
    sys.add_account("sysop", {"--identity", "System Operator", "--level", "9", "--privilege", "9"},
                    password);
}

// Walks the edit pass of an editor screen: the display pass shows every label once, ending
// with the last one, and then each label is asked for in the same order.
bool edit_pass(pty_session& s, const std::vector<step>& prompts) {
    return s.wait_for_next(prompts.back().prompt) && converse(s, prompts);
}

// The prompts of the Security screen, each answered with the text given (empty: kept).
std::vector<step> security_screen(const std::string& password, const std::string& local_only,
                                  const std::string& inform_events = "") {
    return {{"Password", password},
            {"Access level", ""},
            {"Fake level string", ""},
            {"Privilege level", ""},
            {"Group membership", ""},
            {"Kestle system shell", ""},
            {"Inform EVENTS of account use", inform_events},
            {"User can change password", ""},
            {"Enforce time limits", ""},
            {"Permit local access only", local_only},
            {"Splash file after login", ""}};
}

// The sysop (without a password) runs one command at the console, answering the edit pass of
// the editor screen it opens, if any, and leaves.
void as_sysop(const sample_system& sys, const std::string& command,
              const std::vector<step>& edit = {}) {
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "sysop"));
    s.send(command + "\r");
    if (!edit.empty()) {
        ASSERT_TRUE(edit_pass(s, edit));
    }
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    ASSERT_EQ(s.wait_exit(), exit_status::exited(0));
}

// ---- passwords ----

// Three wrong passwords: the warning each time, the "failed" text after the third, and the
// line drops without a callers log line. Each attempt is logged with its number and the name
// as typed, never the password.
TEST(login_password, three_wrong_attempts_end_the_call) {
    sample_system sys;
    sys.add_account("erin", {}, "secret12");
    pty_session s(sys.kestle({"local"}));
    const char* guesses[] = {"guessone", "guesstwo", "guessthr"};
    for (const char* g : guesses)
        ASSERT_TRUE(converse(s, {{login_prompt, "erin"}, {password_prompt, g}}));
    ASSERT_TRUE(s.wait_for(failed_text));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(s.count(logwarn_text), 3u);
    EXPECT_EQ(s.count(login_prompt), 3u);
    EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
    for (const char* g : guesses)
        EXPECT_EQ(s.output().find(g), std::string::npos) << g << " was echoed";

    EXPECT_TRUE(sys.callers_log().empty());
    EXPECT_EQ(log_entries(sys, "logfail"), (std::vector<log_entry>{
                                               {"< con >   ", "#1  > erin      "},
                                               {"< con >   ", "#2  > erin      "},
                                               {"< con >   ", "#3  > erin      "},
                                           }));
    std::string logfail = sys.read("kestle/admin/logfail");
    for (const char* g : guesses)
        EXPECT_EQ(logfail.find(g), std::string::npos) << g;
}

// The right password at the third attempt logs in; only the first 8 characters count, and
// their case does not.
TEST(login_password, the_third_attempt_may_succeed) {
    struct row {
        const char* stored;
        const char* typed;
    } rows[] = {
        {"secret12", "secret12"},
        {"secret12", "SeCrEt12"},
        {"tangerine", "tangerinx"},  // the ninth character is not compared
        {"tangerine", "TANGERIN"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        sample_system sys;
        sys.add_account("erin", {}, r.stored);
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(converse(s, {{login_prompt, "erin"},
                                 {password_prompt, "wrong1"},
                                 {login_prompt, "erin"},
                                 {password_prompt, "wrong2"}}));
        ASSERT_TRUE(log_in(s, "erin", r.typed));
        EXPECT_EQ(s.count(logwarn_text), 2u);
        EXPECT_EQ(s.output().find(failed_text), std::string::npos);
        s.send("bye\r");
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(callers_columns(log[0]).name, "erin");
        EXPECT_EQ(callers_columns(log[0]).reason, "BYE");
        EXPECT_EQ(sys.lines("kestle/admin/logfail").size(), 2u);
    }
}

// A name nobody has is still asked for a password, and fails like a wrong one; the log keeps
// 10 characters of the name. On a remote line the log names the port.
TEST(login_password, an_unknown_name_is_asked_for_a_password_and_logged) {
    sample_system sys;
    pty_session s(sys.kestle({"online", "2400"}),
                  pty_options().stderr_into_file(sys.scratch("console").string()));
    ASSERT_TRUE(converse(s, {{login_prompt, "nobody1"},
                             {password_prompt, "anything"},
                             {login_prompt, "averyveryverylongname"},
                             {password_prompt, "anything"}}));
    ASSERT_TRUE(s.wait_for_next(logwarn_text));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bye\r");  // a hang-up word at the login prompt ends the call
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(log_entries(sys, "logfail"), (std::vector<log_entry>{
                                               {"< com1 >  ", "#1  > nobody1   "},
                                               {"< com1 >  ", "#2  > averyveryv"},
                                           }));
    EXPECT_TRUE(sys.callers_log().empty());
}

// An account without a password goes straight to the prompt.
TEST(login_password, an_empty_password_is_not_asked_for) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "bob"));
    EXPECT_EQ(s.output().find(password_prompt), std::string::npos);
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(sys.callers_log().size(), 1u);
}

// Answers at the login prompt that are not names: blanks are ignored, LOGIN and names with
// characters a name cannot hold show the help text; none of them counts as an attempt.
TEST(login_prompt_answers, blanks_and_bad_names_ask_again) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(converse(s, {{login_prompt, "   "},
                             {login_prompt, "LOGIN"},
                             {"or NEW to sign up as a new user.", ""},
                             {login_prompt, "bob smith"},
                             {"or NEW to sign up as a new user.", ""},
                             {login_prompt, "bob;"},
                             {"or NEW to sign up as a new user.", ""}}));
    ASSERT_TRUE(log_in(s, "bob"));
    EXPECT_EQ(s.output().find(password_prompt), std::string::npos);
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_TRUE(sys.lines("kestle/admin/logfail").empty());
}

// ---- barred and local-only accounts ----

// A password of "*" (set by the sysop in the editor) bars the account: the password that
// follows never matches, and a preset login shows "failed" as for a missing account.
TEST(barred_account, cannot_log_in_interactively_or_preset) {
    sample_system sys;
    add_sysop(sys);
    ASSERT_NO_FATAL_FAILURE(as_sysop(sys, "admin s bob", security_screen("*", "")));
    EXPECT_TRUE(has_text(log_entries(sys, "events"), "admin s bob "));

    {
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(converse(s, {{login_prompt, "bob"}, {password_prompt, "*"}}));
        ASSERT_TRUE(s.wait_for_next(logwarn_text));
        ASSERT_TRUE(converse(s, {{login_prompt, "bob"}, {password_prompt, ""}}));
        ASSERT_TRUE(s.wait_for_next(logwarn_text));
        ASSERT_TRUE(s.wait_for_next(login_prompt));
        s.send("off\r");
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
    }
    struct row {
        const char* user;
    } rows[] = {{"bob"}, {"nosuchone"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.user);
        auto console = sys.scratch("console");
        pty_session s(sys.kestle({"online", "2400", r.user}),
                      pty_options().stderr_into_file(console.string()));
        ASSERT_TRUE(s.wait_for(failed_text));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
    }
    // The only callers log line is the sysop's own call.
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_columns(log[0]).name, "sysop");
}

// An account for the console only: on a remote line it is refused with an events line, at the
// console it logs in.
TEST(local_only_account, is_refused_on_a_remote_line_and_served_at_the_console) {
    sample_system sys;
    add_sysop(sys);
    ASSERT_NO_FATAL_FAILURE(as_sysop(sys, "admin s bob", security_screen("", "y")));
    {
        auto console = sys.scratch("console");
        pty_session s(sys.kestle({"online", "2400"}),
                      pty_options().stderr_into_file(console.string()));
        ASSERT_TRUE(converse(s, {{login_prompt, "bob"}}));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
    }
    EXPECT_TRUE(has_text(log_entries(sys, "events"), "Remote access on com1 denied: bob"));
    ASSERT_EQ(sys.callers_log().size(), 1u);  // the sysop's

    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "bob"));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(callers_columns(log[1]).name, "bob");
}

// ---- limits ----

// With one call a day at levels 0, 1 and 9, a level-1 account is turned away on its second
// call of the day; level 0 and the sysop are never stopped by the count.
TEST(calls_per_day, the_second_call_of_the_day_is_refused_at_level_one) {
    struct row {
        const char* name;
        std::vector<std::string> options;
        bool refused;
    } rows[] = {
        {"erin", {"--level", "1"}, true},
        {"fred", {"--level", "0"}, false},
        {"sysop", {"--level", "9", "--privilege", "9"}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_system sys;
        ASSERT_EQ(sys.remove_keyword("calls"), 1);
        sys.add_static_line("calls:     1 1 9 9 9 9 9 9 9 1");
        sys.add_account(r.name, r.options);
        {
            pty_session first(sys.kestle({"local"}));
            ASSERT_TRUE(log_in(first, r.name));
            first.send("bye\r");
            ASSERT_EQ(first.wait_exit(), exit_status::exited(0));
        }
        pty_session second(sys.kestle({"local"}));
        ASSERT_TRUE(converse(second, {{login_prompt, r.name}}));
        if (r.refused) {
            ASSERT_TRUE(second.wait_for("You have already called 1 time(s) today.."));
            EXPECT_EQ(second.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(second.output().find(command_prompt), std::string::npos);
            EXPECT_EQ(sys.callers_log().size(), 1u);
        } else {
            ASSERT_TRUE(second.wait_for_next(command_prompt));
            second.send("bye\r");
            EXPECT_EQ(second.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(second.output().find("You have already called"), std::string::npos);
            EXPECT_EQ(sys.callers_log().size(), 2u);
        }
    }
}

// A remote line slower than the `slow` setting (300 when it is not set) is told so and
// dropped before the login prompt; at the minimum speed the caller gets the prompt.
TEST(slow_line, is_turned_away_before_the_login_prompt) {
    struct row {
        const char* slow_line;  // nullptr: the sample's static file as it is
        const char* speed;
        const char* refusal;  // nullptr: the login prompt comes
    } rows[] = {
        {nullptr, "110", "You need at least 300 bps to access the system."},
        {nullptr, "300", nullptr},
        {"slow:      1200", "300", "You need at least 1200 bps to access the system."},
        {"slow:      1200", "1200", nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.slow_line ? r.slow_line : "default") + " at " + r.speed);
        sample_system sys;
        if (r.slow_line) sys.add_static_line(r.slow_line);
        auto console = sys.scratch("console");
        pty_session s(sys.kestle({"online", r.speed}),
                      pty_options().stderr_into_file(console.string()));
        if (r.refusal) {
            ASSERT_TRUE(s.wait_for(r.refusal));
            EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(s.output().find(login_prompt), std::string::npos);
        } else {
            ASSERT_TRUE(log_in(s, "bob"));
            s.send("bye\r");
            EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(s.output().find("You need at least"), std::string::npos);
        }
        EXPECT_EQ(sys.callers_log().size(), r.refusal ? 0u : 1u);
    }
}

// A limit of a minute or less at login turns a remote caller away with the "time" text; a
// local call and the sysop are not stopped.
TEST(time_at_login, a_minute_or_less_left_ends_a_remote_call) {
    struct row {
        const char* times_line;  // nullptr: the sample's
        std::vector<std::string> args;
        bool refused;
    } rows[] = {
        {nullptr, {"online", "2400", "limit", "1", "bob"}, true},
        {nullptr, {"online", "2400", "limit", "2", "bob"}, false},
        {"times:     1 50 55 60 65 70 75 80 85 1", {"online", "2400", "bob"}, true},
        {"times:     1 50 55 60 65 70 75 80 85 1", {"online", "bob"}, false},  // local
        {"times:     1 50 55 60 65 70 75 80 85 1", {"online", "2400", "sysop"}, false},
    };
    for (const auto& r : rows) {
        std::string trace;
        for (const auto& a : r.args)
            trace += a + " ";
        SCOPED_TRACE(trace + (r.times_line ? r.times_line : ""));
        sample_system sys;
        add_sysop(sys);
        if (r.times_line) {
            ASSERT_EQ(sys.remove_keyword("times"), 1);
            sys.add_static_line(r.times_line);
        }
        pty_session s(sys.kestle(r.args),
                      pty_options().stderr_into_file(sys.scratch("console").string()));
        if (r.refused) {
            ASSERT_TRUE(s.wait_for("Your time for today is used up."));
            EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
            EXPECT_TRUE(sys.callers_log().empty());
        } else {
            ASSERT_TRUE(s.wait_for_next(command_prompt));
            s.send("bye\r");
            EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
            EXPECT_EQ(sys.callers_log().size(), 1u);
        }
    }
}

// An account whose shell field the sysop has filled: a "#" text converts the account at
// login, anything else is a command line run in place of the command prompt.
TEST(special_accounts, the_shell_field_runs_at_login) {
    struct row {
        const char* shell;
        const char* shown;   // the caller sees this
        const char* event;   // nullptr: no events line of the login
        bool back_at_login;  // the login prompt comes again
        const char* reason;  // nullptr: no callers log line for bob
    } rows[] = {
        {"#new robert newpass", "    Login: robert\r\n    Password: newpass\r\n",
         "Account Conversion bob -> robert", true, nullptr},
        {"#drop", nullptr, nullptr, false, nullptr},
        {"#other verb", nullptr, nullptr, true, nullptr},
        {"echo Shell for %A", "Shell for bob", nullptr, false, "EXIT"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shell);
        sample_system sys;
        add_sysop(sys);
        std::vector<step> screen = security_screen("", "");
        screen[5].answer = r.shell;  // Kestle system shell
        ASSERT_NO_FATAL_FAILURE(as_sysop(sys, "admin s bob", screen));

        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(converse(s, {{login_prompt, "bob"}}));
        if (r.shown) {
            ASSERT_TRUE(s.wait_for_next(r.shown));
        }
        if (r.back_at_login) {
            ASSERT_TRUE(s.wait_for_next(login_prompt));
            s.send("bye\r");
        }
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
        if (r.event) {
            EXPECT_TRUE(has_text(log_entries(sys, "events"), r.event));
        }
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), r.reason ? 2u : 1u);  // the sysop's call comes first
        if (r.reason) {
            EXPECT_EQ(callers_columns(log[1]).name, "bob");
            EXPECT_EQ(callers_columns(log[1]).reason, r.reason);
        }
    }
}

// A shell that is a command line runs after the login time is kept: the callers log has it,
// the day's minutes are counted from it, and the next call of the day is served.
TEST(special_accounts, a_command_shell_counts_its_minutes_from_the_login) {
    sample_system sys;
    add_sysop(sys);
    std::vector<step> screen = security_screen("", "");
    screen[5].answer = "echo Shell for %A";  // Kestle system shell
    ASSERT_NO_FATAL_FAILURE(as_sysop(sys, "admin s bob", screen));
    static const std::regex time_of_day("^[ 0-9][0-9]:[0-9]{2}[ap]?$");
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        pty_session s(sys.kestle({"online", "2400"}));
        ASSERT_TRUE(converse(s, {{login_prompt, "bob"}}));
        ASSERT_TRUE(s.wait_for_next("Shell for bob"));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find("used up"), std::string::npos) << s.report();
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), static_cast<std::size_t>(2 + call));
        callers_entry e = callers_columns(log.back());
        EXPECT_EQ(e.reason, "EXIT");
        EXPECT_TRUE(std::regex_match(e.in, time_of_day)) << "\"" << e.in << "\"";
        EXPECT_TRUE(std::regex_match(e.out, time_of_day)) << "\"" << e.out << "\"";
    }
}

// ---- signup ----

struct signup_answers {
    std::string name = "john";
    std::string identity = "John Smith";
    std::string first = "John";
    std::string phone = "555-1234";
    std::string password = "plum4711";
    std::string heard = "";
    std::string confirm = "y";
};

std::vector<step> signup_steps(const signup_answers& a) {
    return {{"Login name: ", a.name},
            {"Full name: ", a.identity},
            {"Your first name: ", a.first},
            {"Phone: ", a.phone},
            {"Password: ", a.password},
            {"Answer: ", a.heard},
            {"Is all of that right (y/n)? ", a.confirm}};
}

// The questions of one round, from the greeting that starts it, answered up to and including
// the one asked with `last` (all of them when it is empty).
bool answer_questions(pty_session& s, const signup_answers& a, const std::string& last = "") {
    std::vector<step> steps = signup_steps(a);
    if (!last.empty())
        while (!steps.empty() && steps.back().prompt != last)
            steps.pop_back();
    return s.wait_for_next(signup_greeting) && converse(s, steps);
}

// Types NEW at the login prompt and answers the questions.
bool sign_up(pty_session& s, const signup_answers& a, const std::string& last = "") {
    return converse(s, {{login_prompt, "NEW"}}) && answer_questions(s, a, last);
}

// The request the signup appends to admin/requests: a blank line, the stamp with the name and
// identity, the phone and the first name, then the extra answers.
::testing::AssertionResult is_request(const std::vector<std::string>& lines, std::size_t at,
                                      const std::string& name, const std::string& identity,
                                      const std::string& phone, const std::string& first) {
    if (lines.size() < at + 3) return ::testing::AssertionFailure() << "too few request lines";
    static const std::regex stamp(
        "^[0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} [0-9 ][0-9]:[0-9]{2} - (.*) \\((.*)\\)$");
    std::smatch m;
    if (!lines[at].empty())
        return ::testing::AssertionFailure() << "no blank line before \"" << lines[at + 1] << "\"";
    if (!std::regex_match(lines[at + 1], m, stamp) || m[1] != name || m[2] != identity)
        return ::testing::AssertionFailure() << "request line \"" << lines[at + 1] << "\"";
    if (lines[at + 2].find(phone) == std::string::npos ||
        lines[at + 2].find(first) == std::string::npos)
        return ::testing::AssertionFailure() << "phone line \"" << lines[at + 2] << "\"";
    return ::testing::AssertionSuccess();
}

// A refused word anywhere in the identity or the login name ends the signup with an events
// line; no account, request or queue entry is made.
TEST(signup, a_refused_word_ends_the_call) {
    struct row {
        signup_answers answers;
        const char* last_prompt;  // the question whose answer is refused
        const char* event;
    } rows[] = {
        {{.identity = "Mr Sysop Jones"}, "Full name: ", "Entry Refused - Mr Sysop Jones"},
        {{.identity = "Beetroot Farmer"}, "Full name: ", "Entry Refused - Beetroot Farmer"},
        {{.name = "sysopish"}, "Login name: ", "Entry Refused - sysopish"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        sample_system sys;
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(sign_up(s, r.answers, r.last_prompt));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_TRUE(has_text(log_entries(sys, "events"), r.event));
        EXPECT_TRUE(sys.callers_log().empty());
        EXPECT_EQ(sys.read("kestle/admin/requests"), "");
        EXPECT_EQ(sys.read("kestle/system/validate"), "");
        pty_session again(sys.kestle({"online", "2400", r.answers.name}),
                          pty_options().stderr_into_file(sys.scratch("console").string()));
        EXPECT_TRUE(again.wait_for(failed_text));
        EXPECT_EQ(again.wait_exit(), exit_status::exited(0));
    }
}

// A hang-up word at any question ends the call at once, with nothing made.
TEST(signup, a_hang_up_word_at_a_question_ends_the_call) {
    struct row {
        std::string signup_answers::*answer;
        const char* prompt;
        const char* word;
    } rows[] = {
        {&signup_answers::name, "Login name: ", "bye"},
        {&signup_answers::phone, "Phone: ", "LOGOFF"},
        {&signup_answers::heard, "Answer: ", "quit"},
        {&signup_answers::confirm, "Is all of that right (y/n)? ", "Logout"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.word) + " at " + r.prompt);
        sample_system sys;
        pty_session s(sys.kestle({"local"}));
        signup_answers a;
        a.*r.answer = r.word;
        ASSERT_TRUE(sign_up(s, a, r.prompt));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        EXPECT_EQ(s.output().find(command_prompt), std::string::npos);
        EXPECT_TRUE(sys.callers_log().empty());
        EXPECT_EQ(sys.read("kestle/admin/requests"), "");
        EXPECT_EQ(sys.read("kestle/system/validate"), "");
    }
}

// An identity typed in capitals is stored with only its first letter so, as is the first name;
// one with a lower-case second letter is kept as typed. A long login name is cut to 8.
TEST(signup, identity_case_and_name_length) {
    struct row {
        signup_answers answers;
        const char* stored_name;
        const char* stored_identity;
        const char* stored_first;
    } rows[] = {
        {{.identity = "JOHN SMITH", .first = "JOHN"}, "john", "John smith", "John"},
        {{.identity = "John SMITH", .first = "JOHN"}, "john", "John SMITH", "JOHN"},
        {{.name = "Johnathan9"}, "johnatha", "John Smith", "John"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answers.identity + " / " + r.answers.name);
        sample_system sys;
        {
            pty_session s(sys.kestle({"local"}));
            ASSERT_TRUE(sign_up(s, r.answers));
            ASSERT_TRUE(s.wait_for_next(command_prompt));
            s.send("bye\r");
            EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        }
        auto requests = sys.lines("kestle/admin/requests");
        EXPECT_TRUE(is_request(requests, 0, r.stored_name, r.stored_identity, r.answers.phone,
                               r.stored_first));
        EXPECT_EQ(sys.lines("kestle/system/validate"), std::vector<std::string>{r.stored_name});

        // The next call logs in with the stored name and the password; the callers log shows
        // the stored identity.
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, r.stored_name, r.answers.password));
        s.send("bye\r");
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
        auto log = sys.callers_log();
        ASSERT_EQ(log.size(), 2u);
        for (const auto& line : log) {
            EXPECT_EQ(callers_columns(line).name, r.stored_name);
            EXPECT_EQ(callers_columns(line).who, std::string(r.stored_identity) + " <0>");
        }
    }
}

// Not confirming starts the questions again from the top with every answer cleared: only what
// the second round gave is stored, and the first round's extra answer is gone.
TEST(signup, not_confirming_starts_over_with_the_answers_cleared) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(sign_up(s, {.name = "jack",
                            .identity = "Jack Frost",
                            .first = "Jack",
                            .phone = "555-0000",
                            .heard = "from a magazine",
                            .confirm = "n"}));
    ASSERT_TRUE(answer_questions(s, {}));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(s.count(signup_greeting), 2u);

    auto requests = sys.lines("kestle/admin/requests");
    EXPECT_TRUE(is_request(requests, 0, "john", "John Smith", "555-1234", "John"));
    EXPECT_EQ(requests.size(), 3u);  // no extra answers
    EXPECT_EQ(sys.read("kestle/admin/requests").find("magazine"), std::string::npos);
    EXPECT_EQ(sys.lines("kestle/system/validate"), std::vector<std::string>{"john"});
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_columns(log[0]).name, "john");

    pty_session jack(sys.kestle({"online", "2400", "jack"}),
                     pty_options().stderr_into_file(sys.scratch("console").string()));
    EXPECT_TRUE(jack.wait_for(failed_text));
    EXPECT_EQ(jack.wait_exit(), exit_status::exited(0));
}

// One signup answer and what the caller is told when the question does not take it (empty:
// the question is simply asked again).
struct answer_step {
    const char* prompt;
    const char* answer;
    const char* message;
};

bool answer_steps(pty_session& s, const std::vector<answer_step>& steps) {
    for (const auto& st : steps) {
        if (!s.wait_for_next(st.prompt)) return false;
        s.send(std::string(st.answer) + "\r");
        if (*st.message && !s.wait_for_next(st.message)) return false;
    }
    return true;
}

// Each question asks again, from its first line, until an answer passes its rule; the name
// rules say what was wrong.
TEST(signup, answers_a_question_does_not_take_are_asked_again) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(converse(s, {{login_prompt, "new"}}));
    ASSERT_TRUE(s.wait_for_next(signup_greeting));
    ASSERT_TRUE(
        answer_steps(s, {
                            {"Login name: ", "9lives", "( First character must be a-z. )"},
                            {"Choose a login name", "jo.hn", "( Illegal character: \".\" )"},
                            {"Login name: ", "jo_hn-2", "Full name: "},  // the name rules pass it
                        }));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));

    sample_system other;
    pty_session t(other.kestle({"local"}));
    ASSERT_TRUE(converse(t, {{login_prompt, "NEW"}}));
    ASSERT_TRUE(answer_steps(t, {
                                    {"Login name: ", "Bob", "( That name is already in use. )"},
                                    {"Login name: ", "new", "( That name is already in use. )"},
                                    {"Login name: ", "LOGIN", "( That name is already in use. )"},
                                    {"Login name: ", "orphan", "( That name is already in use. )"},
                                    {"Login name: ", "j", ""},  // too short: no message
                                    {"Login name: ", "john", ""},
                                    {"Full name: ", "Jon", ""},
                                    {"Full name: ", "John Smith", ""},
                                    {"Your first name: ", "J", ""},
                                    {"Your first name: ", "John", ""},
                                    {"Phone: ", "12345", ""},
                                    {"Phone: ", "+1", ""},  // short, but international
                                    {"Password: ", "abc", ""},
                                    {"Password: ", "*abcd", ""},
                                    {"Password: ", "plum4711", ""},
                                    {"Answer: ", "", ""},
                                    {"Is all of that right (y/n)? ", "y", ""},
                                }));
    ASSERT_TRUE(t.wait_for_next(command_prompt));
    t.send("bye\r");
    EXPECT_EQ(t.wait_exit(), exit_status::exited(0));
    EXPECT_EQ(t.output().find("*abcd"), std::string::npos);  // a password is never echoed
    EXPECT_TRUE(
        is_request(other.lines("kestle/admin/requests"), 0, "john", "John Smith", "+1", "John"));

    pty_session again(other.kestle({"local"}));
    ASSERT_TRUE(log_in(again, "john", "plum4711"));
    again.send("bye\r");
    EXPECT_EQ(again.wait_exit(), exit_status::exited(0));
}

// The questions of a signup file of the sysop's own: an age must be a number other than 0, a
// required answer must be given and goes to the request with the other extra answers, and a
// comment needs two characters.
TEST(signup, age_required_answer_and_comment) {
    sample_system sys;
    sys.write("kestle/system/signup",
              "*name\nLogin name: ~\n*identity\nFull name: ~\n*age\nYour age: ~\n"
              "*require\nWhy an account? ~\n*ask\nAnything else? ~\n*comment\nA comment: ~\n"
              "*confirm\nAll right? ~\n");
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(converse(s, {{login_prompt, "new"}}));
    ASSERT_TRUE(answer_steps(s, {
                                    {"Login name: ", "john", ""},
                                    {"Full name: ", "John Smith", ""},
                                    {"Your age: ", "0", ""},
                                    {"Your age: ", "old", ""},
                                    {"Your age: ", "42", ""},
                                    {"Why an account? ", "", ""},
                                    {"Why an account? ", "to read the forums", ""},
                                    {"Anything else? ", "no", ""},
                                    {"A comment: ", "x", ""},
                                    {"A comment: ", "likes old machines", ""},
                                    {"All right? ", "yes", ""},
                                }));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto requests = sys.lines("kestle/admin/requests");
    EXPECT_TRUE(is_request(requests, 0, "john", "John Smith", "", ""));
    EXPECT_EQ(std::vector<std::string>(requests.begin() + std::min<std::size_t>(3, requests.size()),
                                       requests.end()),
              (std::vector<std::string>{"", "> to read the forums", "> no"}));
}

// A signup that cannot start, or whose file names no login name, ends the call and makes
// nothing; a line naming no question is the sysop's mistake and ends the program.
TEST(signup, without_its_parts_the_call_ends) {
    struct row {
        const char* name;
        std::function<void(const sample_system&)> setup;
        std::vector<step> answers;
        const char* shown;
        int exit_code;
        const char* error = nullptr;  // the start of the errors log line, if one is written
    } rows[] = {
        {"no default account",
         [](const sample_system& sys) {
             add_sysop(sys);
             ASSERT_NO_FATAL_FAILURE(as_sysop(sys, "admin d default"));
         },
         {},
         "Cannot find a \"default\" account -- sorry",
         0},
        {"no signup file",
         [](const sample_system& sys) { sys.remove("kestle/system/signup"); },
         {},
         "signup: No such file or directory",
         0,
         "signup: No such file or directory, "},
        {"unknown keyword",
         [](const sample_system& sys) {
             sys.write("kestle/system/signup", "*print\nHello~\n*nickname\nNick: ~\n");
         },
         {},
         "kestle -- SIGNUP file malconfigured: *nickname",
         100},
        {"no name question",
         [](const sample_system& sys) {
             sys.write("kestle/system/signup", "*identity\nFull name: ~\n*confirm\nOK? ~\n");
         },
         {{"Full name: ", "John Smith"}, {"OK? ", "y"}},
         nullptr,
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_system sys;
        r.setup(sys);
        std::size_t callers_before = sys.callers_log().size();
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(converse(s, {{login_prompt, "new"}}));
        ASSERT_TRUE(converse(s, r.answers));
        if (r.shown) {
            ASSERT_TRUE(s.wait_for_next(r.shown));
        }
        EXPECT_EQ(s.wait_exit(), exit_status::exited(r.exit_code));
        EXPECT_EQ(s.output().find(command_prompt, s.output().find(login_prompt)),
                  std::string::npos);
        EXPECT_EQ(sys.callers_log().size(), callers_before);
        EXPECT_EQ(sys.read("kestle/admin/requests"), "");
        EXPECT_EQ(sys.read("kestle/system/validate"), "");
        auto errors = log_entries(sys, "errors");
        if (r.error) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].text.starts_with(r.error)) << errors[0].text;
            EXPECT_TRUE(errors[0].text.ends_with("/kestle/system/signup")) << errors[0].text;
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// An extra answer goes to the request after a blank line, marked with "> ".
TEST(signup, extra_answers_follow_the_request) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(sign_up(s, {.heard = "a friend told me"}));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto requests = sys.lines("kestle/admin/requests");
    EXPECT_TRUE(is_request(requests, 0, "john", "John Smith", "555-1234", "John"));
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3], "");
    EXPECT_EQ(requests[4], "> a friend told me");
}

// ---- the whole way of a new account ----

// Every file of the system tree that holds the text.
std::vector<std::string> files_holding(const sample_system& sys, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(sys.root())) {
        if (!e.is_regular_file()) continue;
        if (read_file(e.path()).find(text) != std::string::npos)
            found.push_back(fs::relative(e.path(), sys.root()).string());
    }
    return found;
}

// A new caller signs up, leaves and comes back with the password; the sysop validates the
// account (raising its level in the profile editor) and edits it on the Security screen; the
// user's next call shows both changes. The logs record it all, and no file holds either clear
// password.
TEST(new_account, from_signup_through_validation_and_editing) {
    const std::string user_password = "plum4711", sysop_password = "kx9q2mzt";
    sample_system sys;
    add_sysop(sys, sysop_password);

    {
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(sign_up(s, {.identity = "JOHN SMITH", .password = user_password}));
        // The welcome for the new user shows the login and the password once.
        ASSERT_TRUE(s.wait_for_next("Login:     john"));
        ASSERT_TRUE(s.wait_for_next("Password:  " + user_password));
        ASSERT_TRUE(s.wait_for_next(command_prompt));
        s.send("bye\r");
        ASSERT_EQ(s.wait_exit(), exit_status::exited(0));
    }
    {
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "john", user_password));
        EXPECT_EQ(s.output().find(user_password), std::string::npos);  // not echoed
        s.send("bye\r");
        ASSERT_EQ(s.wait_exit(), exit_status::exited(0));
    }
    {
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "sysop", sysop_password));
        s.send("validate\r");
        ASSERT_TRUE(
            converse(s, {{"Validate john (John smith) John at 555-1234 - y/n/kill? ", "y"}}));
        ASSERT_TRUE(edit_pass(s, {{"Full Identity", ""},
                                  {"First/Real name", ""},
                                  {"Phone number", ""},
                                  {"Access level", "5"},
                                  {"Fake level string", "Member"},
                                  {"Comment text", ""}}));
        ASSERT_TRUE(s.wait_for_next("Validated 1 user(s), 0 killed"));
        ASSERT_TRUE(s.wait_for_next(command_prompt));
        s.send("admin s john\r");
        ASSERT_TRUE(edit_pass(s, security_screen("", "", "y")));
        ASSERT_TRUE(s.wait_for_next(command_prompt));
        s.send("bye\r");
        ASSERT_EQ(s.wait_exit(), exit_status::exited(0));
    }
    EXPECT_EQ(sys.read("kestle/system/validate"), "");
    {
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "john", user_password));
        s.send("bye\r");
        ASSERT_EQ(s.wait_exit(), exit_status::exited(0));
    }

    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 4u);
    struct expected {
        const char* call;
        const char* name;
        const char* who;
        int commands;
    } calls[] = {
        {"00001", "john", "John smith <0>", 1},
        {"00002", "john", "John smith <0>", 1},
        {"00003", "sysop", "System Operator <9>", 3},
        {"00004", "john", "John smith <5>", 1},
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i]);
        callers_entry e = callers_columns(log[i]);
        EXPECT_EQ(e.call, calls[i].call);
        EXPECT_EQ(e.speed, "     ");
        EXPECT_EQ(e.name, calls[i].name);
        EXPECT_EQ(e.who, calls[i].who);
        EXPECT_EQ(e.commands, calls[i].commands);
        EXPECT_EQ(e.reason, "BYE");
    }

    // The login event is written before the account becomes the caller's: the console port
    // is its author.
    EXPECT_EQ(log_entries(sys, "events"), (std::vector<log_entry>{
                                              {"sysop     ", "Validated 1 user(s), 0 killed"},
                                              {"sysop     ", "admin s john "},
                                              {"< con >   ", "Login on con: john"},
                                          }));

    EXPECT_EQ(files_holding(sys, user_password), std::vector<std::string>{});
    EXPECT_EQ(files_holding(sys, sysop_password), std::vector<std::string>{});
}

// The same signup on a handed-over line whose standard error is the line too, so that the
// console is kept in admin/console. Disabled: that file keeps everything the caller is shown,
// the "newusers" text with the new password included.
TEST(new_account, a_remote_signup_leaves_no_clear_password_in_the_console_file) {
    sample_system sys;
    pty_session s(sys.kestle({"online", "2400"}));
    ASSERT_TRUE(sign_up(s, {.password = "plum4711"}));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    EXPECT_NE(sys.read("kestle/admin/console"), "");
    EXPECT_EQ(files_holding(sys, "plum4711"), std::vector<std::string>{});
}

// What the first run of the sample does: install the tree, add the sysop with a password
// read from standard input, and log in as the sysop with it.
TEST(first_run, the_sysop_made_by_setup_logs_in_with_its_password) {
    sample_system sys;
    add_sysop(sys, "q7w3e9r1");
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "sysop", "q7w3e9r1"));
    s.send("validate\r");  // the sysop's own command
    ASSERT_TRUE(s.wait_for_next("Validated 0 user(s), 0 killed"));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_columns(log[0]).who, "System Operator <9>");
    EXPECT_EQ(files_holding(sys, "q7w3e9r1"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestle::testing
