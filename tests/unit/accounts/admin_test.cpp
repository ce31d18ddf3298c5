// Administration: adding, copying and deleting accounts, the editor screens and what they store,
// the events line of a change, and the validation queue.
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "accounts/admin.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "accounts_fixture.h"
#include "core/input.h"
#include "system/platform/clock.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;

auto settings_of(const user_record& r) {
    return std::tie(r.password, r.identity, r.first_name, r.phone, r.shell, r.editor,
                    r.console_editor, r.comment, r.fake_level, r.terminal, r.groups, r.access_level,
                    r.privilege, r.page_length, r.protocol, r.total_calls, r.kb_uploaded,
                    r.kb_downloaded, r.last_message, r.flags);
}

std::string label_line(std::string_view label, char mark, char value) {
    return std::string(32 - label.size(), ' ') + std::string(label) + " " + mark + " " + value +
           "\n";
}

class admin_test : public accounts_fixture {
  protected:
    // The account new ones are made from.
    int make_default() {
        return make_account("default", [](user_record& r) {
            r.identity = "New user";
            r.comment = "fresh";
            r.access_level = 3;
            r.page_length = 24;
            r.protocol = 'Z';
            r.terminal = "ansi";
            r.flags[0] = 1u << 8;  // time limits not enforced
            set_password(r, "welcome1");
        });
    }
    int make_bob() {
        return make_account("bob", [](user_record& r) {
            r.identity = "Bob Smith";
            r.phone = "555-0199";
            r.access_level = 5;
            r.kb_uploaded = 11;
            r.kb_downloaded = 77;
            r.protocol = 'X';
            r.flags[2] = 1u << 0;  // no FILES section: the flag reads N with its "+" mark
            set_password(r, "bobpass1");
        });
    }
    // Answers typed ahead at the console, each ended by a carriage return.
    void answer(const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            t.console().type(line + "\r");
    }
    // Runs one administrative command; the call must not end on the way.
    int run(const std::string& command, const std::string& a = "", const std::string& b = "") {
        int result = 0;
        std::optional<core::run_ending> ending =
            ending_of([&] { result = run_admin(n(), command, a, b); });
        EXPECT_FALSE(ending.has_value()) << "the call ended: it asked for more answers";
        EXPECT_TRUE(t.console().keys.empty()) << "answers left over";
        return result;
    }
    user_record account(const std::string& name) {
        std::optional<user_record> r = namepw(n(), name);
        EXPECT_TRUE(r.has_value()) << name;
        return r ? *r : user_record{};
    }
};

TEST_F(admin_test, RefusedCommandsChangeNothing) {
    make_account("alice");
    make_bob();
    std::string password_before = password_bytes(), index_before = index_bytes();
    struct refusal {
        const char *command, *a, *b;
        int result;
        const char* message;
    };
    const refusal cases[] = {
        {"A", "", "", too_few_arguments, "Insufficient arguments"},
        {"a", "BOB", "", user_exists, "User already exists"},
        {"A", "newbie", "", no_default_account, "No default account"},
        {"C", "", "", too_few_arguments, "Insufficient arguments"},
        {"C", "bob", "", too_few_arguments, "Insufficient arguments"},
        {"C", "bob", "Alice", user_exists, "User already exists"},
        {"copy", "ghost", "casper", no_such_user, "No such user"},
        {"D", "", "", too_few_arguments, "Insufficient arguments"},
        {"D", "ghost", "", no_such_user, "No such user"},
        {"S", "ghost", "", no_such_user, "No such user"},
        {"X", "bob", "", not_admin_command, "Not an ADMIN command"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.a + " " + c.b);
        t.console().screen.clear();
        EXPECT_EQ(run(c.command, c.a, c.b), c.result);
        EXPECT_EQ(shown(), std::string("\n") + c.message + "\n");
    }
    t.console().screen.clear();
    EXPECT_EQ(run("", "", ""), admin_ok);
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(password_bytes() == password_before);
    EXPECT_TRUE(index_bytes() == index_before);
    EXPECT_FALSE(std::filesystem::exists(admin("events"))) << read_file(admin("events"));
}

