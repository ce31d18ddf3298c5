// The entries of _system that logging in runs: an account's shell beginning with "!" (the
// command entry, not redirected), "+" (redirected) or "$" (execute.bat written, then the
// execute entry), the signup's "do" lines, and the newuser and login entries. What the
// caller's record holds reaches the shell only as quoted data.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/login.h"
#include "accounts_fixture.h"
#include "core/ending.h"
#include "extern/externs.h"
#include "system/platform/line.h"

namespace kestle::testing {
namespace {

class login_shells_test : public accounts_fixture {
  protected:
    login_shells_test() {
        std::filesystem::create_directories(bin());
        write_file(
            bin() / "args",
            "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out("args") + "\n");
        std::filesystem::permissions(bin() / "args", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        // An account's shell holds 40 characters: the programs are named from bin.
        std::filesystem::current_path(bin());
    }
    ~login_shells_test() override { std::filesystem::current_path(here); }
    std::filesystem::path bin() { return n().cfg.bin; }
    std::string out(const std::string& name) const { return (scratch.path() / name).string(); }
    std::vector<std::string> args_given() const {
        std::vector<std::string> v;
        std::istringstream in(read_file(scratch.path() / "args"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line.substr(1, line.size() - 2));
        return v;
    }
    void system_externs(const std::string& text) {
        write_file(t.root() / "kestle/extern/_system", text);
    }
    // Logs the account in as a preset user and gives how the call ended.
    std::optional<core::run_ending> log_in(const std::string& name) {
        return ending_of([&] { accounts::login(n(), name); });
    }

    bool canary() { return std::filesystem::exists(bin() / "canary"); }

    std::filesystem::path here = std::filesystem::current_path();
    temp_dir scratch{"kestle-login-shell"};
};

TEST_F(login_shells_test, ABangOrPlusShellRunsTheCommandEntryAndEndsTheCall) {
    system_externs("command /shell /command=%i\n");
    for (const char* shell : {"!", "+"}) {
        SCOPED_TRACE(shell);
        std::string name = std::string(shell) == "!" ? "bang" : "plus";
        make_account(name, [&](users::user_record& r) {
            r.shell = std::string(shell) + "./args %F first";
            r.first_name = "x'; touch canary; '";
        });
        std::optional<core::run_ending> e = log_in(name);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what, core::run_ending::kind::hang_up);
        EXPECT_FALSE(canary());
        EXPECT_EQ(args_given(),
                  (std::vector<std::string>{"x';", "touch", "canary;", "'", "first"}));
    }
}

// On a remote call "+" and "$" give the program the caller through a terminal of its own that
// is relayed to the line; "!" gives it the line itself, for a program that talks to the port.
TEST_F(login_shells_test, OnlyABangShellHasTheLineItself) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto line = platform::make_stdio_line(fds[0], fds[0]);
    line->open();
    t.go_remote(std::move(line));
    write_file(bin() / "where", "#!/bin/sh\nreadlink /proc/self/fd/0 > " + out("where") + "\n");
    std::filesystem::permissions(bin() / "where", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    system_externs("command /shell /command=%i\nexecute /shell /command=%i\n");
    struct row {
        const char* name;
        const char* shell;
        const char* input;
    } rows[] = {{"bang", "!./where", "socket:"},
                {"plus", "+./where", "/dev/pts/"},
                {"dollar", "$./where", "/dev/pts/"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shell);
        make_account(r.name, [&](users::user_record& u) {
            u.shell = r.shell;
            u.access_level = 1;
        });
        std::filesystem::remove(out("where"));
        std::optional<core::run_ending> e = log_in(r.name);
        ASSERT_TRUE(e);
        std::string input = read_file(scratch.path() / "where");
        EXPECT_EQ(input.rfind(r.input, 0), 0u) << input;
    }
    ::close(fds[1]);
    ::close(fds[0]);
}

TEST_F(login_shells_test, ADollarShellWritesExecuteBatAndRunsTheExecuteEntry) {
    system_externs("execute /command=\"/bin/sh " + (bin() / "execute.bat").string() + "\"\n");
    make_account("door", [&](users::user_record& r) {
        r.shell = "$./args %F";
        r.first_name = "$(touch canary)";
    });
    std::optional<core::run_ending> e = log_in("door");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, core::run_ending::kind::hang_up);
    EXPECT_EQ(read_file(bin() / "execute.bat"), "./args '$(touch' 'canary)'\n");
    EXPECT_EQ(args_given(), (std::vector<std::string>{"$(touch", "canary)"}));
    EXPECT_FALSE(canary());
    // The login was kept before the shell ran.
    std::optional<users::user_record> r = accounts::namepw(n(), "door");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->last_login, accounts_moment);
}

TEST_F(login_shells_test, AnExecuteBatThatCannotBeWrittenRunsNothing) {
    system_externs("execute /command=\"" + (bin() / "args").string() + " stale\"\n");
    make_account("door", [&](users::user_record& r) { r.shell = "$door"; });
    n().cfg.bin = (t.root() / "no/bin").string();
    std::optional<core::run_ending> e = log_in("door");
    ASSERT_TRUE(e);
    EXPECT_FALSE(std::filesystem::exists(out("args")));
    EXPECT_NE(shown().find("execute: "), std::string::npos) << shown();
}

// A signup's "do" runs its command with the copy of "default" as the caller; "!" and "+" go to
// the command entry, anything else to the dispatcher. The newuser entry follows the signup.
TEST_F(login_shells_test, SignupRunsItsDoLinesAndTheNewuserEntry) {
    n().cfg.new_ = {"new"};
    system_externs(
        "command /shell /command=%i\n"
        "newuser /command=\"" +
        (bin() / "args").string() + " new %i\"\n");
    write_file(system_file("signup"),
               "*name\nYour login name~\n"
               "*do !./args do %A\n"
               "~\n"
               "*do echo dispatched for %A\n"
               "~\n"
               "*identity\nYour full name~\n*password\nA password~\n"
               "*confirm\nIs this right? ~\n");
    make_account("default", [](users::user_record& r) { r.identity = "id default"; });
    t.console().type("new\rnewbie\rSigned Up\rsecret1\ry\r");
    std::optional<core::run_ending> e = ending_of([&] { accounts::login(n(), std::nullopt); });
    EXPECT_FALSE(e);
    EXPECT_NE(shown().find("dispatched for default"), std::string::npos) << shown();
    EXPECT_EQ(args_given(), (std::vector<std::string>{"new", "newbie"}));
    ASSERT_TRUE(n().call.current_user);
    EXPECT_EQ(n().call.current_user->name, "newbie");
}

TEST_F(login_shells_test, TheDoLineSeesTheDefaultAccountAsTheCaller) {
    n().cfg.new_ = {"new"};
    system_externs("command /shell /command=%i\n");
    write_file(system_file("signup"),
               "*name\nYour login name~\n"
               "*do +./args do %A\n"
               "~\n"
               "*identity\nYour full name~\n*password\nA password~\n"
               "*confirm\nIs this right? ~\n");
    make_account("default", [](users::user_record& r) { r.identity = "id default"; });
    t.console().type("new\rnewbie\rSigned Up\rsecret1\ry\r");
    EXPECT_FALSE(ending_of([&] { accounts::login(n(), std::nullopt); }));
    EXPECT_EQ(args_given(), (std::vector<std::string>{"do", "default"}));
}

// After an outside program, reload reads the record as the program left it in the files.
TEST_F(login_shells_test, ReloadTakesTheRecordFromTheAccountFiles) {
    int number = make_account("bob", [](users::user_record& r) { r.access_level = 1; });
    n().call.current_user = accounts::loadpw(n(), number);
    accounts::refresh_derived_settings(n());
    ASSERT_EQ(n().call.level_index, 1);
    // What the door does: it changes bob's record in the password file.
    users::user_record changed = *n().call.current_user;
    changed.access_level = 7;
    changed.privilege = 3;
    ASSERT_EQ(accounts::savepw(n(), changed), number);

    write_file(t.root() / "kestle/extern/doors", "plain /command=\"" + (bin() / "args").string() +
                                                     "\"\n"
                                                     "upgrade /reload /command=\"" +
                                                     (bin() / "args").string() + "\"\n");
    EXPECT_EQ(externs::run_extern(n(), "doors", "plain", "", "", false), 0);
    EXPECT_EQ(n().call.current_user->access_level, 1);
    EXPECT_EQ(externs::run_extern(n(), "doors", "upgrade", "", "", false), 0);
    EXPECT_EQ(n().call.current_user->access_level, 7);
    EXPECT_EQ(n().call.level_index, 7);
    EXPECT_EQ(n().call.privilege, 3);
}

}  // namespace
}  // namespace kestle::testing
