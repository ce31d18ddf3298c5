// The template expander: every escape with and without a caller and a current forum, the odd
// percent signs, the voting stop, highlighting, the bound of an expansion into a text, and the
// break key it returns.
#include <string>

#include "node/node.h"
#include "shell/templates.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

// Checks what shell::expand_template makes of a template on a node whose state holds known values.
// The constructor fills the call, channel and configuration fields, while set_forum() and
// log_in_alice() supply the two things that may be absent, so a test can choose which of them
// exist. expanded() collects the result in a text; tests that pass a null text look instead at
// what reached the line, the console or the echo file. The expected strings are worked out from
// these fields and the fake clock, so changing a field here changes what the tables must say.
constexpr std::int64_t sep_6_1992_1405 = 715788300;  // Sun, 06 Sep 92 14:05:00 GMT

// gtest builds a new fixture for each test, so a test may overwrite any of these fields without
// disturbing the next one.
class templates_test : public shell_fixture {
  protected:
    templates_test() {
        auto& c = n().call;
        c.command_count = 7;
        c.privilege = 4;
        c.protocol_letter = 'Z';
        c.chat_request = true;
        c.time_limit = 60;
        // Ten minutes into a limit of 60: %S shows 600 / 60 = 10 minutes used and %O shows 60 - 10
        // = 50 left.
        c.login_time = n().now() - 600;
        n().chan.call_number = 1234;
        // %$ shows this counter as it is, and %m shows its distance from the caller's
        // last_message: 50 - 20 = 30 for alice.
        n().chan.message_counter = 50;
        n().chan.last_caller = "bob (Bob Cratchit)";
        n().cfg.organ = "Wonderland";
        n().cfg.uucpname = "wland";
        n().cfg.device = 3;
        n().shell.command_word = "FOO";
    }

    // Makes a one-forum table with that forum current (articles 10 to 20, at 15), or none.
    void set_forum(const std::string& name) {
        auto& f = n().msg.forums;
        f.sets.clear();
        // The indexes go back to -1 together with the cleared sets, because a 0 kept from an
        // earlier call would point into an empty table. With an empty name the function stops in
        // this state, which is how a test gets no current forum.
        f.current_set = f.current_forum = -1;
        if (name.empty()) return;
        config::forum_set set;
        config::forum_entry e;
        e.name = name;
        e.low = 10;
        e.high = 20;
        set.forums.push_back(e);
        f.sets.push_back(set);
        f.current_set = f.current_forum = 0;
        // %= shows this number and %+ the one after it, 16.
        f.current_article = 15;
    }

    void log_in_alice() {
        t.log_in("alice");
        // The reference is taken after the login, since that is what puts a record into
        // current_user. The fields below then replace whatever the login put there, so the
        // expected values don't depend on how test_node makes its users.
        auto& u = *n().call.current_user;
        u.identity = "Alice Liddell";
        u.first_name = "Alice";
        u.groups = "abc";
        u.fake_level = "Wizard";
        u.comment = "curious";
        u.terminal = "vt100";
        u.editor = "line";
        u.phone = "555-1234";
        // %@ shows just the date of this moment, 06-Sep-92; the time of day is dropped.
        u.last_login = sep_6_1992_1405;
        u.recno = 42;
        u.access_level = 5;
        u.total_calls = 17;
        u.posted = 3;
        u.kb_uploaded = 120;
        u.kb_downloaded = 340;
        u.vote_index = 2;
        u.last_message = 20;
    }

    // The text starts with words in it, so a test also fails if the expander appends to its target
    // instead of replacing it, even for an empty template. A limit of 0 means no bound.
    std::string expanded(std::string_view tmpl, std::size_t limit = 0) {
        std::string out = "left over";
        shell::expand_template(n(), tmpl, &out, limit);
        return out;
    }
};

// What has to exist before an escape gives a value: a logged-in caller, a current forum, or
// neither of them.
enum class needs { nothing, user, forum };

struct escape_case {
    const char* tmpl;
    needs gate;
    std::string value;  // when what it needs is there; otherwise it expands to nothing
};

