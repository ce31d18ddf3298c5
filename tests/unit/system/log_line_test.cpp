// The log line writer: the stamped line and its who column, the cut text, the logger copy, a log
// that cannot be opened; the error reports to the caller and the errors log.
#include <filesystem>
#include <string>

#include "core/logs.h"
#include "node/node.h"
#include "system/platform/fault_injection.h"
#include "system_fixture.h"

namespace kestle::testing {
namespace {

using log_line_test = system_fixture;

std::string stamped(const std::string& who_column, const std::string& text) {
    return std::string(sample_stamp) + " " + who_column + " | " + text + "\n";
}

struct who_case {
    const char* name;
    bool remote;
    int device;
    std::string user;  // empty: nobody logged in
    std::string column;
};

// Before login the column names the device between "< " and " >"; after login it is the
// caller's name. Either way it is exactly ten characters wide.
TEST_F(log_line_test, WhoColumn) {
    const who_case cases[] = {
        {"console before login", false, 1, "", "< con >   "},
        {"line before login", true, 3, "", "< com3 >  "},
        {"long port number loses the closing mark", true, 32767, "", "< com32767"},
        {"short name is padded", false, 1, "bob", "bob       "},
        {"ten letters fit exactly", true, 1, "abcdefghij", "abcdefghij"},
        {"long name is cut", false, 1, "abcdefghijklmnop", "abcdefghij"},
    };
    for (bool sharing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sharing ? ", sharing on" : ", sharing off"));
            test_node fresh;
            fresh.clock().set(sample_moment);
            fresh.n().share.share_active = sharing;
            fresh.n().cfg.device = static_cast<std::int16_t>(c.device);
            if (c.remote) fresh.go_remote();
            if (!c.user.empty()) fresh.log_in(c.user);
            core::log_line(fresh.n(), "events", "hello there");
            EXPECT_EQ(read_file(fresh.root() / "kestle/admin/events"),
                      stamped(c.column, "hello there"));
            EXPECT_EQ(fresh.console().screen, "");  // nothing for the caller
        }
    }
}

TEST_F(log_line_test, TextIsCutAtNinetyNineCharacters) {
    const std::string exact(99, 'x');
    const std::string longer = std::string(99, 'y') + "overflow";
    core::log_line(n(), "events", exact);
    core::log_line(n(), "events", longer);
    EXPECT_EQ(log_text("events"),
              stamped("< con >   ", exact) + stamped("< con >   ", std::string(99, 'y')));
}

TEST_F(log_line_test, LinesAreAppendedToWhatIsThere) {
    write_file(admin("cron"), "an older line\n");
    t.clock().advance_seconds(60);
    core::log_line(n(), "cron", "second");
    EXPECT_EQ(log_text("cron"), "an older line\n06-Sep-92 14:06 < con >    | second\n");
}

// A disk that fills while a line is written keeps none of it: the log holds only whole lines,
// the next line after the disk has room starts on a line of its own, and the sysop is told.
TEST_F(log_line_test, AFullDiskTearsNoLine) {
    write_file(admin("events"), "an older line\n");
    platform::faults::arm(
        {platform::faults::op::write, 1, platform::faults::action::fill_disk, ENOSPC});
    core::log_line(n(), "events", "this line does not fit");
    platform::faults::disarm();
    EXPECT_EQ(log_text("events"), "an older line\n");
    EXPECT_NE(screen().find("[log events: write "), std::string::npos) << screen();
    core::log_line(n(), "events", "room again");
    EXPECT_EQ(log_text("events"), "an older line\n" + stamped("< con >   ", "room again"));
}

TEST_F(log_line_test, LoggerFileGetsTheSameLine) {
    auto logger = platform::file::open((t.root() / "logger").string(), platform::open_mode::append);
    ASSERT_TRUE(logger);
    n().out.logger_file = std::move(*logger);
    t.log_in("carol");
    core::log_line(n(), "events", "first");
    core::log_line(n(), "transfer", "second");
    EXPECT_EQ(read_file(t.root() / "logger"),
              stamped("carol     ", "first") + stamped("carol     ", "second"));
    EXPECT_EQ(log_text("events"), stamped("carol     ", "first"));
    EXPECT_EQ(log_text("transfer"), stamped("carol     ", "second"));
}

