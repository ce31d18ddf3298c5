// The cookie jar: where a try from a random offset lands, the jar that never gives a cookie,
// the callers' additions and their refusals, listing the jar whole or its last cookies, and the
// cookie and voting escapes of templates.
#include <deque>
#include <string>
#include <vector>

#include "core/dates.h"
#include "shell/commands.h"
#include "shell/cookies.h"
#include "shell/templates.h"
#include "shell_fixture.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

class cookies_test : public shell_fixture {
  protected:
    cookies_test() {
        t.log_in("bob");
        n().call.current_user->identity = "Bob Smith";
        n().cfg.cookie_ok = 0;
        // Until a test says otherwise the jar takes nothing from him.
        users::set_flag(*n().call.current_user, users::flag::uf_cookies, 0);
    }
    // A caller whom the jar takes cookies from.
    void may_add() {
        users::set_flag(*n().call.current_user, users::flag::uf_cookies, 1);
        n().call.level_index = 1;
        n().cfg.cookie_ok = 1;
    }
    std::string jar() { return read_file(t.root() / "kestle/system/cookies"); }
    void run(std::string_view line) {
        ASSERT_FALSE(ending_of([&] { shell::dispatch_line(n(), line); }))
            << "the command asked for more than was typed";
    }
    std::string signature() { return "[Bob Smith, " + core::date_text(n(), 2, n().now()) + "]|"; }
};

platform::file open_jar(const std::filesystem::path& p) {
    auto f = platform::file::open(p.string(), platform::open_mode::read);
    if (!f) throw std::runtime_error(f.error().text());
    return std::move(*f);
}

// Each try reads on to the next "|", passes over the line end after it, and takes the text up
// to the next "|"; a try that runs off the end first fails, and the next offset is tried.
TEST_F(cookies_test, PickCookieTakesTheEntryAfterTheNextSeparator) {
    // offsets:   0123 4 567890 1 2 345678 9
    put("system/j", "hdr|\nfirst\n|\nsecond|");
    platform::file f = open_jar(t.root() / "kestle/system/j");
    struct pick_case {
        std::vector<std::uint64_t> offsets;
        std::optional<std::string> shows;
        std::size_t tries;
    };
    const pick_case cases[] = {
        {{0}, "first\n", 1},
        {{3}, "first\n", 1},  // on a separator: that one begins the entry
        {{4}, "second", 1},
        {{11}, "second", 1},
        {{12, 0}, "first\n", 2},  // runs off the end, then lands
        {{19, 19, 19, 19, 19, 19, 19, 4}, "second", 8},
        {{19, 19, 19, 19, 19, 19, 19, 19, 4}, std::nullopt, 8},  // eight tries, no more
    };
    for (const auto& c : cases) {
        std::deque<std::uint64_t> left(c.offsets.begin(), c.offsets.end());
        std::size_t asked = 0;
        auto offsets = [&](std::uint64_t length) -> std::optional<std::uint64_t> {
            EXPECT_EQ(length, 20u);
            ++asked;
            std::uint64_t o = left.front();
            left.pop_front();
            return o;
        };
        EXPECT_EQ(shell::pick_cookie(f, offsets), c.shows) << c.offsets.front();
        EXPECT_EQ(asked, c.tries) << c.offsets.front();
    }
    // A jar whose last entry ends with "|" and a line end: a try that lands in the last entry
    // finds nothing after them, and fails rather than showing an empty cookie.
    put("system/k", "a|\nb|\n");
    platform::file k = open_jar(t.root() / "kestle/system/k");
    std::deque<std::uint64_t> left = {3, 0};
    auto offsets = [&](std::uint64_t) -> std::optional<std::uint64_t> {
        std::uint64_t o = left.front();
        left.pop_front();
        return o;
    };
    EXPECT_EQ(shell::pick_cookie(k, offsets), std::optional<std::string>("b"));
    EXPECT_TRUE(left.empty());
}

TEST_F(cookies_test, AJarWhoseOnlySeparatorEndsItSaysHuzzah) {
    put("system/cookies", "no cookie here, only the end|");
    run("cookie");
    EXPECT_EQ(shown(), "\nHuzzah!\n\nHuzzah!\n");  // the caller may not add: nothing asked
}

TEST_F(cookies_test, ACookieFromTheJarIsOneOfItsEntries) {
    put("system/cookies", "the jar|\nA stitch in time.\n   [Ann, 1-Jan-95]|");
    // Every offset in the header leads to the one cookie; the others run off the end.
    for (int i = 0; i < 20; ++i) {
        forget_shown();
        shell::random_cookie(n(), "cookies");
        std::string s = shown();
        EXPECT_TRUE(s == "A stitch in time.\n   [Ann, 1-Jan-95]\n" || s == "Huzzah!\n") << s;
    }
}

TEST_F(cookies_test, NothingWhileCookiesAreOffOrWithoutAJar) {
    run("cookie");  // no jar
    EXPECT_EQ(shown(), "\n\n");
    n().cfg.cookie_ok = 10;
    put("system/cookies", "x|\ny|");
    forget_shown();
    for (const char* line : {"cookie", "oreo", "cookie list", "cookie 3", "cookie add"})
        run(line);
    EXPECT_EQ(shown(), "");
}