TEST_F(templates_test, EscapesWithAndWithoutACallerAndAForum) {
    // The fake clock stands at Sun Sep  9 01:46:40 2001.
    const escape_case cases[] = {
        {"%A", needs::user, "alice"},
        {"%W", needs::user, "Alice Liddell"},
        {"%F", needs::user, "Alice"},
        {"%G", needs::user, "abc"},
        {"%L", needs::user, "Wizard"},
        {"%R", needs::user, "curious"},
        {"%t", needs::user, "vt100"},
        {"%e", needs::user, "line"},
        {"%#", needs::user, "555-1234"},
        {"%@", needs::user, "06-Sep-92"},
        {"%U", needs::user, "42"},
        {"%a", needs::user, "5"},
        {"%c", needs::user, "17"},
        {"%p", needs::user, "3"},
        {"%r", needs::user, "120"},
        {"%s", needs::user, "340"},
        {"%v", needs::user, "2"},
        {"%m", needs::user, "30"},
        {"%O", needs::user, "50"},
        {"%S", needs::user, "10"},
        {"%B", needs::forum, "[Newsgroup general]"},
        {"%N", needs::forum, "general"},
        {"%[", needs::forum, "10"},
        {"%]", needs::forum, "20"},
        {"%=", needs::forum, "15"},
        {"%+", needs::forum, "16"},
        {"%D", needs::nothing, "09-Sep-01"},
        {"%T", needs::nothing, "1:46a"},
        {"%!", needs::nothing, "1234"},
        {"%$", needs::nothing, "50"},
        {"%l", needs::nothing, "bob (Bob Cratchit)"},
        {"%n", needs::nothing, "testnode"},
        {"%o", needs::nothing, "Wonderland"},
        {"%u", needs::nothing, "wland"},
        {"%d", needs::nothing, "3"},
        {"%b", needs::nothing, "LOCAL"},
        {"%M", needs::nothing, "7"},
        {"%P", needs::nothing, "4"},
        {"%x", needs::nothing, "Z"},
        {"%i", needs::nothing, "FOO"},
        {"%?", needs::nothing, "[chat]"},
        {"%V", needs::nothing, "1.65"},
        {"%%", needs::nothing, "%"},
        {"%|", needs::nothing, "\n"},
        {"%^", needs::nothing, "^"},
    };
    // Runs the whole table in the four combinations of caller and forum, so an escape that leans
    // on the wrong one of the two shows up as text where nothing is expected, or the reverse.
    for (bool user : {false, true}) {
        for (bool forum : {false, true}) {
            // The caller is dropped before each round, so rounds without one start with no record
            // and the others log in afresh.
            n().call.current_user.reset();
            if (user) log_in_alice();
            set_forum(forum ? "general" : "");
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.tmpl) + (user ? " user" : "") + (forum ? " forum" : ""));
                // The gates are independent: %N needs just the forum and expands to general even
                // when nobody is logged in, while %A stays empty then.
                bool open = c.gate == needs::nothing || (c.gate == needs::user && user) ||
                            (c.gate == needs::forum && forum);
                EXPECT_EQ(expanded(c.tmpl), open ? c.value : "");
            }
            EXPECT_EQ(n().out.highlight_depth, 0);  // %^ is a literal mark, no toggle
            // Escapes among plain text, as the status bar uses them.
            EXPECT_EQ(expanded("%! %A (%W) <%a> %N."),
                      std::string("1234 ") + (user ? "alice (Alice Liddell) <5>" : " () <>") + " " +
                          (forum ? "general" : "") + ".");
        }
    }
}

TEST_F(templates_test, ValuesFollowTheCallsState) {
    log_in_alice();
    // The difference would be 50 - 80 = -30, but the count of new messages stops at 0. The next
    // case, 50 against 50, is the edge where it reaches 0 by itself.
    n().call.current_user->last_message = 80;  // read past the counter: no new messages
    EXPECT_EQ(expanded("%m"), "0");
    n().call.current_user->last_message = 50;
    EXPECT_EQ(expanded("%m"), "0");
    // A ten-digit number has to come out whole, both as the counter and as the difference from 0.
    n().chan.message_counter = 2000000000;
    n().call.current_user->last_message = 0;
    EXPECT_EQ(expanded("%m %$"), "2000000000 2000000000");
    n().call.chat_request = false;
    EXPECT_EQ(expanded("<%?>"), "<>");
    n().call.protocol_letter = 'X';
    EXPECT_EQ(expanded("%x"), "X");
    // 3599 seconds are 59 minutes and 59 seconds; the part minute is dropped, so 59 are used and
    // 60 - 59 = 1 is left.
    n().call.login_time = n().now() - 3599;  // whole minutes only
    EXPECT_EQ(expanded("%S %O"), "59 1");
    // 4200 seconds are 70 minutes. Unlike the count of new messages, the time left isn't held at 0
    // and goes to -10.
    n().call.login_time = n().now() - 3600 - 600;  // past the limit
    EXPECT_EQ(expanded("%S %O"), "70 -10");
    // A remote call shows its speed where a local one shows LOCAL. The later assignment to
    // connect_speed shows that the value is read at each expansion and isn't fixed when the call
    // starts.
    t.go_remote(2400);
    EXPECT_EQ(expanded("%b"), "2400");
    n().call.connect_speed = 115200;
    EXPECT_EQ(expanded("%b"), "115200");
}

