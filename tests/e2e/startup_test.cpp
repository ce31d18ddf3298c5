// Start-up endings of the real program: a bad command line, a static file that is missing or
// wrong, start-up files that are not there. Each prints on the console and sets the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

TEST(startup, an_invalid_option_is_named_and_ends_with_the_exit_code) {
    sample_system sys;
    sys.add_static_line("exit: 3");  // the exit code, not the fail code
    pty_session s(sys.kestle({"frob", "local"}));
    EXPECT_TRUE(s.wait_for("[invalid option, frob]"));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(3));
    EXPECT_TRUE(sys.callers_log().empty());
    EXPECT_EQ(sys.call_number(), 0);
}

// --help and --version answer without a static file (a new sysop has none yet); with more
// words after them they are unknown options like any other.
TEST(startup, help_and_version_need_no_system) {
    sample_system sys;
    struct row {
        std::string program;
        std::vector<std::string> args;
        const char* shown;
        int code;
    } rows[] = {
        {kestle_program(), {"--help"}, "kestle online <speed> [limit <minutes>] [user]", 0},
        {kestle_program(), {"--version"}, "Kestle v1.65 compiled 8.1.92", 0},
        {setup_program(), {"--version"}, "kestle-setup of Kestle v1.65", 0},
        {kestle_program(), {"--help", "local"}, "[invalid option, --help]", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.front());
        program p{r.program, r.args, {{"KESTLE", sys.static_file().string()}}};
        if (r.args.size() == 1) p.env = {{"KESTLE", sys.scratch("no-such-static").string()}};
        exit_status status = run_without_terminal(p, "/dev/null", sys.scratch("out").string(),
                                                  sys.scratch("err").string());
        EXPECT_EQ(status, exit_status::exited(r.code));
        EXPECT_NE(read_file(sys.scratch("out")).find(r.shown), std::string::npos)
            << read_file(sys.scratch("out"));
    }
}

TEST(startup, a_static_file_that_is_not_there_ends_with_the_built_in_fail_code) {
    sample_system sys;
    program p = sys.kestle({"local"});
    p.env = {{"KESTLE", sys.scratch("no-such-static").string()}};
    pty_session s(p);
    EXPECT_TRUE(s.wait_for("Environment variable KESTLE must point to configuration file"));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(100));
}

// One broken static file or start-up tree per row: what is changed, every line the console
// must show ("@KESTLE@" stands for the system's kestle directory), and the exit code.
struct broken_system {
    const char* name;
    std::function<void(const sample_system&)> damage;
    std::vector<std::string> console_lines;
    int code;
};

void PrintTo(const broken_system& b, std::ostream* os) {
    *os << b.name;
}

std::string missing_file_line(const sample_system& sys, const char* relative) {
    return "File in question -- " + (sys.kestle_dir() / relative).string();
}

std::string with_paths(std::string line, const sample_system& sys) {
    std::size_t at = line.find("@KESTLE@");
    if (at != std::string::npos) line.replace(at, 8, sys.kestle_dir().string());
    return line;
}

const broken_system broken_systems[] = {
    {"required_node_missing",
     [](const sample_system& sys) { ASSERT_EQ(sys.remove_keyword("node"), 1); },
     {"kestle -- required item \"node\" not set in STATIC file"},
     100},
    // The fail code the file sets is the one used, once it has been read.
    {"required_node_missing_with_own_fail_code",
     [](const sample_system& sys) {
         ASSERT_EQ(sys.remove_keyword("node"), 1);
         ASSERT_EQ(sys.remove_keyword("fail"), 1);
         sys.add_static_line("fail: 42");
     },
     {"kestle -- required item \"node\" not set in STATIC file"},
     42},
    // Each missing keyword gets its own line.
    {"two_required_items_missing",
     [](const sample_system& sys) {
         ASSERT_EQ(sys.remove_keyword("node"), 1);
         ASSERT_EQ(sys.remove_keyword("user"), 1);
     },
     {"kestle -- required item \"node\" not set in STATIC file",
      "kestle -- required item \"user\" not set in STATIC file"},
     100},
    {"obsolete_paths",
     [](const sample_system& sys) { sys.add_static_line("paths: x"); },
     {"kestle -- obsolete STATIC parameter: paths"},
     100},
    {"obsolete_files_ok",
     [](const sample_system& sys) { sys.add_static_line("files_ok: 5"); },
     {"kestle -- obsolete STATIC parameter: files_ok"},
     100},
    {"channel_file_missing",
     [](const sample_system& sys) { sys.remove("kestle/system/data"); },
     {"Cannot locate startup files -- check configuration",
      "or file protections of 'KESTLE' directory in static file.",
      "File in question -- @KESTLE@/system/data"},
     100},
    {"password_file_missing",
     [](const sample_system& sys) { sys.remove("kestle/admin/password"); },
     {"Cannot locate startup files -- check configuration",
      "or file protections of 'KESTLE' directory in static file.",
      "File in question -- @KESTLE@/admin/password"},
     100},
    {"index_missing",
     [](const sample_system& sys) { sys.remove("kestle/admin/index"); },
     {"Cannot locate startup files -- check configuration",
      "or file protections of 'KESTLE' directory in static file.",
      "File in question -- @KESTLE@/admin/index"},
     100},
};

class broken_start : public ::testing::TestWithParam<broken_system> {};

TEST_P(broken_start, prints_its_message_and_ends_with_the_fail_code) {
    const broken_system& b = GetParam();
    sample_system sys;
    std::string channel_before = sys.read("kestle/system/data");
    b.damage(sys);
    if (::testing::Test::HasFatalFailure()) return;
    pty_session s(sys.kestle({"local"}));
    for (const auto& line : b.console_lines)
        EXPECT_TRUE(s.wait_for(with_paths(line, sys)));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(b.code));
    // Nothing of a call happened: no login, and no call taken where there is a channel file.
    EXPECT_EQ(s.output().find("Login or NEW:"), std::string::npos);
    if (std::filesystem::exists(sys.kestle_dir() / "system/data")) {
        EXPECT_EQ(sys.read("kestle/system/data"), channel_before);
    }
}

// With several start-up files gone the message names the first missing one, looked for in the
// order data, password, index, and only that one.
TEST(startup, the_missing_startup_file_named_is_the_first_in_order) {
    struct row {
        std::vector<const char*> removed;
        const char* named;
    } rows[] = {
        {{"kestle/admin/index", "kestle/admin/password"}, "admin/password"},
        {{"kestle/admin/index", "kestle/admin/password", "kestle/system/data"}, "system/data"},
    };
    for (const auto& r : rows) {
        sample_system sys;
        for (const char* f : r.removed)
            sys.remove(f);
        pty_session s(sys.kestle({"local"}));
        EXPECT_TRUE(s.wait_for(missing_file_line(sys, r.named))) << r.named;
        EXPECT_EQ(s.wait_exit(), exit_status::exited(100)) << r.named;
        for (const char* other : {"system/data", "admin/password", "admin/index"}) {
            if (std::string(other) == r.named) continue;
            EXPECT_FALSE(s.display().contains(missing_file_line(sys, other))) << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(e2e, broken_start, ::testing::ValuesIn(broken_systems),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestle::testing
