// Scheduled events: the schedule's lines, the names chosen for this line, and the minute check
// on a fixed clock, with the stamp's time as the last check, the batch file, the cron log and
// the exit; a batch file or a stamp that cannot be written.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/ending.h"
#include "extern/schedule.h"
#include "messages/headers.h"
#include "node/node.h"
#include "support/test_node.h"
#include "system/platform/directory.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using externs::parse_schedule_line;
using externs::schedule_line_kind;
using kind = core::run_ending::kind;

// A local time of the fixed day, Tuesday 22 December 2026, as the system clock counts it.
struct local_time {
    int hour, minute, second = 0;
    int day = 22;
};
std::int64_t system_seconds(const local_time& t) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

class schedule_test : public ::testing::Test {
  protected:
    schedule_test() {
        fs::create_directories(n().cfg.bin);
        messages::init_headers(n());  // the editor's buffer, which reads the schedule
    }

    node& n() { return t.n(); }
    fs::path system_dir() const { return t.root() / "kestle/system"; }
    fs::path bin() { return n().cfg.bin; }

    // The clock at a local time, with the program clock's offset worked out as start-up does.
    void now_is(const local_time& at) {
        std::int64_t s = system_seconds(at);
        t.clock().set(s);
        n().clock_offset = core::program_clock_offset(n(), s);
    }
    // The last check: the stamp made at that time, or none.
    void last_check(std::optional<local_time> at, const std::string& stamp = "stamp") {
        fs::path p = system_dir() / stamp;
        fs::remove(p);
        if (!at) return;
        write_file(p, "");
        ASSERT_TRUE(platform::set_modified_time(p.string(), system_seconds(*at)));
    }
    void schedule(const std::string& text, const std::string& name = "schedule") {
        write_file(system_dir() / name, text);
        externs::load_schedule(n());
    }
    // How the check ended: the exit code, or nothing when it came back.
    std::optional<int> check() {
        auto e = ending_of([&] { externs::check_schedule(n()); });
        if (!e) return std::nullopt;
        EXPECT_EQ(e->what, kind::terminate);
        return e->code;
    }
    std::int64_t stamp_seconds(const std::string& stamp = "stamp") {
        auto st = platform::status_of((system_dir() / stamp).string());
        return st ? st->modified_ns / 1'000'000'000 : -1;
    }
    // The texts of an admin log, without the stamp and the "who" column.
    std::vector<std::string> log(const std::string& name) const {
        std::vector<std::string> v;
        std::istringstream in(read_file(t.root() / "kestle/admin" / name));
        for (std::string line; std::getline(in, line);) {
            std::size_t bar = line.find(" | ");
            v.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
        }
        return v;
    }

    test_node t;
};

