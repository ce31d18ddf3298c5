// Finger and expand: an alias naming two users, remote and redirected addresses, the lines of
// one account with the plan, and the numbered listing of an expansion.
#include <filesystem>
#include <string>

#include "mail/delivery.h"
#include "mail/finger.h"
#include "messages/headers.h"
#include "recipients_fixture.h"
#include "shell/commands.h"

namespace kestle::testing {
namespace {

// Sun, 06 Sep 92 14:05:00 in UTC.
constexpr std::int64_t moment = 715788300;

// Runs finger and expand through the shell as the user viewer, with the clock stopped at a fixed
// moment, so the dates and counts in the expected text never vary.
class finger_test : public recipients_fixture {
  protected:
    finger_test() {
        t.clock().set(moment);
        t.log_in("viewer");
        // The "new" figure on the Last on line is measured against this counter: alice's
        // last_message of 45 gives 5 new, and bob's untouched 0 gives 50.
        n().chan.message_counter = 50;
    }
    // Changes a stored account by reading its record, letting f alter the copy and saving that
    // under the same record number. The account must exist already, because the lookup's result is
    // dereferenced at once. A failed save ends only this helper, not the test that called it.
    void fill(const std::string& name, const std::function<void(users::user_record&)>& f) {
        users::user_record r = *accounts::namepw(n(), name);
        f(r);
        ASSERT_EQ(accounts::savepw(n(), r), r.recno);
    }
    // Goes through the shell's dispatcher, so the command word is resolved too, including the
    // short form "f".
    void run(std::string_view line) { shell::dispatch_line(n(), line); }
};

TEST_F(finger_test, AnAliasOfTwoUsersShowsTwoBlocks) {
    account("alice");
    account("bob");
    fill("alice", [](users::user_record& r) {
        r.total_calls = 12;
        r.calls_today = 2;
        r.posted = 3;
        // 600 seconds before 14:05 gives the 13:55 expected below.
        r.last_login = moment - 600;
        r.last_message = 45;
        r.kb_uploaded = 10;
        r.kb_downloaded = 20;
    });
    // bob has never called: no calls today.
    aliases("pair: alice bob\n");
    put("user/alice/plan", "To build a boat.\n");
    run("finger pair");
    EXPECT_EQ(shown(),
              "\n"
              "    User: alice (alice identity)\n"
              "   Calls: 12, today 2\n"
              "   Posts: 3\n"
              "     U/D: 10k uploaded 20k downloaded\n"
              " Last on: 06-Sep-92 13:55 (5 new)\n"
              "    Mail: 0\n"
              "\n"
              "To build a boat.\n"
              "\n"
              "    User: bob (bob identity)\n"
              "   Calls: 0\n"
              "   Posts: 0\n"
              " Last on: 00-\?\?\?-00 00:00 (50 new)\n"
              "    Mail: 0\n"
              "\n");
}

TEST_F(finger_test, PrivilegedCallersSeeThePhoneAndARankShowsWithLevelInTheComment) {
    // The 4 given here is the number expected in "Rank: Wizard <4>".
    account("alice", 4);
    fill("alice", [](users::user_record& r) {
        r.phone = "555-1234";
        r.first_name = "Alice";
        r.comment = "Wizard";
    });
    // The Rank line depends on LEVEL standing in this configured text; with "Where from" below,
    // the same account shows none.
    n().cfg.comment = "Your LEVEL title";
    // 7 is enough to be shown the phone number, while 6 below is not.
    n().call.privilege = 7;
    run("f alice");
    EXPECT_NE(shown().find("    User: alice (alice identity)\n   Phone: 555-1234 (Alice)\n"
                           "    Rank: Wizard <4>\n   Calls: 0\n"),
              std::string::npos)
        << shown();
    n().call.privilege = 6;
    n().cfg.comment = "Where from";
    // Without this, the searches below would find the Phone and Rank lines of the first run.
    forget_shown();
    run("f alice");
    EXPECT_EQ(shown().find("Phone"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("Rank"), std::string::npos) << shown();
}

TEST_F(finger_test, MailCountsTheMailboxAndItsNewLetters) {
    account("alice");
    account("bob");
    // Two letters into alice's mailbox, through delivery.
    for (int i = 0; i < 2; ++i) {
        messages::clear_headers(n());
        hdr()[messages::header::subject] = "letter " + std::to_string(i);
        hdr()[messages::header::from] = "bob (bob identity)";
        // The body is one line, and lines are numbered from 1.
        n().msg.edit.edit_count = 1;
        n().msg.edit.line(1) = "hello";
        n().mail.recipients = {};
        n().mail.recipients.entries = {"alice"};
        mail::deliver(n(), messages::text_ref{});
    }
    forget_shown();
    // One of the two letters counts as seen, which leaves "2 (1 new)".
    fill("alice", [](users::user_record& r) { r.last_mail = 1; });
    run("finger alice");
    EXPECT_NE(shown().find("    Mail: 2 (1 new)\n"), std::string::npos) << shown();
}

TEST_F(finger_test, AddressesThatAreNoAccount) {
    account("alice");
    aliases("archive: > /tmp/archive\nfar: someone@elsewhere.example\nghost: gone\n");
    struct finger_case {
        const char* line;
        const char* shown;
    };
    // The uucp address is in no alias, so its form alone must mark it as remote.
    const finger_case cases[] = {
        {"finger", "\nfinger: No user specified.\n"},
        {"finger archive", "\nRedirected To \"> /tmp/archive\"\n"},
        {"finger far", "\nsomeone@elsewhere.example is a remote address\n"},
        {"finger uucp!host!user", "\nuucp!host!user is a remote address\n"},
        // A problem of the expansion is reported, then a line feed; nothing is left to show.
        {"finger nobody", "\nNo such user: nobody\n"},
        {"finger nobody alice", "\nNo such user: nobody\n\n    User: alice (alice identity)\n"},
    };
    for (const finger_case& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        run(c.line);
        // Only the beginning is compared, so the last case can stop after the first line of
        // alice's block.
        EXPECT_EQ(shown().substr(0, std::string(c.shown).size()), c.shown) << shown();
    }
}

TEST_F(finger_test, APlanThatLeadsOutOfTheHomeIsNotShown) {
    account("alice");
    put("secret", "not for callers\n");
    put("user/alice/notes", "To build a boat.\n");
    struct plan_case {
        const char* target;  // of the link named plan, under the test root
        bool shown;
    };
    const plan_case cases[] = {
        {"secret", false},
        {"user/alice/notes", true},
    };
    for (const plan_case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::filesystem::path plan = t.root() / "user/alice/plan";
        // create_symlink fails if the name exists, so the link of the previous case has to go; on
        // the first pass there is nothing to remove, which is no error.
        std::filesystem::remove(plan);
        std::filesystem::create_symlink(t.root() / c.target, plan);
        forget_shown();
        run("finger alice");
        EXPECT_EQ(shown().find("not for callers"), std::string::npos) << shown();
        // The second case shows that a link is not refused as such: what counts is whether its
        // target lies inside alice's home.
        EXPECT_EQ(shown().find("To build a boat.") != std::string::npos, c.shown) << shown();
    }
}

TEST_F(finger_test, ExpandListsTheAddressesNumbered) {
    account("alice");
    account("bob");
    // The alias names bob first, yet alice is expected as 01, so the numbering does not follow the
    // alias's order. far is an alias inside an alias and must come out as its final address.
    aliases("pair: bob alice far\nfar: someone@elsewhere.example\n");
    struct expand_case {
        const char* line;
        const char* shown;
    };
    const expand_case cases[] = {
        {"expand", "\nexpand: No user specified.\n"},
        {"expand pair",
         "\n01 - alice (alice identity)\n02 - bob (bob identity)\n"
         "03 - someone@elsewhere.example\n"},
        {"expand nobody", "\nNo such user: nobody\n"},
        {"expand nobody bob", "\nNo such user: nobody\n\n01 - bob (bob identity)\n"},
    };
    for (const expand_case& c : cases) {
        SCOPED_TRACE(c.line);
        forget_shown();
        run(c.line);
        // Unlike the finger cases above, the full text must match, so nothing may follow the last
        // numbered line.
        EXPECT_EQ(shown(), c.shown);
    }
}

}  // namespace
}  // namespace kestle::testing
