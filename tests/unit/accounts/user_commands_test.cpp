// The users list and the status screen: the accounts in name order and paged, and the changes
// a caller may make to his own account and the rules that limit them.
#include <string>

#include "accounts/pass.h"
#include "accounts/password.h"
#include "accounts_fixture.h"
#include "shell/commands.h"

namespace kestle::testing {
namespace {

// Plays the users list and the status dialogue as a caller would meet them: keys are queued on the
// test console first, then a command line goes through shell::dispatch_line and takes its answers
// from that queue. An account is seen from two sides: caller() is the logged-in record the node
// holds, and stored() is a fresh lookup by name. Changes made through caller() steer the dialogue,
// while stored() shows what a save has left behind. The account must therefore be made before
// log_in, and caller() may be used only after it.
class user_commands_test : public accounts_fixture {
  protected:
    user_commands_test() { n().cfg.node = "testnode"; }
    void log_in(const std::string& name) {
        n().call.current_user = accounts::namepw(n(), name);
        ASSERT_TRUE(n().call.current_user);
    }
    users::user_record& caller() { return *n().call.current_user; }
    // Returns a copy, so a record fetched before a command does not follow what the command saves
    // and has to be fetched again.
    users::user_record stored(const std::string& name) { return *accounts::namepw(n(), name); }
    void keys(std::string_view typed) { t.console().type(typed); }
    void run(std::string_view line) { shell::dispatch_line(n(), line); }
};

TEST_F(user_commands_test, UsersListsEveryAccountInNameOrderAndPages) {
    // Made first although it sorts last, so the order of creation cannot pass for name order. The
    // identity has 25 characters and the list shows 22 of them.
    make_account("zelda", [](users::user_record& r) {
        r.identity = "Zelda Zimmermann-Longname";
        r.comment = "the last one";
        r.last_login = accounts_moment;
    });
    make_account("alice", [](users::user_record& r) { r.last_login = accounts_moment - 86400; });
    make_account("bob");
    log_in("bob");
    // The page counts account rows, not the heading: two rows appear before the prompt, and the
    // third needs the "y".
    n().out.lines_per_page = 2;

    keys("y");
    run("users");
    EXPECT_EQ(shown(),
              "\nUserlist @ testnode, 3 total\n\n"
              "alice     | alice identity         | 05-Sep-92 | \n"
              "bob       | bob identity           | 00-\?\?\?-00 | \n"
              "[more] \r      \r"
              "zelda     | Zelda Zimmermann-Longn | 06-Sep-92 | the last one\n");

    // "No" at the pager ends the walk.
    t.console().screen.clear();
    keys("n");
    run("u");
    EXPECT_EQ(shown(),
              "\nUserlist @ testnode, 3 total\n\n"
              "alice     | alice identity         | 05-Sep-92 | \n"
              "bob       | bob identity           | 00-\?\?\?-00 | \n"
              "[more] \r      \r");
}

TEST_F(user_commands_test, StatusShowsTheTextWithThePasswordMasked) {
    write_file(t.root() / "kestle/text/status", "Password ~%i\n");
    make_account("bob", [](users::user_record& r) { (void)accounts::set_password(r, "secret"); });
    log_in("bob");
    // With this flag off the menu offers no Password item. The lone return queued next answers the
    // menu and leaves it.
    users::set_flag(caller(), users::flag::uf_change_password, 0);
    keys("\r");
    run("status");
    // The record keeps a hash, and a filler of eight in the password field: the mask tells
    // nobody how long the password is.
    EXPECT_EQ(shown().rfind("Password ********\n\nchange Editor Terminal? ", 0), 0u) << shown();

    // A caller whose level is negative only sees the text.
    t.console().screen.clear();
    // No keys are queued for this run, as the menu must not be reached.
    caller().access_level = -1;
    run("status");
    EXPECT_EQ(shown(), "Password ********\n");
}

TEST_F(user_commands_test, StatusOffersOnlyWhatTheSettingsAllow) {
    make_account("bob");
    log_in("bob");
    n().cfg.ch_level = 0;
    n().cfg.ch_name = 0;
    n().cfg.ch_rank = 0;
    // The wording of this setting picks the menu word: "Rank by Level" gives Rank, and "Where
    // from" below gives Comment, with the levels unchanged.
    n().cfg.comment = "Rank by Level";
    users::set_flag(caller(), users::flag::uf_change_password, 1);
    keys("\r");
    run("status");
    EXPECT_NE(shown().find("\nchange Editor Level Rank Name Password Terminal? "),
              std::string::npos)
        << shown();

    n().cfg.comment = "Where from";
    t.console().screen.clear();
    keys("\r");
    run("status");
    EXPECT_NE(shown().find("\nchange Editor Level Comment Name Password Terminal? "),
              std::string::npos)
        << shown();
}

struct status_case {
    const char* name;
    std::string keys;  // every line of the dialogue, the last one leaving
    const char* shows;
    // What the saved record then holds.
    const char* comment;
    const char* fake_level;
    // "Robert the Very Long Named" is kept to 21 characters. That limit is the dialogue's own,
    // since the record's field has room for 23.
    const char* identity;
    const char* editor;
    const char* terminal;
};

TEST_F(user_commands_test, StatusChangesTheAccountAndSavesIt) {
    // Six characters over the limit of 64, so the first row must report the cut and the second,
    // with exactly 64, must not.
    const std::string seventy(70, 'x');
    // A row's keys run choice, return, answer, return, and a last return that leaves the menu. In
    // "C\r\r\r" the second return is thus an empty answer, not the exit. After a refused editor or
    // terminal the menu comes back, so those rows need the last return too.
    const status_case cases[] = {
        {"comment cut to 64", "R\r" + seventy + "\r\r", "Note: TRUNCATED\n",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", "bob identity", "",
         ""},
        {"comment of 64 is not cut", "C\r" + seventy.substr(0, 64) + "\r\r", "",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", "bob identity", "",
         ""},
        {"an empty comment keeps the old", "C\r\r\r", "", "old comment", "", "bob identity", "",
         ""},
        {"level text", "L\rMaster of All\r\r", "", "old comment", "Master", "bob identity", "", ""},
        {"name", "N\rRobert the Very Long Named\r\r", "", "old comment", "",
         "Robert the Very Long ", "", ""},
        {"editor none", "E\rnone\r\r", "", "old comment", "", "bob identity", "none", ""},
        {"editor from the extern file", "E\rnanoeditor\r\r", "", "old comment", "", "bob identity",
         "nanoedit", ""},
        {"editor unknown", "E\rbogus\r\r", "\nbogus is not currently available.\n", "old comment",
         "", "bob identity", "", ""},
        {"terminal", "T\rcrt\r\r", "\n...new Terminal Type? ", "old comment", "", "bob identity",
         "", "crt"},
        {"terminal unknown", "T\rteletype\r\r", "Terminal teletype not supported", "old comment",
         "", "bob identity", "", ""},
        {"several, then help and leave", "N\rBob\r?\rL\rlow\rq\r", "", "old comment", "low", "Bob",
         "", ""},
    };
    // Needed by the row that types "nanoeditor", which is saved under the eight-letter name listed
    // here. The answer "none" is taken without being listed.
    write_file(t.root() / "kestle/extern/_editors", "nanoedit /command=true\n");
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "bob";
        // Each row starts from a new bob, so a change saved by one row cannot satisfy the next. On
        // the first pass there is no bob to remove.
        accounts::removepw(n(), name);
        make_account(name, [](users::user_record& r) { r.comment = "old comment"; });
        log_in(name);
        n().cfg.ch_level = n().cfg.ch_name = n().cfg.ch_rank = 0;
        t.console().screen.clear();
        keys(c.keys);
        run("status");
        EXPECT_NE(shown().find(c.shows), std::string::npos) << shown();
        // A key left over would mean that the dialogue ended earlier than the row expects.
        EXPECT_TRUE(t.console().keys.empty());
        users::user_record r = stored(name);
        EXPECT_EQ(r.comment, c.comment);
        EXPECT_EQ(r.fake_level, c.fake_level);
        EXPECT_EQ(r.identity, c.identity);
        EXPECT_EQ(r.editor, c.editor);
        EXPECT_EQ(r.terminal, c.terminal);
    }
}

TEST_F(user_commands_test, StatusRefusesWhatTheLevelDoesNotReach) {
    make_account("bob", [](users::user_record& r) {
        r.comment = "kept";
        // One below the level of 5 that the settings ask for.
        r.access_level = 4;
    });
    log_in("bob");
    n().cfg.ch_level = n().cfg.ch_name = n().cfg.ch_rank = 5;
    // No answers are queued between the choices: a question asked by mistake would swallow the
    // next letter, and fewer than three refusals would be counted.
    keys("R\rL\rN\r\r");
    run("status");
    std::string out = shown();
    std::size_t refusals = 0;
    for (std::size_t at = 0;
         (at = out.find("No authorizado. Quo Vadis?\n", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 3u) << out;
    EXPECT_EQ(out.find("..."), std::string::npos) << out;  // no question asked
    EXPECT_EQ(stored("bob").comment, "kept");
}

TEST_F(user_commands_test, StatusChangesThePasswordOnlyWithTheFlag) {
    make_account("bob", [](users::user_record& r) { (void)accounts::set_password(r, "old"); });
    log_in("bob");
    users::set_flag(caller(), users::flag::uf_change_password, 1);
    keys("P\rnewpass1\r\r");
    run("status");
    EXPECT_EQ(shown().find("newpass1"), std::string::npos) << "echoed: " << shown();
    users::user_record r = stored("bob");
    // Any result but wrong counts as a match, so the test does not depend on which kind of match
    // is reported.
    EXPECT_NE(accounts::check_password(r, "newpass1"), accounts::password_check::wrong);

    // An answer beginning with "*" would bar the account: it is not taken.
    keys("P\r*locked\r\r");
    run("status");
    r = stored("bob");
    EXPECT_NE(accounts::check_password(r, "newpass1"), accounts::password_check::wrong);

    // Without the flag, P is no change: the record is saved and the menu left.
    users::set_flag(caller(), users::flag::uf_change_password, 0);
    // There is no second return here, because P itself ends the dialogue when the flag is off.
    keys("P\r");
    run("status");
    EXPECT_TRUE(t.console().keys.empty());
    r = stored("bob");
    EXPECT_NE(accounts::check_password(r, "newpass1"), accounts::password_check::wrong);
}

}  // namespace
}  // namespace kestle::testing
