// The logout record: the caller's account updated and saved, the callers log line with its fixed
// columns, poof, the home directory tidied; and the time limit checked at each prompt.
#include <string>
#include <vector>

#include "accounts/pass.h"
#include "accounts_fixture.h"
#include "core/dates.h"
#include "core/time_limits.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;

// Minutes after midnight at the start of the test's day (Sunday), or days later.
constexpr std::int64_t at(int day, int hour, int minute) {
    // accounts_moment is taken as 14:05, so going back 845 minutes (50700 seconds) gives midnight.
    // The result is in seconds: at(0, 14, 5) is accounts_moment again, at(1, 0, 20) is twenty
    // minutes past the next midnight, and a negative day goes back.
    constexpr std::int64_t sunday = accounts_moment - (14 * 60 + 5) * 60;
    return sunday + day * 86400 + (hour * 60 + minute) * 60;
}

// Drives a call in two steps: log_bob_in sets it up, log_out_at moves the clock and writes the
// logout. Changes to current_user belong between the two, because log_bob_in loads it anew and the
// logout empties it.
class logout_test : public accounts_fixture {
  protected:
    logout_test() {
        n().cfg.clock = 24;
        // These two turn up in the expected results: the call number is printed as 00042, and 99
        // becomes the saved last_message in place of bob's 50.
        n().chan.call_number = 42;
        n().chan.message_counter = 99;
        n().up.show_text = [this](std::string_view name) {
            texts.emplace_back(name);
            return true;
        };
        bob = make_account("bob", [](user_record& r) {
            r.identity = "Bob Smith";
            r.access_level = 5;
            r.last_login = static_cast<std::int32_t>(at(0, 10, 5));
            r.calls_today = 3;
            r.total_calls = 10;
            r.last_message = 50;
        });
    }

    // Bob calls in on the line at a speed and logs in at a moment.
    void log_bob_in(std::int64_t when, unsigned speed = 2400) {
        t.go_remote(speed);
        t.clock().set(when);
        // The record is read from the password file, so bob comes back with what the last logout
        // saved, and changes made only in memory are gone.
        n().call.current_user = namepw(n(), "bob");
        n().call.login_time = when;
        n().call.login_time_text = core::date_text(n(), 1, when);
        n().call.command_count = 7;
        n().call.minutes_before = 0;
    }
    void log_out_at(std::int64_t when, std::string_view reason) {
        // write_logout_record is given no moment, so the clock must be moved first: the logout
        // time, the weekday and the minutes used follow from it.
        t.clock().set(when);
        std::optional<core::run_ending> ending =
            ending_of([&] { core::write_logout_record(n(), reason); });
        EXPECT_FALSE(ending.has_value());
    }
    std::string callers() const { return read_file(admin("callers")); }

    int bob = 0;
    std::vector<std::string> texts;  // the text files shown, by name
};