TEST_F(admin_test, AddMakesACopyOfDefaultAndEditsItsProfile) {
    int def = make_default();
    // Identity, first name, phone, access level, fake level, comment (the name is only shown).
    answer({"New Person", "", "555-1234", "", "", ""});
    EXPECT_EQ(run("a", "NewBie"), admin_ok);

    user_record d = *loadpw(n(), def);
    user_record r = account("newbie");
    EXPECT_EQ(r.name, "newbie");
    EXPECT_EQ(r.recno, def + 1);
    EXPECT_EQ(r.identity, "New Person");
    EXPECT_EQ(r.phone, "555-1234");
    EXPECT_EQ(r.comment, "fresh");
    EXPECT_EQ(r.access_level, 3);
    EXPECT_EQ(r.page_length, 24);
    EXPECT_EQ(r.protocol, 'Z');
    EXPECT_EQ(r.flags, d.flags);
    EXPECT_EQ(check_password(r, "welcome1"), password_check::right);
    EXPECT_NE(shown().find(std::string(24, ' ') + "Username   newbie\n"), std::string::npos);
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin a NewBie "});
}

TEST_F(admin_test, CopyKeepsThePasswordAndSettings) {
    int bob = make_bob();
    EXPECT_EQ(run("C", "bob", "Robert"), admin_ok);
    user_record original = *loadpw(n(), bob);
    user_record copy = account("robert");
    EXPECT_EQ(copy.name, "robert");
    EXPECT_NE(copy.recno, bob);
    EXPECT_TRUE(settings_of(copy) == settings_of(original));
    EXPECT_EQ(check_password(copy, "bobpass1"), password_check::right);
    EXPECT_EQ(lookpw(n(), "bob"), bob);
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin C bob Robert"});
}

TEST_F(admin_test, DeleteTakesTheNameOutAndBlanksTheRecord) {
    make_account("alice");
    int bob = make_bob();
    EXPECT_EQ(run("delete", "BOB"), admin_ok);
    EXPECT_EQ(lookpw(n(), "bob"), 0);
    EXPECT_EQ(password_bytes()[static_cast<std::size_t>(bob) * record_size], '\0');
    EXPECT_EQ(lookpw(n(), "alice"), 1);
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin delete BOB "});
}

// Every screen of the editor answered with nothing: no field changes, nothing is saved or logged.
TEST_F(admin_test, EmptyAnswersKeepEveryField) {
    int bob = make_bob();
    std::string before = password_bytes();
    // Security 11, Files 7, News 7, Terminal 5, Restrictions 4, Profile 6, Miscellaneous 4.
    answer(std::vector<std::string>(44, ""));
    EXPECT_EQ(run("*", "bob"), admin_ok);
    EXPECT_TRUE(password_bytes() == before);
    EXPECT_FALSE(std::filesystem::exists(admin("events")));
    for (const char* title : {"Security", "Files section", "News and mail", "Terminal & Editor",
                              "Restrictions", "Edit Profile", "Miscellanous"})
        EXPECT_NE(shown().find(std::string("\n") + title + " (bob)\n\n"), std::string::npos)
            << title;
    // Hidden flags are neither shown nor asked.
    EXPECT_EQ(shown().find("Leave no traces"), std::string::npos);
    EXPECT_EQ(shown().find("File section manager"), std::string::npos);
    EXPECT_EQ(loadpw(n(), bob)->flags, account("bob").flags);
}

TEST_F(admin_test, FilesScreenStoresWhatIsTyped) {
    int bob = make_bob();
    // Protocol, uploaded, downloaded; FILES section, upload, download, ratios.
    answer({"z", "123", "", "y", "n", "", "maybe"});
    EXPECT_EQ(run("F", "bob"), admin_ok);
    const std::string files = "Allow access to FILES section";
    EXPECT_NE(shown().find(label_line(files, '+', 'N')), std::string::npos) << shown();

    user_record r = *loadpw(n(), bob);
    EXPECT_EQ(r.protocol, 'Z');
    EXPECT_EQ(r.kb_uploaded, 123);
    EXPECT_EQ(r.kb_downloaded, 77);
    EXPECT_EQ(r.flags[2] & 1u, 0u);  // "y" to a flag whose bit was set clears it
    EXPECT_EQ(test_flag(&r, flag::uf_files), 1);
    EXPECT_EQ(test_flag(&r, flag::uf_upload), 0);
    EXPECT_EQ(r.flags[2], 1u << 1);  // upload's bit, and nothing more
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin F bob "});

    // Shown again, the flag has lost its mark; nothing changes, nothing more is logged.
    t.console().screen.clear();
    answer(std::vector<std::string>(7, ""));
    EXPECT_EQ(run("f", "bob"), admin_ok);
    EXPECT_NE(shown().find(label_line(files, ' ', 'Y')), std::string::npos) << shown();
    EXPECT_NE(shown().find(label_line("User can upload files", '+', 'N')), std::string::npos);
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin F bob "});
}

