// Date and time texts on the program clock: the four kinds of date text, the 12-hour form, same
// day, month names, the clock from calendar fields and the readers built on it, the program
// clock's offset and the warning for a clock that was never set. The process runs in UTC.
#include <cstdlib>
#include <ctime>
#include <string>

#include "config/static_file.h"
#include "core/dates.h"
#include "node/node.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

// Seconds since 1970 of a few moments, as the system's own calendar gives them.
constexpr std::int64_t sep_6_1992_1405 = 715788300;  // Sun Sep  6 14:05:00 1992
constexpr std::int64_t sep_6_1992_0905 = 715770300;  // Sun Sep  6 09:05:00 1992
constexpr std::int64_t jan_6_1992_1405 = 694706700;  // Mon Jan  6 14:05:00 1992
constexpr std::int64_t dec_31_1999_2359 = 946684740;
constexpr std::int64_t jan_1_2005 = 1104537600;
constexpr std::int64_t mar_1_2000 = 951868800;
constexpr std::int64_t feb_29_1972_noon = 68212800;

class dates_test : public shell_fixture {
  protected:
    // Changing the text is not enough: derive_settings runs again so that what it works out from
    // the configuration follows the new setting. The process's own TZ is left alone, so a test may
    // have the two disagree.
    void set_timezone(const char* setting) {
        n().cfg.timezone = setting;
        config::derive_settings(n().cfg);
    }
};

// Kinds 1, 2 and 3 are the time, the date and the long form; the rows with 0, 4 and -7 expect date
// and time together.
struct date_case {
    std::int64_t when;
    int kind;
    const char* text;
};