TEST_F(cookies_test, AddingACookie) {
    may_add();
    struct add_case {
        const char* typed;
        const char* says;    // after the question
        const char* stored;  // the cookie text kept, or null
    };
    const add_case cases[] = {
        {"abc", "Spoilsport. No cookie for you.\n", nullptr},
        {"abcd", "", "abcd"},
        {"Four score and seven", "", "Four score and seven"},
        {"no | here", "\nNo |'s\n", nullptr},
        {"OREO", "\nYour cookie is unacceptable. Type COOKIE LIST for examples.\n", nullptr},
        {"List", "\nYour cookie is unacceptable. Type COOKIE LIST for examples.\n", nullptr},
        {"bufu", "\nYour cookie is unacceptable. Type COOKIE LIST for examples.\n", nullptr},
        // What others will see steers nobody's terminal.
        {"red \x1b[31malert\x07", "", "red [31malert"},
        {"\x1b\x1b\x1b\x1b", "Spoilsport. No cookie for you.\n", nullptr},
    };
    put("system/cookies", "the jar|");
    std::string expected = "the jar|";
    for (const auto& c : cases) {
        forget_shown();
        keys(std::string(c.typed) + "\r");
        run("cookie add");
        std::string s = shown();
        const std::string question = "\nEnter cookie, but no bufu.\n: ";
        ASSERT_EQ(s.substr(0, question.size()), question) << c.typed;
        EXPECT_NE(s.find(c.says), std::string::npos) << c.typed << ": " << s;
        if (c.stored) {
            std::string text = c.stored;
            expected += "\n" + text + "\n" + std::string(text.size() / 2, ' ') + signature();
        }
        EXPECT_EQ(jar(), expected) << c.typed;
    }
}

TEST_F(cookies_test, TheAuthorsNameNeverSplitsHisEntry) {
    may_add();
    n().call.current_user->identity = "Bob|Smith|";
    put("system/cookies", "the jar|");
    keys("Four score and seven\r");
    run("cookie add");
    EXPECT_EQ(jar(), "the jar|\nFour score and seven\n" + std::string(10, ' ') + "[BobSmith, " +
                         core::date_text(n(), 2, n().now()) + "]|");
}

TEST_F(cookies_test, ACallerWithoutTheFlagOrLevelIsNotAsked) {
    may_add();
    put("system/cookies", "the jar|");
    n().call.level_index = 0;
    run("cookie add");
    users::set_flag(*n().call.current_user, users::flag::uf_cookies, 0);
    n().call.level_index = 5;
    run("cookie add");
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(jar(), "the jar|");
}

TEST_F(cookies_test, TheCookieCommandShowsAsksAndShowsAgain) {
    may_add();
    put("system/cookies", "the jar, and nothing more|");
    keys("a fine cookie\r");
    run("cookie");
    const std::string s = shown();
    const std::string first = "\nHuzzah!\n\nEnter cookie, but no bufu.\n: a fine cookie\n\n";
    ASSERT_EQ(s.substr(0, first.size()), first);
    // The second cookie comes from the jar as it is after the addition.
    const std::string second = s.substr(first.size());
    EXPECT_TRUE(second == "Huzzah!\n" ||
                second ==
                    "a fine cookie\n      " + signature().substr(0, signature().size() - 1) + "\n")
        << second;
}

TEST_F(cookies_test, ListingTheWholeJarOrItsLastCookies) {
    put("system/cookies",
        "header not shown|\none\n  [a, d]|\ntwo\x1a cut here\n  [b, d]|\nthree\n  [c, d]|"
        "\nfour\n  [d, d]|");
    run("cookie list");
    EXPECT_EQ(shown(),
              "\none\n  [a, d]\n\ntwo\n  [b, d]\n\nthree\n  [c, d]\n\nfour\n"
              "  [d, d]\n\n");
    forget_shown();
    run("cookie 3");
    EXPECT_EQ(shown(), "\ntwo\n  [b, d]\n\nthree\n  [c, d]\n\nfour\n  [d, d]\n\n");
    forget_shown();
    run("oreo 1");
    EXPECT_EQ(shown(), "\nfour\n  [d, d]\n\n");
}

// Fourteen lines, then the pager, whatever the caller's page length; "no" ends the list.
TEST_F(cookies_test, TheListingStopsEveryFourteenLines) {
    std::string j = "head|";
    for (int i = 1; i <= 20; ++i)
        j += "\nc" + std::to_string(i) + "|";
    put("system/cookies", j);
    n().out.lines_per_page = 40;
    keys("n");
    run("cookie list");
    std::string s = shown();
    EXPECT_NE(s.find("c13\n\n[more] "), std::string::npos) << s;
    EXPECT_EQ(s.find("c14"), std::string::npos) << s;
}

TEST_F(cookies_test, TheCookieAndVotingEscapes) {
    put("system/cookies", "only the end|");
    put("system/zippy", "zippy|\nYow!|");
    std::string out;
    shell::expand_template(n(), "a%Cb", &out, shell::emit_limit);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(shown(), "Huzzah!\n");  // straight to the caller, even into a text

    struct vote_case {
        const char* current;  // null: no file
        int seen;
        bool is_new;
    };
    const vote_case cases[] = {{nullptr, 0, false},
                               {"5\n", 3, true},
                               {"5 the topic\n", 5, false},
                               {"12\r\n", 11, true},
                               {"junk\n", 0, false}};
    for (const auto& c : cases) {
        std::filesystem::remove(t.root() / "kestle/vote/current");
        if (c.current) put("vote/current", c.current);
        n().call.current_user->vote_index = static_cast<std::uint16_t>(c.seen);
        EXPECT_EQ(shell::voting_topic_is_new(n()), c.is_new) << c.seen;
        forget_shown();
        shell::expand_template(n(), "abc%jxyz", nullptr, 0);
        EXPECT_EQ(shown(), c.is_new ? "abc  Voting topic: NEW - type VOTE\n" : "abc") << c.seen;
    }
}

}  // namespace
}  // namespace kestle::testing