TEST_F(admin_test, PasswordIsNeverShownAndIsStoredAsAHash) {
    int bob = make_account("bob", [](user_record& r) { r.password = "Clear123"; });
    answer({"NewPass99"});
    answer(std::vector<std::string>(10, ""));  // the rest of the Security screen
    EXPECT_EQ(run("S", "bob"), admin_ok);

    EXPECT_NE(shown().find(std::string(24, ' ') + "Password   \n"), std::string::npos) << shown();
    for (const char* text : {"Clear123", "NewPass99", "newpass9"}) {
        EXPECT_EQ(shown().find(text), std::string::npos) << text;
        EXPECT_EQ(password_bytes().find(text), std::string::npos) << text;
    }
    user_record r = *loadpw(n(), bob);
    EXPECT_EQ(r.password, "########");
    EXPECT_EQ(check_password(r, "NEWPASS9"), password_check::right);
    EXPECT_EQ(check_password(r, "Clear123"), password_check::wrong);
    EXPECT_EQ(log("events"), std::vector<std::string>{"admin S bob "});
}

// The administrator editing their own account works on a copy; the current user is loaded
// again afterwards and its derived settings follow.
TEST_F(admin_test, EditingTheCurrentUserReloadsIt) {
    make_bob();
    n().call.current_user = account("bob");
    n().call.level_index = 5;
    answer({"Robert Smith", "", "", "42", "", ""});
    EXPECT_EQ(run("E", "BOB"), admin_ok);
    EXPECT_EQ(n().call.current_user->identity, "Robert Smith");
    EXPECT_EQ(n().call.current_user->access_level, 42);
    EXPECT_EQ(n().call.level_index, 9);
}

TEST_F(admin_test, CommandNeedsPrivilegeAndTakesItsWordsFromTheLine) {
    int bob = make_bob();
    n().call.privilege = 6;
    core::split_line(n(), "admin D bob");
    admin_command(n());
    EXPECT_EQ(shown(), "\nInsufficient Privilege.\n");
    EXPECT_EQ(lookpw(n(), "bob"), bob);

    n().call.privilege = 7;
    core::split_line(n(), "admin D bob");
    admin_command(n());
    EXPECT_EQ(lookpw(n(), "bob"), 0);

    // Without words it prompts until an answer begins with Q.
    make_account("carol");
    t.console().screen.clear();
    answer({"d carol", "x", "quit"});
    core::split_line(n(), "admin");
    EXPECT_FALSE(ending_of([&] { admin_command(n()); }).has_value());
    EXPECT_EQ(lookpw(n(), "carol"), 0);
    EXPECT_EQ(shown(), "\nAdmin> d carol\n\nAdmin> x\n\nNot an ADMIN command\n\nAdmin> quit\n");
}

// A clock that does something once, the next time the program reads the calendar time after it
// was armed. Validate reads it for its events line, after the last line of the queue was read
// and before the queue is rewritten.
class tripwire_clock final : public platform::clock {
  public:
    explicit tripwire_clock(std::unique_ptr<platform::clock> inner) : inner_(std::move(inner)) {}
    std::function<void()> armed;

    std::int64_t now() override {
        if (armed) std::exchange(armed, nullptr)();
        return inner_->now();
    }
    std::int64_t monotonic_ms() override { return inner_->monotonic_ms(); }
    void wait_readable(std::span<const int> fds, int timeout_ms) override {
        inner_->wait_readable(fds, timeout_ms);
    }
    platform::lock_wait wait_for_lock(int fd, int timeout_ms) override {
        return inner_->wait_for_lock(fd, timeout_ms);
    }

  private:
    std::unique_ptr<platform::clock> inner_;
};

class validate_test : public admin_test {
  protected:
    validate_test() {
        n().call.privilege = 9;
        for (const char* name : {"ann", "ben", "cat", "dan", "eve"})
            make_account(name);
    }
    std::filesystem::path queue() const { return system_file("validate"); }
    void run_validate() {
        std::optional<core::run_ending> ending = ending_of([&] { validate_command(n()); });
        EXPECT_FALSE(ending.has_value()) << "the call ended: it asked for more answers";
    }
};