TEST_F(dates_test, DateTextsOfEachKind) {
    const date_case cases[] = {
        {sep_6_1992_1405, 1, "14:05"},
        {sep_6_1992_1405, 2, "06-Sep-92"},
        {sep_6_1992_1405, 3, "Sun, 06 Sep 92 14:05:00 GMT"},
        {sep_6_1992_1405, 0, "06-Sep-92 14:05"},
        {sep_6_1992_1405, 4, "06-Sep-92 14:05"},
        {sep_6_1992_1405, -7, "06-Sep-92 14:05"},
        // The tens of the day and of the hour are never blank.
        {sep_6_1992_0905, 3, "Sun, 06 Sep 92 09:05:00 GMT"},
        {1, 3, "Thu, 01 Jan 70 00:00:01 GMT"},
        {1, 2, "01-Jan-70"},
        {jan_6_1992_1405, 3, "Mon, 06 Jan 92 14:05:00 GMT"},
        {dec_31_1999_2359, 0, "31-Dec-99 23:59"},
        {jan_1_2005, 3, "Sat, 01 Jan 05 00:00:00 GMT"},
        {feb_29_1972_noon, 2, "29-Feb-72"},
        // No time at all.
        {0, 3, "???, 00 ??? 00 00:00:00 GMT"},
        {0, 2,
         "00-???"
         "-00"},
        {0, 1, "00:00"},
        {0, 0,
         "00-???"
         "-00 00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.when) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(core::date_text(n(), c.kind, c.when), c.text);
    }
}

TEST_F(dates_test, MinusOneIsNowOnTheProgramClock) {
    t.clock().set(sep_6_1992_1405);
    EXPECT_EQ(core::date_text(n(), 0, -1), "06-Sep-92 14:05");
    // One day and one minute: the offset is added to the clock, so 06-Sep 14:05 is shown as 07-Sep
    // 14:06.
    n().clock_offset = 86400 + 60;
    EXPECT_EQ(core::date_text(n(), 0, -1), "07-Sep-92 14:06");
}

// The setting supplies only the name here. The hour stays 14:05 under EST 5 because the calendar
// fields follow the process's zone, which is UTC. A long word is cut to five letters, LONGZONE to
// LONGZ.
TEST_F(dates_test, TheZoneNameIsTheTimezoneSettingsFirstWord) {
    set_timezone("EST 5 EDT");
    EXPECT_EQ(core::date_text(n(), 3, sep_6_1992_1405), "Sun, 06 Sep 92 14:05:00 EST");
    set_timezone("LONGZONE 0");
    EXPECT_EQ(core::date_text(n(), 3, sep_6_1992_1405), "Sun, 06 Sep 92 14:05:00 LONGZ");
}

// The local zone changes for one test; the process goes back to UTC after it.
class summer_time_test : public dates_test {
  protected:
    void SetUp() override {
        // In a POSIX zone text the hours count west of UTC, so -1 is one hour east. Summer time
        // runs from the last Sunday of March to the last Sunday of October, which puts the
        // September moment inside it and the January one outside.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        // Carries the same -1 as TZ; the zero clock offsets expected in the test depend on the two
        // agreeing.
        set_timezone("MET -1 MES");
    }
    // GoogleTest runs this after a failed assertion too. The environment belongs to the whole
    // process, so a zone left behind would shift the texts of later tests.
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(summer_time_test, SummerTimeNamesTheThirdWordAndIsTakenOffTheClock) {
    // 14:05 UTC plus the zone's hour plus the summer hour is 16:05; in January only the zone's
    // hour is added, giving 15:05 and the first word.
    EXPECT_EQ(core::date_text(n(), 3, sep_6_1992_1405), "Sun, 06 Sep 92 16:05:00 MES");
    EXPECT_EQ(core::date_text(n(), 3, jan_6_1992_1405), "Mon, 06 Jan 92 15:05:00 MET");
    // Local calendar fields back to the clock: the zone's hour, and one more in summer.
    EXPECT_EQ(core::clock_from_fields(n().cfg, 1992, 8, 6, 16, 5, 0), sep_6_1992_1405);
    EXPECT_EQ(core::clock_from_fields(n().cfg, 1992, 0, 6, 15, 5, 0), jan_6_1992_1405);
    EXPECT_EQ(core::program_clock_offset(n(), sep_6_1992_1405), 0);
    EXPECT_EQ(core::program_clock_offset(n(), jan_6_1992_1405), 0);
}

// Hour 0 becomes 12 with an a, 12 stays with a p, and later hours lose 12, so 21:07 is 9:07p. A
// one-digit hour gets a blank in place of its zero, which keeps the 12-hour texts six characters
// wide. With clock at 24 the text comes back unchanged.
TEST_F(dates_test, TwelveHourClock) {
    struct hour_case {
        int clock;
        const char* in;
        const char* out;
    };
    const hour_case cases[] = {
        {12, "00:15", "12:15a"}, {12, "00:00", "12:00a"}, {12, "09:05", " 9:05a"},
        {12, "10:00", "10:00a"}, {12, "11:59", "11:59a"}, {12, "12:30", "12:30p"},
        {12, "13:00", " 1:00p"}, {12, "21:07", " 9:07p"}, {12, "23:45", "11:45p"},
        {24, "00:15", "00:15"},  {24, "13:00", "13:00"},  {24, "09:05", "09:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clock) + " " + c.in);
        n().cfg.clock = static_cast<std::int16_t>(c.clock);
        EXPECT_EQ(core::twelve_hour(n(), c.in), c.out);
    }
}

TEST_F(dates_test, SameDay) {
    struct day_case {
        std::int64_t a, b;
        bool same;
    };
    const day_case cases[] = {
        {sep_6_1992_1405, sep_6_1992_0905, true},
        {sep_6_1992_1405, sep_6_1992_1405 + 9 * 3600 + 54 * 60 + 59, true},  // 23:59:59
        {sep_6_1992_1405, sep_6_1992_1405 + 9 * 3600 + 55 * 60, false},      // midnight
        {sep_6_1992_1405, sep_6_1992_1405 + 365 * 86400, false},             // same date, next year
        {0, sep_6_1992_0905, true},                                          // 0 is now
        {sep_6_1992_0905, 0, true},
        {0, 0, true},
        {0, jan_6_1992_1405, false},
    };
    // Set before the loop because a 0 in a row stands for now: it matches 09:05 on September 6
    // only while the clock is on that day. In date_text 0 is no time and -1 is now.
    t.clock().set(sep_6_1992_1405);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_EQ(core::same_day(n(), c.a, c.b), c.same);
    }
}

TEST(month_test, IndexAndName) {
    struct month_case {
        const char* text;
        int index;
    };
    // The name may stand anywhere in the text and in either case; three letters are enough, so
    // june gives 5 and Ja gives -1. Months are tried in calendar order, which is why MarJan gives
    // 0.
    const month_case cases[] = {
        {"Jan", 0},  {"dec", 11},   {"xxSEPxx", 8}, {"Sun Sep  6", 8},
        {"june", 5}, {"MarJan", 0},  // the first month of the year found, not the first text
        {"Ja", -1},  {"", -1},      {"14:05", -1},  {"nov 1999", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::month_index(c.text), c.index);
    }
    const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(core::month_name(m), names[m]);
        EXPECT_EQ(core::month_index(names[m]), m);
    }
    EXPECT_EQ(core::month_name(-1), "???");
    EXPECT_EQ(core::month_name(12), "???");
}

// The month counts from 0 but the day from 1, and the year is the full number: 1992, 8, 6 is
// September 6, 1992.
struct fields_case {
    int year, month, day, hour, minute, second;
    std::int64_t clock;
};

TEST_F(dates_test, ClockFromCalendarFields) {
    // The rows sit at the edges of leap-day counting. March 1, 1972 is 730 + 31 + 29 = 790 days
    // after the start, times 86400 = 68256000. The year 2000 is a leap year although it divides by
    // 100, so the second before its March 1 falls on February 29.
    const fields_case cases[] = {
        {1970, 0, 1, 0, 0, 0, 0},
        {1970, 0, 1, 0, 0, 1, 1},
        {1971, 11, 31, 23, 59, 59, 63071999},
        {1972, 1, 29, 12, 0, 0, feb_29_1972_noon},  // the leap day itself
        {1972, 2, 1, 0, 0, 0, 68256000},            // after February of a leap year
        {1992, 8, 6, 14, 5, 0, sep_6_1992_1405},
        {1999, 11, 31, 23, 59, 0, dec_31_1999_2359},
        {2000, 1, 29, 23, 59, 59, mar_1_2000 - 1},
        {2000, 2, 1, 0, 0, 0, mar_1_2000},
        {2023, 2, 1, 8, 30, 15, 1677659415},  // after February of a common year
        {2024, 11, 31, 23, 59, 59, 1735689599},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "/" + std::to_string(c.month + 1) + "/" +
                     std::to_string(c.day));
        EXPECT_EQ(
            core::clock_from_fields(n().cfg, c.year, c.month, c.day, c.hour, c.minute, c.second),
            c.clock);
    }
}