TEST_F(logout_test, CallersLogLineHasItsFixedColumns) {
    struct line_case {
        const char* label;
        unsigned speed;
        const char* speed_text;  // set by the baud command
        int posted, level, clock;
        const char* reason;
        const char* line;
    };
    // The speed column is five wide, so 14400 gives 14.4k without the b that speed_column adds.
    // Posting puts a plus after the level, a level of -1 leaves the brackets out, and the reason
    // is cut to four characters, TIMEOUT to TIME.
    const line_case cases[] = {
        {"a local call", 0, "", 0, 5, 24, "BYE",
         "00042       bob      Bob Smith <5>               14:05   14:35   SUN   7  BYE"},
        {"2400", 2400, "", 0, 5, 24, "BYE",
         "00042 2400b bob      Bob Smith <5>               14:05   14:35   SUN   7  BYE"},
        {"9600 and posted", 9600, "", 2, 5, 24, "BYE",
         "00042 9600b bob      Bob Smith <5+>              14:05   14:35   SUN   7  BYE"},
        {"14400", 14400, "", 0, 5, 24, "LOST",
         "00042 14.4k bob      Bob Smith <5>               14:05   14:35   SUN   7  LOST"},
        {"38400 and no level", 38400, "", 0, -1, 24, "IDLE",
         "00042 38.4k bob      Bob Smith                   14:05   14:35   SUN   7  IDLE"},
        {"the baud command's text", 2400, "1200b", 0, 5, 24, "BYE",
         "00042 1200b bob      Bob Smith <5>               14:05   14:35   SUN   7  BYE"},
        {"a long reason", 300, "", 0, 5, 24, "TIMEOUT",
         "00042  300b bob      Bob Smith <5>               14:05   14:35   SUN   7  TIME"},
        {"the 12-hour clock", 2400, "", 0, 5, 12, "BYE",
         "00042 2400b bob      Bob Smith <5>               2:05p   2:35p   SUN   7  BYE"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Lines are appended, so the old log goes first and the whole file can be compared with
        // one line.
        std::filesystem::remove(admin("callers"));
        log_bob_in(at(0, 14, 5), c.speed);
        n().call.current_user->access_level = static_cast<std::int8_t>(c.level);
        n().call.speed_text = c.speed_text;
        n().call.posted_this_call = c.posted;
        n().cfg.clock = static_cast<std::int16_t>(c.clock);
        log_out_at(at(0, 14, 35), c.reason);
        EXPECT_EQ(callers(), std::string(c.line) + "\n");
    }
}

// The name is cut at eight characters, longername becoming longerna, and 123 fills the three
// places of the command count. The 23 characters of identity and the four of the level part make
// 27, one too many, so the closing bracket is lost.
TEST_F(logout_test, LongFieldsAreCutToTheirColumns) {
    make_account("longername", [](user_record& r) {
        r.identity = "A Very Long Identity Name Indeed";
        r.access_level = 5;
    });
    log_bob_in(at(0, 14, 5));
    n().call.current_user = namepw(n(), "longername");
    n().call.command_count = 123;
    log_out_at(at(0, 14, 35), "BYE");
    // The identity field holds 23 characters; with its level part the column cuts at 26.
    EXPECT_EQ(callers(),
              "00042 2400b longerna A Very Long Identity Na <5  14:05   14:35   SUN 123  BYE\n");
}

TEST_F(logout_test, LinesAreAppended) {
    write_file(admin("callers"), "an earlier line\n");
    log_bob_in(at(0, 14, 5));
    log_out_at(at(0, 14, 35), "BYE");
    EXPECT_EQ(text_lines(callers()).size(), 2u);
    EXPECT_EQ(text_lines(callers()).front(), "an earlier line");
}

TEST_F(logout_test, SpeedColumn) {
    struct speed_case {
        unsigned speed;
        const char* text;
    };
    // Below 10000 the speed is given in full, right-aligned to five places; from 10000 on it is
    // thousands with one decimal and kb, six characters long. 65535 is 65 thousands and 535 over,
    // hence 65.5kb. Speed 0 gives five blanks, which keeps the log's columns in place.
    const speed_case cases[] = {{0, "     "},      {300, " 300b"},    {2400, "2400b"},
                                {9600, "9600b"},   {9999, "9999b"},   {10000, "10.0kb"},
                                {14400, "14.4kb"}, {38400, "38.4kb"}, {57600, "57.6kb"},
                                {65535, "65.5kb"}};
    for (const speed_case& c : cases)
        EXPECT_EQ(core::speed_column(c.speed), c.text) << c.speed;
}

TEST_F(logout_test, RecordIsUpdatedAndSaved) {
    struct minutes_case {
        const char* label;
        std::int64_t last_login, login, logout;
        int minutes_before;
        int calls_today, minutes_today;
        const char* line;
    };
    // A last login on the day of the logout adds to that day's figures: 3 calls become 4, and 15
    // minutes before plus 30 now make 45. An earlier last login starts them again: the call over
    // midnight counts as 1, and the 100 earlier minutes and the ten before midnight are dropped,
    // leaving 20.
    const minutes_case cases[] = {
        {"a second call today", at(0, 9, 0), at(0, 14, 5), at(0, 14, 35), 15, 4, 45,
         "00042 2400b bob      Bob Smith <5>               14:05   14:35   SUN   7  BYE"},
        // The minutes of the new day count from midnight; the last login was yesterday.
        {"a call across midnight", at(0, 10, 5), at(0, 23, 50), at(1, 0, 20), 100, 1, 20,
         "00042 2400b bob      Bob Smith <5>               23:50   00:20   MON   7  BYE"},
        {"the first call for days", at(-3, 10, 0), at(0, 14, 5), at(0, 14, 35), 0, 1, 30,
         "00042 2400b bob      Bob Smith <5>               14:05   14:35   SUN   7  BYE"},
    };
    const std::string channel = read_file(system_file("data"));
    for (const minutes_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(admin("callers"));
        texts.clear();
        // The case before has saved its own counts and last login, so the starting values go back
        // into the file, and before log_bob_in, which reads them from there.
        user_record r = *loadpw(n(), bob);
        r.last_login = static_cast<std::int32_t>(c.last_login);
        r.calls_today = 3;
        r.total_calls = 10;
        ASSERT_EQ(savepw(n(), r), bob);

        log_bob_in(c.login);
        n().call.minutes_before = c.minutes_before;
        log_out_at(c.logout, "BYE");

        EXPECT_FALSE(n().call.current_user.has_value());
        user_record saved = *loadpw(n(), bob);
        EXPECT_EQ(saved.total_calls, 11);
        EXPECT_EQ(saved.last_message, 99);
        EXPECT_EQ(saved.calls_today, c.calls_today);
        EXPECT_EQ(saved.minutes_today, c.minutes_today);
        // The field ends up with the moment of the logout, not of the login.
        EXPECT_EQ(saved.last_login, c.logout);
        EXPECT_EQ(callers(), std::string(c.line) + "\n");
        EXPECT_EQ(texts, std::vector<std::string>{"logout"});
        EXPECT_EQ(n().chan.last_caller, "bob (Bob Smith)");
        // The channel file is not the logout's business: the login took the call number.
        EXPECT_EQ(read_file(system_file("data")), channel);
    }
}

TEST_F(logout_test, PoofLeavesNoLineButSavesTheRecord) {
    log_bob_in(at(0, 14, 5));
    log_out_at(at(0, 14, 35), "Poof");
    EXPECT_FALSE(std::filesystem::exists(admin("callers")));
    EXPECT_EQ(loadpw(n(), bob)->total_calls, 11);
    EXPECT_NE(t.line().sent.find("Traces of your visit have vanished."), std::string::npos);
    EXPECT_EQ(log("events"), std::vector<std::string>{"poof"});
    EXPECT_TRUE(texts.empty());  // no logout text either
    EXPECT_FALSE(n().call.current_user.has_value());
}

TEST_F(logout_test, LineWithAControlCharacterIsNotWritten) {
    log_bob_in(at(0, 14, 5));
    // The hex escape ends at S, which is no hex digit, so the identity holds one control character
    // between the two words. That one character drops the whole line, while the record is still
    // saved.
    n().call.current_user->identity = "Bob\x07Smith";
    log_out_at(at(0, 14, 35), "BYE");
    EXPECT_FALSE(std::filesystem::exists(admin("callers")));
    EXPECT_EQ(loadpw(n(), bob)->total_calls, 11);
}

TEST_F(logout_test, NobodyLoggedInWritesNothing) {
    std::string before = password_bytes();
    log_out_at(at(0, 14, 35), "BYE");
    EXPECT_FALSE(std::filesystem::exists(admin("callers")));
    EXPECT_TRUE(password_bytes() == before);
    EXPECT_TRUE(texts.empty());
}

// The logout removes the home directory only when it is empty: a single file keeps it, and a
// missing directory is no error. Bob logs in again for each round because the logout empties
// current_user.
TEST_F(logout_test, EmptyHomeDirectoryGoesAndAFullOneStays) {
    std::filesystem::path home = t.root() / "user" / "bob";
    std::filesystem::create_directories(home);
    log_bob_in(at(0, 14, 5));
    log_out_at(at(0, 14, 35), "BYE");
    EXPECT_FALSE(std::filesystem::exists(home));

    write_file(home / "plan", "to be kept\n");
    log_bob_in(at(0, 15, 5));
    log_out_at(at(0, 15, 35), "BYE");
    EXPECT_EQ(read_file(home / "plan"), "to be kept\n");

    std::filesystem::remove_all(home);
    log_bob_in(at(0, 16, 5));
    log_out_at(at(0, 16, 35), "BYE");  // no home directory at all
    EXPECT_FALSE(std::filesystem::exists(home));
}

TEST_F(logout_test, TimeLimitWarnsAndEnds) {
    struct time_case {
        const char* label;
        int minutes_left;
        bool local, sysop, limits_off;
        const char* warning;  // "" for none
    };
    // The warning starts at five minutes left and goes only to a remote caller without sysop
    // privilege whose time limits are on. The sysop is not cut off either, even with 0 left.
    const time_case cases[] = {
        {"six left", 6, false, false, false, ""},
        {"five left", 5, false, false, false,
         "testnode: only 5 minute(s) left - logout please\r\n\r\n"},
        {"four left", 4, false, false, false,
         "testnode: only 4 minute(s) left - logout please\r\n\r\n"},
        {"a local call", 4, true, false, false, ""},
        {"the sysop", 4, false, true, false, ""},
        {"limits not enforced", 4, false, false, true, ""},
        {"none left for the sysop", 0, false, true, false, ""},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.label);
        log_bob_in(at(0, 14, 5));
        t.line().sent.clear();
        t.console().screen.clear();
        n().call.time_limit = 20;
        // The extra 30 seconds show that elapsed time counts in whole minutes: with 4 left the
        // clock stands 16 minutes 30 seconds after login, and 20 less 16 is still 4.
        t.clock().set(at(0, 14, 5) + (20 - c.minutes_left) * 60 + 30);
        n().call.local_call = c.local ? 1 : 0;
        n().call.privilege = c.sysop ? 9 : 0;
        if (c.limits_off) set_flag(*n().call.current_user, flag::uf_time_limits, 0);
        // minutes_left gives the same figure for exempt callers; the exemption is made in
        // check_time.
        EXPECT_EQ(core::minutes_left(n()), c.minutes_left);
        std::optional<core::run_ending> ending = ending_of([&] { core::check_time(n()); });
        EXPECT_FALSE(ending.has_value());
        EXPECT_EQ(t.line().sent, c.warning);
        if (!*c.warning) {
            EXPECT_EQ(t.console().screen.find("minute(s) left"), std::string::npos);
        }
        EXPECT_TRUE(texts.empty());
    }

    // At 0 or below the call ends instead of warning. For -3 the clock stands 23 minutes after
    // login, so a prompt reached late ends the call just as one reached on time.
    for (int left : {0, -3}) {
        SCOPED_TRACE(left);
        log_bob_in(at(0, 14, 5));
        t.line().sent.clear();
        n().call.time_limit = 20;
        n().call.privilege = 0;
        t.clock().set(at(0, 14, 5) + (20 - left) * 60);
        std::optional<core::run_ending> ending = ending_of([&] { core::check_time(n()); });
        ASSERT_TRUE(ending.has_value());
        EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
        EXPECT_EQ(ending->reason, "TIME");
        EXPECT_EQ(texts, std::vector<std::string>{"time"});
        EXPECT_EQ(t.line().sent.find("minute(s) left"), std::string::npos);
        texts.clear();
    }
}

}  // namespace
}  // namespace kestle::testing