// A log that cannot be opened is skipped without a word; the logger still gets its copy.
TEST_F(log_line_test, UnopenableLogIsSkippedSilently) {
    std::filesystem::create_directory(admin("events"));  // a directory cannot be appended to
    auto logger = platform::file::open((t.root() / "logger").string(), platform::open_mode::append);
    ASSERT_TRUE(logger);
    n().out.logger_file = std::move(*logger);
    core::log_line(n(), "events", "lost");
    EXPECT_TRUE(std::filesystem::is_directory(admin("events")));
    EXPECT_EQ(screen(), "");
    EXPECT_EQ(read_file(t.root() / "logger"), stamped("< con >   ", "lost"));

    std::filesystem::remove_all(t.root() / "kestle/admin");
    core::log_line(n(), "events", "nowhere");
    EXPECT_FALSE(std::filesystem::exists(t.root() / "kestle/admin"));
    EXPECT_EQ(screen(), "");
}

TEST_F(log_line_test, EventIsFormattedThenCut) {
    core::log_event(n(), "Login on %s: %s", "com1", "dave");
    core::log_event(n(), "Anonymous Post %ld on %s", 1234L, std::string(120, 'f').c_str());
    EXPECT_EQ(log_text("events"),
              stamped("< con >   ", "Login on com1: dave") +
                  stamped("< con >   ",
                          ("Anonymous Post 1234 on " + std::string(120, 'f')).substr(0, 99)));
}

struct error_case {
    const char* what;
    const char* detail;
    int code;
    std::string message;
};

// The caller sees "\n<message>\n" and the errors log gets the message as its text.
TEST_F(log_line_test, ErrorReports) {
    const error_case cases[] = {
        {"copy.ff01", "mail/1", 2, "copy.ff01: No such file or directory, mail/1"},
        {"type", "", 2, "type: No such file or directory, --"},
        {"rename", "a b", 13, "rename: Permission denied, a b"},
        {"unlock", "huh?", 4000, "unlock: Error 4000, huh?"},
        {"cron", "events", 0, "cron: Error 0, events"},
        {"cron", "", -3, "cron: Error -3, --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test_node fresh;
        fresh.clock().set(sample_moment);
        fresh.open_echo_file();
        core::log_error(fresh.n(), c.what, c.detail, c.code);
        EXPECT_EQ(fresh.echo_text(), "\n" + c.message + "\n");
        EXPECT_EQ(read_file(fresh.root() / "kestle/admin/errors"),
                  stamped("< con >   ", c.message));
    }
}

TEST_F(log_line_test, DiskFullReports) {
    const error_case cases[] = {
        {"append", "mail/carol", 0, "append: Disk Full, mail/carol"},
        {"copy", "", 0, "copy: Disk Full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test_node fresh;
        fresh.clock().set(sample_moment);
        fresh.open_echo_file();
        fresh.log_in("erin");
        core::log_disk_full(fresh.n(), c.what, c.detail);
        EXPECT_EQ(fresh.echo_text(), "\n" + c.message + "\n");
        EXPECT_EQ(read_file(fresh.root() / "kestle/admin/errors"),
                  stamped("erin      ", c.message));
    }
}

// Logging never keeps the caller from hearing about the failure.
TEST_F(log_line_test, ErrorReachesTheCallerWhenTheErrorsLogCannotBeWritten) {
    std::filesystem::create_directory(admin("errors"));
    n().share.share_active = true;
    t.open_echo_file();
    core::log_error(n(), "delete", "old", 2);
    core::log_disk_full(n(), "mail.df1", "");
    EXPECT_EQ(t.echo_text(), "\ndelete: No such file or directory, old\n\nmail.df1: Disk Full\n");
    EXPECT_TRUE(std::filesystem::is_directory(admin("errors")));
}

}  // namespace
}  // namespace kestle::testing
