// kestle-setup as a sysop uses it, and the account files it and the program leave: names that
// the login prompt would refuse are refused when added, an account added without a "default"
// still has a terminal type, the checker finds a half-made account, an add into a damaged index
// says it failed, the sample's programs stay runnable, and what the system writes under admin/ is
// nobody else's to read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

struct tool_run {
    exit_status status;
    std::string out, err;
};

tool_run run_tool(const sample_system& sys, std::vector<std::string> args,
                  const std::string& input = "") {
    write_file(sys.scratch("tool.in"), input);
    program p{setup_program(), std::move(args), {}};
    tool_run r;
    r.status =
        run_without_terminal(p, sys.scratch("tool.in").string(), sys.scratch("tool.out").string(),
                             sys.scratch("tool.err").string());
    r.out = read_file(sys.scratch("tool.out"));
    r.err = read_file(sys.scratch("tool.err"));
    return r;
}

TEST(setup_add, takes_only_names_the_login_prompt_takes) {
    sample_system sys;
    struct row {
        const char* name;
        bool taken;
    } rows[] = {
        {"a b", false},  {"x.y", false},      {"0abc", false},
        {"bad$", false}, {"ok_name-1", true}, {"Mixed", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tool_run t = run_tool(sys, {"add", sys.static_file().string(), r.name});
        if (r.taken) {
            EXPECT_EQ(t.status, exit_status::exited(0)) << t.err;
            continue;
        }
        EXPECT_EQ(t.status, exit_status::exited(1));
        EXPECT_NE(t.err.find("cannot be a name"), std::string::npos) << t.err;
    }
    tool_run check = run_tool(sys, {"check", sys.static_file().string()});
    EXPECT_EQ(check.status, exit_status::exited(0)) << check.out;
    EXPECT_NE(check.out.find("the account files are sound"), std::string::npos) << check.out;
}

// A database made by "database" has no "default" account to copy: an account added to it
// still gets the terminal type every new caller gets, and logs in without a complaint.
TEST(setup_add, without_a_default_the_account_still_has_a_terminal_type) {
    sample_system sys;
    fs::remove(sys.kestle_dir() / "admin/password");
    fs::remove(sys.kestle_dir() / "admin/index");
    ASSERT_EQ(run_tool(sys, {"database", sys.kestle_dir().string()}).status,
              exit_status::exited(0));
    ASSERT_EQ(run_tool(sys, {"add", sys.static_file().string(), "bob"}).status,
              exit_status::exited(0));
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for("Login or NEW: "));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for("(?=help!) -> "));
    EXPECT_EQ(s.output().find("not supported"), std::string::npos) << s.report();
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

TEST(setup_check, finds_a_half_made_account) {
    sample_system sys;
    std::string password = read_file(sys.kestle_dir() / "admin/password");
    std::string block(1024, '\0');
    std::copy_n("+unused+", 8, block.begin());
    std::size_t number = password.size() / 1024;
    write_file(sys.kestle_dir() / "admin/password", password + block);
    tool_run t = run_tool(sys, {"check", sys.static_file().string()});
    EXPECT_EQ(t.status, exit_status::exited(1));
    EXPECT_NE(t.out.find("record " + std::to_string(number) + " is half made (+unused+)"),
              std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("the account files are damaged"), std::string::npos) << t.out;
}

// An index whose links go round takes no new name: the tool says so and fails, and the files
// are as they were.
TEST(setup_add, says_so_when_the_name_cannot_go_in) {
    sample_system sys;
    // Node 0 names node 1 as its first child, and node 1 names itself.
    std::string index(2 * 162, '\0');
    index[2] = 1;                // node 0: child[0] = 1
    index[162 + 2] = 1;          // node 1: child[0] = 1
    index[162 + 22 + 12] = 'm';  // node 1: key[1] = "m"
    index[162 + 142 + 2] = 1;    // and its record
    write_file(sys.kestle_dir() / "admin/index", index);
    std::string password_before = read_file(sys.kestle_dir() / "admin/password");
    tool_run t = run_tool(sys, {"add", sys.static_file().string(), "carla"});
    EXPECT_EQ(t.status, exit_status::exited(1));
    EXPECT_NE(t.err.find("\"carla\" not added"), std::string::npos) << t.err;
    EXPECT_EQ(read_file(sys.kestle_dir() / "admin/index"), index);
    EXPECT_EQ(read_file(sys.kestle_dir() / "admin/password"), password_before);
    EXPECT_NE(read_file(sys.kestle_dir() / "admin/events").find("PW file corrupt (too deep)"),
              std::string::npos);
}

// The sample's programs (the news transport's script under bin) are installed as programs; its
// texts and settings are not.
TEST(setup_sample, keeps_its_programs_runnable) {
    sample_system sys;
    struct stat st {};
    ASSERT_EQ(::stat((sys.kestle_dir() / "bin" / "news-to-inn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0100, 0100u) << std::oct << st.st_mode;
    ASSERT_EQ(::stat((sys.kestle_dir() / "extern" / "_system").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << std::oct << st.st_mode;
}

// The account files, the logs, the requests with their phone numbers: for the system's owner
// and group only, whatever the umask lets the world have.
TEST(admin_files, are_not_for_the_world_to_read) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for("Login or NEW: "));
    s.send("nobody1\rwrong\r");  // a line in logfail
    ASSERT_TRUE(s.wait_for_count("Login or NEW: ", 2));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for("(?=help!) -> "));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    for (const char* name : {"password", "index", "logfail", "callers"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat((sys.kestle_dir() / "admin" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << st.st_mode;
    }
}

}  // namespace
}  // namespace kestle::testing