// The setting's hours are added to the local fields: 9:05 + 5 and 17:05 - 3 both give 14:05. EDT
// brings no summer hour in September, since the process runs in UTC, which has none.
TEST_F(dates_test, TheTimezoneSettingShiftsTheClockByItsHours) {
    set_timezone("EST 5 EDT");
    EXPECT_EQ(core::clock_from_fields(n().cfg, 1992, 8, 6, 9, 5, 0), sep_6_1992_1405);
    set_timezone("XYZ -3");
    EXPECT_EQ(core::clock_from_fields(n().cfg, 1992, 8, 6, 17, 5, 0), sep_6_1992_1405);
}

TEST_F(dates_test, ReadsCalendarTexts) {
    struct text_case {
        const char* text;
        std::int64_t clock;
    };
    const text_case cases[] = {
        {"Sun Sep  6 14:05:00 1992", sep_6_1992_1405},  {"Thu Jan  1 00:00:00 1970", 0},
        {"Tue Feb 29 12:00:00 1972", feb_29_1972_noon}, {"Wed Mar  1 00:00:00 2000", mar_1_2000},
        {"Fri Dec 31 23:59:00 1999", dec_31_1999_2359},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::read_calendar_text(n().cfg, c.text), c.clock);
    }
    // The calendar text of a time reads back as that time.
    for (std::int64_t when : {std::int64_t{1}, sep_6_1992_0905, mar_1_2000 + 12345,
                              std::int64_t{1000000000}, std::int64_t{1735689599}}) {
        SCOPED_TRACE(when);
        EXPECT_EQ(core::read_calendar_text(n().cfg, core::calendar_text(when)), when);
    }
    EXPECT_EQ(core::calendar_text(sep_6_1992_0905), "Sun Sep  6 09:05:00 1992");
}

TEST_F(dates_test, ReadsDateAndTimeTexts) {
    struct text_case {
        const char* text;
        std::int64_t clock;
    };
    // Years 70 to 99 are read as 19xx and 00 to 69 as 20xx, so 31-Dec-69 23:59 is 3155760000, the
    // start of 2070, less 60 seconds.
    const text_case cases[] = {
        {"06-Sep-92 14:05", sep_6_1992_1405},
        {"01-Jan-70 00:00", 0},
        {"31-Dec-99 23:59", dec_31_1999_2359},
        {"01-Jan-05 00:00", jan_1_2005},  // a two-digit year below 70 is this century's
        {"31-Dec-69 23:59", 3155759940},
        {"29-Feb-72 12:00", feb_29_1972_noon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::read_date_time_text(n().cfg, c.text), c.clock);
    }
    // A date text of kind 0 reads back to the minute.
    EXPECT_EQ(core::read_date_time_text(n().cfg, core::date_text(n(), 0, sep_6_1992_1405 + 59)),
              sep_6_1992_1405);
}

TEST_F(dates_test, TheProgramClockOffsetIsTheTimezonesHours) {
    struct offset_case {
        const char* timezone;
        std::int64_t offset;
    };
    const offset_case cases[] = {
        {"GMT 0 GMT", 0},
        {"EST 5 EDT", 5 * 3600},
        {"PST 8", 8 * 3600},
        {"XYZ -3", -3 * 3600},
    };
    for (const auto& c : cases) {
        set_timezone(c.timezone);
        for (std::int64_t now : {std::int64_t{1000000000}, sep_6_1992_1405, mar_1_2000 + 12345,
                                 std::int64_t{1735689599}}) {
            SCOPED_TRACE(std::string(c.timezone) + " at " + std::to_string(now));
            // The process's calendar is in UTC while the setting names another zone, and the
            // offset is the difference: 5 * 3600 = 18000 seconds for EST 5. It must be the same at
            // each of the four moments, whatever the season.
            EXPECT_EQ(core::program_clock_offset(n(), now), c.offset);
        }
    }
}

TEST_F(dates_test, WarnsAboutAClockThatWasNeverSet) {
    constexpr std::int64_t new_year_1991 = 662688000;
    // The last second of 1990 brings the warning and the first of 1991 does not, which pins the
    // limit from both sides.
    t.clock().set(new_year_1991 - 1);
    core::check_clock_year(n());
    EXPECT_EQ(shown(), "\n< YOUR DATE & TIME ARE INCORRECT >\n");
    forget_shown();
    t.clock().set(new_year_1991);
    core::check_clock_year(n());
    EXPECT_EQ(shown(), "");
}

}  // namespace
}  // namespace kestle::testing