TEST_F(templates_test, TimeOfDayInTheClocksForm) {
    struct time_case {
        int clock;
        std::int64_t at;
        const char* shown;
    };
    // Midnight in GMT, so each case can add its hours and minutes in seconds: 9 * 3600 + 5 * 60 is
    // 9:05. The last second of the day still shows 11:59p, since seconds are cut off and not
    // rounded.
    constexpr std::int64_t midnight = 715737600;  // Sun Sep  6 00:00:00 1992
    const time_case cases[] = {
        {12, midnight + 15 * 60, "12:15a"},
        {12, midnight + 9 * 3600 + 5 * 60, "9:05a"},  // the leading blank is dropped
        {12, midnight + 12 * 3600 + 30 * 60, "12:30p"},
        {12, midnight + 23 * 3600 + 59 * 60 + 59, "11:59p"},
        {24, midnight + 15 * 60, "00:15"},
        {24, midnight + 9 * 3600 + 5 * 60, "09:05"},
        {24, midnight + 23 * 3600 + 59 * 60, "23:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The clock setting chooses the form: 12 gives an hour without padding and an a or p, 24
        // gives two digits for the hour and no letter. The date in %D is the same in both.
        n().cfg.clock = static_cast<std::int16_t>(c.clock);
        t.clock().set(c.at);
        EXPECT_EQ(expanded("%T"), c.shown);
        EXPECT_EQ(expanded("%D"), "06-Sep-92");
    }
}

TEST_F(templates_test, OddPercentSigns) {
    struct odd_case {
        const char* tmpl;
        const char* shown;
    };
    // Signs are paired from the left. In "%%%" the first two make one percent sign and the third
    // is alone at the end; in "%%j" the pair is used up first, so the j is plain text and doesn't
    // stop the template.
    const odd_case cases[] = {
        {"abc%", "abc"},  // a lone percent sign at the end stops the expansion
        {"%", ""},
        {"%q", ""},  // not an escape: no trace of either character
        {"a%qb", "ab"},
        {"a%Kb%kc%Yd", "abcd"},
        {"%%", "%"},
        {"%%%", "%"},
        {"%%q", "%q"},
        {"100%%%|", "100%\n"},
        {"abc%jxyz", "abc"},  // the voting notice ends every template
        {"%j%A", ""},
        {"%%j", "%j"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(expanded(c.tmpl), c.shown);
    }
    // The stop at %j also holds when the pieces go straight to the caller.
    shell::expand_template(n(), "abc%jxyz", nullptr, 0);
    EXPECT_EQ(shown(), "abc");
}

TEST_F(templates_test, ToTheCallerCharacterByCharacter) {
    log_in_alice();
    t.go_remote();
    t.open_echo_file();
    shell::expand_template(n(), "Hi %A%|%%%q!", nullptr, 0);
    // The line feed from %| goes out on the line as CR LF. After it, "%%" gives a percent sign,
    // "%q" gives nothing and the exclamation mark follows.
    EXPECT_EQ(t.line().sent, "Hi alice\r\n%!");
    EXPECT_EQ(shown(), "Hi alice\n%!");
    EXPECT_EQ(t.echo_text(), "Hi alice\n%!");
}

TEST_F(templates_test, CaretsToggleHighlighting) {
    t.go_remote();
    n().out.ansi_terminal = 1;
    shell::expand_template(n(), "a^b^c", nullptr, 0);
    // The first caret sends the sequence for reverse video and the second the one that ends it;
    // neither caret is sent itself.
    EXPECT_EQ(t.line().sent, "a\x1b[7mb\x1b[mc");
    EXPECT_EQ(n().out.highlight_depth, 0);

    // Expanded into a text, the marks still act on the caller's screen at once.
    t.line().sent.clear();
    EXPECT_EQ(expanded("[^RET^] x"), "[RET] x");
    EXPECT_EQ(t.line().sent, "\x1b[7m\x1b[m");

    t.line().sent.clear();
    // Three carets turn the highlight on, off and on again, so the depth is left at 1. It belongs
    // to the node and outlasts the call, which is why the single caret of the next expansion
    // closes it.
    EXPECT_EQ(expanded("^^^"), "");
    EXPECT_EQ(n().out.highlight_depth, 1);
    EXPECT_EQ(t.line().sent, "\x1b[7m\x1b[m\x1b[7m");
    EXPECT_EQ(expanded("^"), "");
    EXPECT_EQ(n().out.highlight_depth, 0);

    // A terminal without ANSI gets no control sequences; the depth still toggles.
    n().out.ansi_terminal = 0;
    t.line().sent.clear();
    shell::expand_template(n(), "^Q^uit", nullptr, 0);
    EXPECT_EQ(t.line().sent, "Quit");
    EXPECT_EQ(n().out.highlight_depth, 0);
}

TEST_F(templates_test, AnExpansionIntoATextStopsShortOfItsLimit) {
    log_in_alice();
    struct bound_case {
        const char* tmpl;
        std::size_t limit;
        const char* kept;
    };
    // A limit leaves room for one character less than its number. "%A%A" would be alicealice, but
    // a limit of 8 keeps 7 characters, aliceal, so the cut can fall inside a value. The line feed
    // from %| counts as one character.
    const bound_case cases[] = {
        {"abcdef", 4, "abc"},      {"abcdef", 6, "abcde"},    {"abcdef", 7, "abcdef"},
        {"abcdef", 100, "abcdef"}, {"abcdef", 1, ""},         {"abcdef", 0, "abcdef"},
        {"%A%A", 8, "aliceal"},    {"x%o!", 10, "xWonderla"}, {"%%%%%%", 3, "%%"},
        {"ab%|cd", 4, "ab\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tmpl) + " " + std::to_string(c.limit));
        EXPECT_EQ(expanded(c.tmpl, c.limit), c.kept);
    }
}

TEST_F(templates_test, OneValueIsAtMostEightyFiveCharacters) {
    n().cfg.organ = std::string(200, 'o');
    // The cut applies to the value and not to the template: the closing bracket still follows the
    // 85 characters.
    EXPECT_EQ(expanded("[%o]"), "[" + std::string(85, 'o') + "]");
    shell::expand_template(n(), "%o", nullptr, 0);
    EXPECT_EQ(shown(), std::string(85, 'o'));
}

TEST_F(templates_test, TheForumTitleIsExpandedOnceAndBounded) {
    // A forum name that looks like escapes is shown as it stands, not expanded again.
    set_forum("x%By%Az");
    EXPECT_EQ(expanded("%B"), "[Newsgroup x%By%Az]");
    // The depth must be back at 0 once the title is done, or it would build up from one %B to the
    // next.
    EXPECT_EQ(n().shell.template_depth, 0);
    set_forum("general");
    EXPECT_EQ(expanded("%B|%B"), "[Newsgroup general]|[Newsgroup general]");
    // The title is kept in a text of 85 characters.
    set_forum(std::string(100, 'g'));
    std::string title = expanded("%B");
    // "[Newsgroup " takes 11 of the 85 characters, which leaves 74 for the name; the closing
    // bracket no longer fits. %N has no such prefix and gets all 85 for the name.
    EXPECT_EQ(title, "[Newsgroup " + std::string(85 - 11, 'g'));
    EXPECT_EQ(expanded("%N"), std::string(85, 'g'));
}

TEST_F(templates_test, ReturnsTheBreakKeyOfTheLastCharacterSent) {
    t.go_remote();
    EXPECT_EQ(shell::expand_template(n(), "ab", nullptr, 0), 0);
    t.line().type(" ");  // waiting while nothing may be broken off: the space stays
    EXPECT_EQ(shell::expand_template(n(), "ab", nullptr, 0), ' ');
    // The space was reported but not taken, so it has to be removed by hand before the ctrl-C can
    // be the next key.
    t.line().input.clear();
    t.line().type("\x03");
    EXPECT_EQ(shell::expand_template(n(), "a", nullptr, 0), 3);
    EXPECT_EQ(shell::expand_template(n(), "b", nullptr, 0), 0);  // the ctrl-C was taken
}

}  // namespace
}  // namespace kestle::testing