TEST_F(validate_test, QuitKeepsThatNameAndEveryLaterOneInOrder) {
    write_file(queue(), "ann\nben\ncat\ndan\n");
    answer({"y", "", "", "", "", "", "", "q"});  // ann validated through the profile editor
    run_validate();
    EXPECT_TRUE(t.console().keys.empty());
    EXPECT_EQ(read_file(queue()), "ben\ncat\ndan\n");
    EXPECT_FALSE(std::filesystem::exists(system_file("validate.new")));
    EXPECT_NE(shown().find("Validate ann (ann identity)  at  - y/n/kill? y\n"), std::string::npos);
    EXPECT_NE(shown().find("Validate ben (ben identity)  at  - y/n/kill? q\n"), std::string::npos);
    EXPECT_EQ(shown().find("Validate cat"), std::string::npos);
    EXPECT_TRUE(shown().ends_with("Validated 1 user(s), 0 killed\n")) << shown();
    EXPECT_EQ(log("events"), std::vector<std::string>{"Validated 1 user(s), 0 killed"});
}

TEST_F(validate_test, KillsKeepsAndDropsAccountsThatAreGone) {
    clearpw(n(), "dan");
    ASSERT_GE(deletepw(n(), "dan"), 0);
    write_file(queue(), "ghost\nann\r\ndan\nben\ncat\n");
    answer({"kill", "n", "Y", "", "", "", "", "", ""});
    run_validate();
    EXPECT_TRUE(t.console().keys.empty());
    EXPECT_EQ(read_file(queue()), "ben\n");
    EXPECT_EQ(shown().find("Validate ghost"), std::string::npos);
    EXPECT_EQ(shown().find("Validate dan"), std::string::npos);
    EXPECT_EQ(lookpw(n(), "ann"), 0);
    EXPECT_EQ(lookpw(n(), "cat"), 3);
    EXPECT_TRUE(shown().ends_with("Validated 1 user(s), 1 killed\n")) << shown();
    // The kill is a deletion like the admin command's, and its own line follows.
    EXPECT_EQ(log("events"), std::vector<std::string>{"Validated 1 user(s), 1 killed"});
}

TEST_F(validate_test, NothingToDoWritesNoEvent) {
    run_validate();
    EXPECT_EQ(shown(), "\nValidated 0 user(s), 0 killed\n");
    EXPECT_FALSE(std::filesystem::exists(queue()));

    t.console().screen.clear();
    write_file(queue(), "ann\n");
    answer({"n"});
    run_validate();
    EXPECT_EQ(read_file(queue()), "ann\n");
    EXPECT_TRUE(shown().ends_with("Validated 0 user(s), 0 killed\n"));
    EXPECT_FALSE(std::filesystem::exists(admin("events")));
}

// Another line's signup appends a name while the sysop is answering: it stays in the queue,
// whether validate goes on to ask about it or has stopped asking.
TEST_F(validate_test, NameAppendedMeanwhileIsKept) {
    for (const char* answer_for_ben : {"n", "q"}) {
        SCOPED_TRACE(answer_for_ben);
        write_file(queue(), "ann\nben\n");
        auto line = std::make_unique<key_script_line>(t.clock());
        key_script_line& caller = *line;
        t.go_remote(std::move(line));
        caller.type("n\r");
        caller.before_next_key([&] { std::ofstream(queue(), std::ios::app) << "eve\n"; });
        caller.type(std::string(answer_for_ben) + "\r");
        caller.type("n\r");  // for eve, should validate come to her
        run_validate();
        EXPECT_EQ(read_file(queue()), "ann\nben\neve\n");
        EXPECT_NE(caller.sent.find("Validate ben"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(system_file("validate.new")));
    }
}

// The same after the last line was read: the rewrite keeps what the queue gained meanwhile.
TEST_F(validate_test, NameAppendedAfterTheLastLineIsKept) {
    write_file(queue(), "ann\nben\n");
    auto wire = std::make_unique<tripwire_clock>(std::move(n().clock));
    tripwire_clock& tripwire = *wire;
    n().clock = std::move(wire);
    auto line = std::make_unique<key_script_line>(t.clock());
    key_script_line& caller = *line;
    t.go_remote(std::move(line));
    caller.type("y\r\r\r\r\r\r\r");  // ann validated, her profile left as it is
    caller.before_next_key(
        [&] { tripwire.armed = [&] { std::ofstream(queue(), std::ios::app) << "eve\n"; }; });
    caller.type("n\r");
    run_validate();
    EXPECT_FALSE(tripwire.armed) << "validate never read the clock";
    EXPECT_EQ(read_file(queue()), "ben\neve\n");
    EXPECT_EQ(caller.sent.find("Validate eve"), std::string::npos);
    EXPECT_EQ(log("events"), std::vector<std::string>{"Validated 1 user(s), 0 killed"});
}

}  // namespace
}  // namespace kestle::testing