TEST(schedule_lines, FieldsCommandsCommentsAndBadLines) {
    struct row {
        const char* line;
        schedule_line_kind kind;
        int minute, hour, day, month, weekday;
        const char* command;  // or, for a bad line, the problem
    } rows[] = {
        {"0 3 * * * nightly", schedule_line_kind::event, 0, 3, -1, -1, -1, "nightly"},
        // Blanks, tabs and commas part the fields; the command stays as written.
        {"5,4\t22 11,2   mail-out  --all, now  ", schedule_line_kind::event, 5, 4, 22, 11, 2,
         "mail-out  --all, now  "},
        {"  * * * * * x\r\n", schedule_line_kind::event, -1, -1, -1, -1, -1, "x"},
        // Any value but "*" is read as a number.
        {"abc 3x * * * cmd", schedule_line_kind::event, 0, 3, -1, -1, -1, "cmd"},
        {"", schedule_line_kind::skipped, 0, 0, 0, 0, 0, ""},
        {" \t ", schedule_line_kind::skipped, 0, 0, 0, 0, 0, ""},
        {"# 0 3 * * * nightly", schedule_line_kind::skipped, 0, 0, 0, 0, 0, ""},
        {"0 3 * * *", schedule_line_kind::bad, 0, 0, 0, 0, 0, "no command"},
        {"0 3 *", schedule_line_kind::bad, 0, 0, 0, 0, 0, "fewer than five fields"},
        {"60 3 * * * x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "minute 60 is outside 0 to 59"},
        {"0 24 * * * x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "hour 24 is outside 0 to 23"},
        {"0 3 0 * * x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "day 0 is outside 1 to 31"},
        // Months count from 0: 12 is no month at all.
        {"0 3 1 12 * x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "month 12 is outside 0 to 11"},
        {"0 3 * * 7 x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "weekday 7 is outside 0 to 6"},
        {"-1 3 * * * x", schedule_line_kind::bad, 0, 0, 0, 0, 0, "minute -1 is outside 0 to 59"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        externs::parsed_schedule_line p = parse_schedule_line(r.line);
        ASSERT_EQ(p.kind, r.kind);
        if (r.kind == schedule_line_kind::bad) {
            EXPECT_EQ(p.problem, r.command);
        }
        if (r.kind != schedule_line_kind::event) continue;
        EXPECT_EQ(p.entry.minute, r.minute);
        EXPECT_EQ(p.entry.hour, r.hour);
        EXPECT_EQ(p.entry.day, r.day);
        EXPECT_EQ(p.entry.month, r.month);
        EXPECT_EQ(p.entry.weekday, r.weekday);
        EXPECT_EQ(p.entry.command, r.command);
    }
}

TEST_F(schedule_test, ALineIsDueWhenItsTimeCameSinceTheLastCheck) {
    struct row {
        const char* name;
        const char* line;
        std::optional<local_time> last;
        local_time now;
        bool due;
    } rows[] = {
        {"down from 02:50 to 03:20: the check at 03:20 runs it",
         "0 3 * * * job",
         local_time{2, 50},
         {3, 20},
         true},
        {"at the minute itself", "0 3 * * * job", local_time{2, 59}, {3, 0}, true},
        {"run at the 03:00 check already", "0 3 * * * job", local_time{3, 0, 30}, {3, 20}, false},
        {"not yet", "0 3 * * * job", local_time{2, 0}, {2, 59, 59}, false},
        {"no stamp: the last check was never", "0 3 * * * job", std::nullopt, {3, 20}, true},
        {"missed yesterday: only today's time counts",
         "0 3 * * * job",
         local_time{2, 0, 0, 21},
         {1, 0},
         false},
        {"all stars, the next minute", "* * * * * job", local_time{3, 19, 59}, {3, 20}, true},
        {"all stars, no stamp", "* * * * * job", std::nullopt, {3, 20}, true},
        {"all stars, within the minute of the last check",
         "* * * * * job",
         local_time{3, 20, 5},
         {3, 20, 59},
         false},
        {"month 11 is December", "30 4 22 11 * job", local_time{4, 0}, {4, 30}, true},
        {"month 0 is January", "30 4 22 0 * job", local_time{4, 0}, {4, 30}, false},
        {"today's day of the month", "0 3 22 * * job", local_time{2, 50}, {3, 20}, true},
        {"yesterday's day of the month", "0 3 21 * * job", local_time{2, 50}, {3, 20}, false},
        {"a Tuesday line on a Tuesday", "0 3 * * 2 job", local_time{2, 50}, {3, 20}, true},
        {"a Wednesday line on a Tuesday", "0 3 * * 3 job", local_time{2, 50}, {3, 20}, false},
        {"a day December does not have", "0 3 32 * * job", local_time{2, 50}, {3, 20}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(bin() / "cron.bat");
        schedule(std::string(r.line) + "\n");
        last_check(r.last);
        now_is(r.now);
        std::optional<int> code = check();
        EXPECT_EQ(code, r.due ? std::optional<int>(20) : std::nullopt);
        EXPECT_EQ(read_file(bin() / "cron.bat"), r.due ? "job\n" : "");
    }
}

TEST_F(schedule_test, ANonDueCheckRenewsTheStampAndTheNextMinuteFindsTheNextEvent) {
    schedule("# nightly jobs\n\n1 3 * * * later\n");
    last_check(local_time{2, 50});
    now_is({3, 0, 10});
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(stamp_seconds(), system_seconds({3, 0, 10}));
    EXPECT_FALSE(fs::exists(bin() / "cron.bat"));
    now_is({3, 1, 5});
    EXPECT_EQ(check(), 20);
    EXPECT_EQ(read_file(bin() / "cron.bat"), "later\n");
}

TEST_F(schedule_test, TwoDueLinesMakeATwoLineBatchFileTwoCronLinesAndOneExit) {
    n().cfg.cron = 33;
    write_file(bin() / "cron.bat", "old job\nold job two\nold job three\n");
    schedule(
        "0 3 * * * news-exchange\n"
        "15 3 * * * mail-out --all\n"
        "30 3 * * * later\n");
    last_check(local_time{2, 50});
    now_is({3, 20});
    EXPECT_EQ(check(), 33);
    EXPECT_EQ(read_file(bin() / "cron.bat"), "news-exchange\nmail-out --all\n");
    EXPECT_EQ(log("cron"), (std::vector<std::string>{"news-exchange", "mail-out --all"}));
    EXPECT_EQ(stamp_seconds(), system_seconds({3, 20}));
    // The stamp now says 03:20: the next minute runs nothing again.
    now_is({3, 21});
    EXPECT_EQ(check(), std::nullopt);
}

TEST_F(schedule_test, ABatchFileThatCannotBeWrittenLeavesTheStampForTheNextCheck) {
    struct row {
        const char* name;
        bool missing_bin;  // else the disk fills
        const char* error;
    } rows[] = {
        {"no bin directory", true, "cron: No such file or directory, "},
        {"a full disk", false, "cron: Disk Full, "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(t.root() / "kestle/admin");
        fs::create_directories(t.root() / "kestle/admin");
        fs::create_directories(bin());
        fs::remove(bin() / "cron.bat");
        schedule("0 3 * * * nightly\n");
        last_check(local_time{2, 50});
        now_is({3, 20});
        std::string batch = (bin() / "cron.bat").string();
        if (r.missing_bin) {
            fs::remove_all(bin());
        } else {
            platform::faults::arm(
                {platform::faults::op::write, 1, platform::faults::action::fail, ENOSPC});
        }
        EXPECT_EQ(check(), std::nullopt);
        platform::faults::disarm();
        EXPECT_EQ(log("errors"), (std::vector<std::string>{r.error + batch}));
        EXPECT_TRUE(log("cron").empty());
        EXPECT_FALSE(fs::exists(batch));
        EXPECT_EQ(stamp_seconds(), system_seconds({2, 50}));
        // Once the batch file can be written, the same event runs at the next check.
        fs::create_directories(bin());
        now_is({3, 21});
        EXPECT_EQ(check(), 20);
        EXPECT_EQ(read_file(batch), "nightly\n");
    }
}

TEST_F(schedule_test, AStampThatCannotBeRenewedKeepsTheRunGoing) {
    schedule("* * * * * every-minute\n");
    // A directory where the stamp belongs can be neither removed as a file nor made anew.
    fs::create_directories(system_dir() / "stamp");
    ASSERT_TRUE(
        platform::set_modified_time((system_dir() / "stamp").string(), system_seconds({2, 50})));
    now_is({3, 20});
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(read_file(bin() / "cron.bat"), "every-minute\n");
    std::vector<std::string> errors = log("errors");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("cron: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find((system_dir() / "stamp").string()), std::string::npos) << errors[0];
}

TEST_F(schedule_test, AStampThatFailsToBeRenewedKeepsTheTimeOfTheLastCheck) {
    // Were the old stamp gone, the next check would count from time 0 and run the day's jobs
    // again.
    schedule("0 3 * * * nightly\n");
    last_check(local_time{2, 50});
    now_is({3, 20});
    // The batch file's rename goes through; the stamp's fails.
    platform::faults::arm({platform::faults::op::rename, 2, platform::faults::action::fail, EIO});
    EXPECT_EQ(check(), std::nullopt);
    platform::faults::disarm();
    EXPECT_EQ(read_file(bin() / "cron.bat"), "nightly\n");
    EXPECT_EQ(stamp_seconds(), system_seconds({2, 50}));
    ASSERT_EQ(log("errors").size(), 1u);
}

TEST_F(schedule_test, TheNamesGoByChannelOrDeviceAndFallBackToTheCommonOnes) {
    struct row {
        const char* name;
        const char* channel;
        int device;
        const char* files;  // the schedule files there are, blank-separated
        const char* stamp;  // the names chosen; "" for no schedule
        const char* schedule_file;
        const char* batch;
    } rows[] = {
        {"the channel's first three letters", "north", 1, "schedule.nor schedule", "stamp.nor",
         "schedule.nor", "cronnor.bat"},
        {"a channel without a schedule of its own", "north", 1, "schedule.1 schedule", "stamp",
         "schedule", "cron.bat"},
        {"a short channel", "ab", 1, "schedule.ab", "stamp.ab", "schedule.ab", "cronab.bat"},
        {"the device number", "", 3, "schedule.3 schedule", "stamp.3", "schedule.3", "cron3.bat"},
        {"another device's schedule is not this one's", "", 2, "schedule.3 schedule", "stamp",
         "schedule", "cron.bat"},
        {"no schedule at all", "north", 1, "schedule.1", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(system_dir());
        fs::create_directories(system_dir());
        std::istringstream files(r.files);
        for (std::string f; files >> f;)
            write_file(system_dir() / f, "* * * * * " + f + "\n");
        n().cfg.channel = r.channel;
        n().cfg.device = static_cast<std::int16_t>(r.device);
        externs::load_schedule(n());
        const auto& s = n().ext.schedule;
        now_is({3, 20});
        std::optional<int> code = check();
        if (*r.stamp == 0) {
            EXPECT_FALSE(s.present);
            EXPECT_EQ(code, std::nullopt);
            EXPECT_FALSE(fs::exists(system_dir() / "stamp"));
            continue;
        }
        EXPECT_EQ(s.stamp_file, (system_dir() / r.stamp).string());
        EXPECT_EQ(s.schedule_file, (system_dir() / r.schedule_file).string());
        EXPECT_EQ(s.batch_file, (bin() / r.batch).string());
        EXPECT_EQ(code, 20);
        EXPECT_EQ(read_file(bin() / r.batch), std::string(r.schedule_file) + "\n");
        EXPECT_TRUE(fs::exists(system_dir() / r.stamp));
    }
}

TEST_F(schedule_test, TheScheduleIsReadAsTheEditorReadsAFileAndBadLinesAreTold) {
    // 84 characters a piece (a longer line is read as several), buflines - 3 pieces in all.
    n().cfg.buflines = 9;
    messages::init_headers(n());
    std::string long_command(80, 'x');
    schedule("0 3 * * * " + long_command +
             "\n"  // 90: read as 84 and 6, and left out whole
             "# A comment of more than eighty-four characters is read in pieces as well: 0 3 * * * "
             "not a job\n"
             "0 3 * * 12 weekday twelve\n"
             "0 3 * * * second\n"
             "0 3 * * * not read\n");
    // A log line keeps 99 characters of its text.
    std::string path = (system_dir() / "schedule").string();
    std::string one = "schedule: line 1 left out (longer than 84 characters), " + path;
    std::string three = "schedule: line 3 left out (weekday 12 is outside 0 to 6), " + path;
    EXPECT_EQ(log("errors"), (std::vector<std::string>{one.substr(0, 99), three.substr(0, 99)}));
    EXPECT_NE(t.console().screen.find("schedule: line 1 left out"), std::string::npos);
    last_check(local_time{2, 50});
    now_is({3, 20});
    EXPECT_EQ(check(), 20);
    // A command cut short never runs, nor the end of a comment.
    EXPECT_EQ(read_file(bin() / "cron.bat"), "second\n");
    // The editor's buffer is free again for its own uses.
    EXPECT_EQ(n().msg.edit.edit_count, 0);
}

}  // namespace
}  // namespace kestle::testing
