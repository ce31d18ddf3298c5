// Addresses: destinations expanded into recipient lists through this system's names, the alias
// table with its continuation lines and include files, forward files and the accounts, with the
// problems each form reports; the alias table's lines; the parts of an address; the To value;
// and signup's check of names already taken.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/addresses.h"
#include "mail/context.h"
#include "recipients_fixture.h"

namespace kestle::testing {
namespace {

using strings = std::vector<std::string>;

// Builds a small world of accounts, aliases, an include file and forward files before each test,
// so a test only passes a destination text to mail::expand and checks what is left behind. The
// outcome shows in several places at once: the return value, the sorted list, the problem count,
// the stored mode and the text told to the caller. All but the return value live in the node's
// state, so the order of calls within a test matters.
class addresses_test : public recipients_fixture {
  protected:
    addresses_test() {
        for (const char* name : {"alice", "bob", "dave", "erin", "mallory", "frank"})
            account(name);
        // Sending to carol is refused because of this second argument, yet the other modes still
        // find the name, which separates "refused" from "unknown" in the tests below.
        account("carol", -1);
        // The entries differ in form on purpose: "team" has a tab for its separator, a CR at the
        // line end and two continuation lines, the last of which starts with a comment and names
        // Bob in another case. "outer" reaches staff through a second alias and then meets a name
        // nobody has.
        aliases(
            "staff: alice, bob\n"
            "team\tcarol\r\n"
            "  dave\n"
            "\t(the boss) Bob\n"
            "self: self\n"
            "archive: > /var/archive/mail\n"
            "pipe: | sort -u\n"
            "poster: | POST general\n"
            "box: = /var/boxes/shared\n"
            "listed: + staff.list\n"
            "missing: +nosuch.list\n"
            "outer: staff gone\n");
        put("kestle/system/staff.list", "# who works here\nalice\n\nbob@far.away\n");
        // Only the first line counts and its comment is dropped, so mail for erin goes to alice
        // alone and not to erin as well.
        forward("erin", "alice (she reads erin's mail)\nignored second line\n");
        // A program is accepted from the alias table but not from a user's forward file: expanding
        // mallory must give no recipient and one problem.
        forward("mallory", "|/bin/sh -c 'cat /etc/passwd'\n");
    }
};

struct expansion_case {
    const char* name;
    // The mode decides what becomes of the same name: carol is dropped with a message when
    // sending, kept for lookup and check_only, and shown with her identity for listing.
    int mode;
    const char* text;
    // Given in byte order, without duplicates, since that is how the list is compared. Thus "=
    // /var/boxes/shared" (0x3D) comes before "> /var/archive/mail" (0x3E) and both before the "|"
    // entries (0x7C), although the text names archive first.
    strings recipients;
    // Not every message counts: a refused user and an alias loop are told to the caller but leave
    // this at 0, while an unknown name or a malformed address adds one.
    int problems;
    const char* told;  // what the caller saw, exactly
};

TEST_F(addresses_test, DestinationsExpandToTheirRecipients) {
    using namespace mail;
    const expansion_case cases[] = {
        {"one name in two cases", sending, "alice ALICE,Alice", {"alice"}, 0, ""},
        {"a comment after a name", sending, "bob (Bob Smith)", {"bob"}, 0, ""},
        {"a comment against a name", sending, "bob(Bob Smith),alice", {"alice", "bob"}, 0, ""},
        {"angle brackets",
         sending,
         "Bob Smith <bob@far.away.example>",
         {"bob@far.away.example"},
         0,
         ""},
        {"a bang path", sending, "a!b!c", {"a!b!c"}, 0, ""},
        {"a %-route", sending, "joe%relay", {"joe%relay"}, 0, ""},
        {"this system's names",
         sending,
         "alice@testnode bob@TESTUUCP testnode!dave Alice@gateway",
         {"alice", "bob", "dave"},
         0,
         ""},
        {"an alias word of any case", sending, "bob@oldname", {"bob"}, 0, ""},
        {"an alias", sending, "STAFF", {"alice", "bob"}, 0, ""},
        {"continuation lines", sending, "team", {"bob", "dave"}, 0, "Can't send mail to: carol\n"},
        {"an include file", sending, "listed", {"alice", "bob@far.away"}, 0, ""},
        {"the special recipients of the table",
         sending,
         "archive pipe poster box",
         {"= /var/boxes/shared", "> /var/archive/mail", "| POST general", "| sort -u"},
         0,
         ""},
        {"a special recipient typed",
         sending,
         "alice |cat",
         {"alice"},
         1,
         "No |'s in this context\n"},
        {"a file typed", sending, ">/etc/motd", {}, 1, "No >'s in this context\n"},
        {"a forward file", sending, "erin", {"alice"}, 0, ""},
        {"a forward file that runs a program",
         sending,
         "mallory",
         {},
         1,
         "No |'s in this context\n"},
        {"an alias that names itself", sending, "self", {}, 0, "\nWARNING: Alias loop - self\n"},
        {"a refused user", sending, "carol", {}, 0, "Can't send mail to: carol\n"},
        {"a refused user looked up", lookup, "carol", {"carol"}, 0, ""},
        {"a refused user listed",
         listing,
         "carol bob",
         {"bob (bob identity)", "carol (carol identity)"},
         0,
         ""},
        {"a refused user checked", check_only, "carol", {"carol"}, 0, ""},
        {"no such user", sending, "nobody alice", {"alice"}, 1, "No such user: nobody\n"},
        {"no such user, quietly", check_only, "nobody", {}, 1, ""},
        {"an unknown name in an alias",
         sending,
         "outer",
         {"alice", "bob"},
         1,
         "No such user: gone\n"},
        {"a missing >",
         sending,
         "Bob <bob@far.away\n",
         {},
         1,
         "Mismatched <, > pair in address: Bob <bob@far.away\n"},
        {"unbalanced parentheses",
         sending,
         "bob (Bob (Smith)",
         {"bob"},
         1,
         "Unbalanced parentheses: bob (Bob (Smith)\n"},
        {"two @", sending, "a@b@c", {}, 1, "Unsupported address: a@b@c\n"},
        {"no user before @", sending, "@far.away", {}, 1, "Braindamaged address: @far.away\n"},
        {"no user after !", sending, "far!", {}, 1, "Braindamaged address: far!\n"},
        {"a stranger's control bytes are not told",
         sending,
         "ev\x1b[2Jil (\x1b]0;x\x07",
         {},
         2,
         "No such user: ev[2Jil\nUnbalanced parentheses: ev[2Jil (]0;x\n"},
        {"network addresses sorted in byte order",
         sending,
         "zed@b Zed@a alice",
         {"Zed@a", "alice", "zed@b"},
         0,
         ""},
    };
    for (const expansion_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The told text is compared whole, so what the previous case left must go first.
        forget_shown();
        // The return value is the length of the resulting list, not the number of words given:
        // "alice ALICE,Alice" returns 1.
        EXPECT_EQ(mail::expand(n(), c.mode, c.text), static_cast<int>(c.recipients.size()));
        EXPECT_EQ(recipients(), c.recipients);
        EXPECT_EQ(problems(), c.problems);
        EXPECT_EQ(n().mail.recipients.mode, c.mode);
        EXPECT_EQ(shown(), c.told);
    }
}

TEST_F(addresses_test, AnIncludeFileThatCannotBeOpenedIsInTheErrorsLog) {
    // The broken include costs only its own entry; alice, named after it, is still expanded and is
    // the one recipient counted.
    EXPECT_EQ(mail::expand(n(), mail::sending, "missing alice"), 1);
    EXPECT_EQ(recipients(), strings{"alice"});
    EXPECT_NE(errors_log().find("alias"), std::string::npos) << errors_log();
    EXPECT_NE(errors_log().find("nosuch.list"), std::string::npos) << errors_log();
}

// A pipe under the name of an include or a forward file is never opened: nobody would write
// into it, and the call would wait for ever.
TEST_F(addresses_test, APipeForAnIncludeOrForwardFileDoesNotHoldTheCall) {
    ASSERT_EQ(::mkfifo(path("kestle/system/pipe.list").c_str(), 0600), 0);
    std::filesystem::create_directories(t.root() / "user/frank");
    ASSERT_EQ(::mkfifo(path("user/frank/forward").c_str(), 0600), 0);
    aliases("piped: +pipe.list\n");
    const auto before = std::chrono::steady_clock::now();
    // Both pipes are met in this one call, so the time measured covers the include and the forward
    // file together. "piped" yields nothing and frank yields himself, hence 1.
    EXPECT_EQ(mail::expand(n(), mail::sending, "piped frank"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ(recipients(), strings{"frank"});  // no forward: his own mailbox
    EXPECT_NE(errors_log().find("pipe.list"), std::string::npos) << errors_log();
}

TEST_F(addresses_test, AddingKeepsTheListAndItsProblems) {
    mail::expand(n(), mail::sending, "alice nobody");
    // The total is returned, not the number added: alice is there already, bob is new, carol is
    // refused and ALICE is a duplicate, which makes 2.
    EXPECT_EQ(mail::expand(n(), mail::adding, "bob carol ALICE"), 2);
    EXPECT_EQ(recipients(), (strings{"alice", "bob"}));
    // The one problem is "nobody" from the first call; carol's refusal adds none.
    EXPECT_EQ(problems(), 1);
    EXPECT_NE(shown().find("Can't send mail to: carol\n"), std::string::npos);
    // Any other mode starts afresh.
    EXPECT_EQ(mail::expand(n(), mail::lookup, "dave"), 1);
    EXPECT_EQ(recipients(), strings{"dave"});
    EXPECT_EQ(problems(), 0);
}

TEST_F(addresses_test, TheListStopsOneAboveNumlistWithOneMessage) {
    n().cfg.numlist = 3;
    // With numlist at 3 the list holds 4 entries. The fifth address, e@x, finds it full, and
    // neither it nor staff and f@x after it may bring a second message.
    EXPECT_EQ(mail::expand(n(), mail::sending, "a@x b@x c@x d@x e@x staff f@x"), 4);
    EXPECT_EQ(recipients(), (strings{"a@x", "b@x", "c@x", "d@x"}));
    EXPECT_EQ(shown(), "More than 3 addresses; truncated..\n");
    // Truncation is told but is not counted as a problem.
    EXPECT_EQ(problems(), 0);
    // Adding to a full list adds nothing.
    forget_shown();
    EXPECT_EQ(mail::expand(n(), mail::adding, "alice"), 4);
    EXPECT_EQ(shown(), "More than 3 addresses; truncated..\n");
}

// A recipient longer than a list entry is refused whole: cut to 85 characters, a long address
// would lose its host and land in a local mailbox, or go to another host than the one typed.
TEST_F(addresses_test, ARecipientLongerThan85CharactersIsRefusedNotCut) {
    // The lengths are 84 here, 99 for over, 89 for long_host and 95 for the expansion of "long".
    // Cut to 85, over would be nothing but u's, and long_host would end in ".far." instead of
    // ".far.away".
    const std::string fits = std::string(85 - 10, 'u') + "@far.away";
    const std::string over = std::string(90, 'u') + "@far.away";
    const std::string long_host = "joe@" + std::string(76, 'h') + ".far.away";
    aliases("long: > /var/archive/" + std::string(80, 'a') + "\n");
    EXPECT_EQ(mail::expand(n(), mail::sending, fits + " " + over + " alice " + long_host + " long"),
              2);
    EXPECT_EQ(recipients(), (strings{"alice", fits}));
    // One for each refused entry; the alias's expansion is held to the same limit as typed
    // addresses.
    EXPECT_EQ(problems(), 3);
    EXPECT_EQ(shown(), "Unsupported address: " + over + "\nUnsupported address: " + long_host +
                           "\nUnsupported address: > /var/archive/" + std::string(80, 'a') + "\n");
}

TEST_F(addresses_test, SignupsCheckLeavesTheListBeingBuilt) {
    mail::expand(n(), mail::sending, "dave nobody");
    // Checked with ASSERT because the calls below need it to be set.
    ASSERT_TRUE(n().mail_names.recipient_known);
    forget_shown();
    EXPECT_TRUE(n().mail_names.recipient_known("Alice"));
    EXPECT_TRUE(n().mail_names.recipient_known("staff"));
    EXPECT_TRUE(n().mail_names.recipient_known("carol"));  // refused for sending, but taken
    EXPECT_FALSE(n().mail_names.recipient_known("newcomer"));
    EXPECT_FALSE(n().mail_names.recipient_known("self"));  // only a loop
    // The check expands names too, yet it must tell nothing and leave the list, the problem count
    // and the mode as the sending call set them. Otherwise a letter being addressed would lose
    // dave.
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(recipients(), strings{"dave"});
    EXPECT_EQ(problems(), 1);
    EXPECT_EQ(n().mail.recipients.mode, mail::sending);
}

TEST(alias_table, LinesBecomeNamesExpansionsAndContinuations) {
    // Covers blanks and CRs at line ends, an indented line with no entry to continue, a run of
    // colons and blanks as one separator, a name without expansion, and a last line without a
    // newline.
    std::vector<mail::alias_line> t = mail::parse_alias_table(
        "staff: alice, bob\r\n"
        "  carol\r\n"
        "\tdave  \n"
        "\n"
        "  orphan\n"
        "plain\tx y\n"
        "colons::: :z\n"
        "bare\n"
        "pipe | cat");
    // The entries are indexed below, so a wrong count has to end the test here. "orphan" is
    // dropped rather than becoming a sixth entry.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].name, "staff");
    EXPECT_EQ(t[0].expansion, "alice, bob");
    EXPECT_EQ(t[0].continuations, (strings{"carol", "dave"}));
    EXPECT_EQ(t[1].name, "plain");
    EXPECT_EQ(t[1].expansion, "x y");
    EXPECT_TRUE(t[1].continuations.empty());  // the line after an empty one continues nothing
    EXPECT_EQ(t[2].name, "colons");
    EXPECT_EQ(t[2].expansion, "z");
    EXPECT_EQ(t[3].name, "bare");
    EXPECT_EQ(t[3].expansion, "");
    EXPECT_EQ(t[4].name, "pipe");
    EXPECT_EQ(t[4].expansion, "| cat");
    EXPECT_TRUE(mail::parse_alias_table("").empty());
    EXPECT_TRUE(mail::parse_alias_table("  only a continuation\n").empty());
}

TEST(address_parts, UserAndHost) {
    // An @ is looked for before a !, and the first @ splits: "a@b@c" gives host "b@c". Without an
    // @, a % keeps the whole address as user with host "outside", even when a ! follows. A bang
    // path uses its last two parts, so "a!b!c" is user c at host b.
    struct {
        const char* address;
        const char* user;
        const char* host;
    } cases[] = {
        {"bob", "bob", ""},
        {"bob@far.away", "bob", "far.away"},
        {"a@b@c", "a", "b@c"},
        {"a!b@c", "a!b", "c"},
        {"joe%relay", "joe%relay", "outside"},
        {"joe%relay!x", "joe%relay!x", "outside"},
        {"host!bob", "bob", "host"},
        {"a!b!c", "c", "b"},
        {"!bob", "bob", ""},
        {"far!", "", "far"},
        {"@far", "", "far"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Splitting refuses nothing: "far!" comes back with an empty user, though mail::expand
        // reports the same text as a problem.
        mail::address_parts p = mail::split_address(c.address);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.host, c.host);
    }
}

TEST(to_value, AddressesGetCommaAndBlankBetweenThem) {
    // Commas and blanks inside parentheses are part of the comment and stay, so the separator goes
    // after "(Bob, Jr.)". Text with angle brackets keeps its blanks, as they belong to the name.
    // The result is at most 88 characters: 100 x's come back as 88.
    struct {
        std::string text;
        std::string to;
    } cases[] = {
        {"alice bob", "alice, bob"},
        {"  alice,bob ,\t carol  ", "alice, bob, carol"},
        {"bob (Bob, Jr.) alice", "bob (Bob, Jr.), alice"},
        {"bob(Bob)", "bob(Bob)"},
        {"bob (Bob", "bob (Bob"},
        {"alice\n", "alice"},
        {"Bob  Smith <bob@far.away>", "Bob  Smith <bob@far.away>"},
        {"", ""},
        {std::string(100, 'x'), std::string(88, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mail::to_value(c.text), c.to);
    }
}

}  // namespace
}  // namespace kestle::testing
