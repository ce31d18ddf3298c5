// Account files that are damaged, and callers who guess: an index whose links go round ends
// every operation with the corruption line, a record that does not hold its name logs nobody
// in, the checker names every kind of damage, and failed passwords make the next try wait.
#include <string>
#include <vector>

#include "accounts/guesses.h"
#include "accounts/index_check.h"
#include "accounts/login.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "accounts_fixture.h"
#include "core/logs.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;
using damage_test = accounts_fixture;

std::string node_bytes(const pw_node& p) {
    auto b = encode_node(p);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

pw_node node_of(std::int16_t parent, std::vector<std::int16_t> children,
                std::vector<std::string> keys, std::vector<std::int16_t> records) {
    pw_node p;
    p.parent = parent;
    for (std::size_t i = 0; i < children.size(); ++i)
        p.child[i] = children[i];
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::copy(keys[i].begin(), keys[i].end(), p.key[i + 1].begin());
        p.recno[i + 1] = records[i];
    }
    return p;
}

// A tree whose links go round: the root's right child leads down into itself for ever.
std::string looping_index() {
    return node_bytes(node_of(0, {2, 1}, {"dave"}, {1})) +
           node_bytes(node_of(0, {1, 1}, {"erin"}, {2})) + node_bytes(node_of(0, {}, {"bob"}, {3}));
}

TEST_F(damage_test, AnIndexWhoseLinksGoRoundEndsEveryOperation) {
    write_file(admin("index"), looping_index());
    std::string before = index_bytes();
    EXPECT_EQ(lookpw(n(), "zed"), 0);      // the way down to zed goes round
    EXPECT_EQ(deletepw(n(), "dave"), -1);  // so does the way to dave's successor
    EXPECT_EQ(addpw(n(), "zed", 5), 0);    // nothing goes in
    std::vector<std::string> seen;
    walkpw(n(), [&](accounts::context&, const user_record* r) {
        seen.push_back(r ? r->name : "<none>");
        return 0;
    });
    EXPECT_LE(seen.size(), 3u);
    EXPECT_EQ(index_bytes(), before);
    std::vector<std::string> events = log("events");
    EXPECT_GE(std::count(events.begin(), events.end(), "PW file corrupt (too deep)"), 4);
    index_report r = check_index_bytes(index_bytes());
    EXPECT_FALSE(r.problems.empty());
}

// A name that leads to a record holding another name (or "+unused+", as an interrupted add of
// an older run left it) logs nobody in, whatever password is typed.
TEST_F(damage_test, ARecordThatDoesNotHoldItsNameIsNobodys) {
    int bob = make_account("bob", [](user_record& r) { r.password.clear(); });
    std::string bytes = password_bytes();
    std::string unused = "+unused+";
    std::copy(unused.begin(), unused.end() + 1, bytes.begin() + bob * record_size);
    write_file(admin("password"), bytes);
    EXPECT_FALSE(namepw(n(), "bob").has_value());
    EXPECT_EQ(log("events").back(),
              "namepw: record " + std::to_string(bob) + " holds \"+unused+\", not \"bob\"");

    t.console().type("bob\ranything\rbob\r\rbob\rx\r");
    auto ending = ending_of([&] { login(n(), std::nullopt); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_FALSE(n().call.current_user.has_value());
    EXPECT_EQ(ending->what, core::run_ending::kind::hang_up);
}

struct check_case {
    const char* what;
    std::function<void(std::string& index, std::string& password)> damage;
    const char* problem;  // nullptr: sound
};

TEST_F(damage_test, TheCheckerNamesEveryKindOfDamage) {
    make_account("ann");
    make_account("bob");
    const std::string index = index_bytes(), password = password_bytes();
    const check_case cases[] = {
        {"sound", nullptr, nullptr},
        {"a half-made record",
         [](std::string&, std::string& p) {
             std::string block(record_size, '\0');
             std::copy_n("+unused+", 8, block.begin());
             p += block;
         },
         "record 3 is half made (+unused+)"},
        {"a name on another's record",
         [](std::string&, std::string& p) { std::copy_n("zed", 4, p.begin() + 2 * record_size); },
         "\"bob\": record 2 holds \"zed\""},
        {"a record beyond the file",
         [](std::string&, std::string& p) { p.resize(2 * record_size); },
         "\"bob\": record 2 is beyond the password file"},
        {"a torn password file", [](std::string&, std::string& p) { p += "torn"; },
         "the password file holds 3076 bytes, not whole records"},
        {"a torn index", [](std::string& i, std::string&) { i += "x"; },
         "the file holds 163 bytes, not whole nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string i = index, p = password;
        if (c.damage) c.damage(i, p);
        index_report r = check_account_bytes(i, p);
        if (!c.problem) {
            EXPECT_TRUE(r.problems.empty()) << r.problems.front();
            EXPECT_EQ(r.names, 2);
            continue;
        }
        EXPECT_NE(std::find(r.problems.begin(), r.problems.end(), c.problem), r.problems.end())
            << (r.problems.empty() ? "no problem found" : r.problems.front());
    }
}

// ---- guessing passwords ----

TEST(guesses, FileLinesAndDelays) {
    std::vector<guess_entry> e = parse_guesses("3 1000 bob\nnot a line\n0 5 zero\n12 2000 carol\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (guess_entry{"bob", 3, 1000}));
    EXPECT_EQ(e[1], (guess_entry{"carol", 12, 2000}));
    EXPECT_EQ(parse_guesses(format_guesses(e)), e);
    const int delays[] = {0, 0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int failures = 0; failures < 11; ++failures)
        EXPECT_EQ(guess_delay_seconds(failures), delays[failures]) << failures;
}

// Failed passwords for a name make its next password wait, on every node (the count is in a
// shared file), known name or not; the right password still works after the wait, and clears
// the count.
TEST_F(damage_test, FailedPasswordsMakeTheNextOneWait) {
    make_account("bob", [](user_record& r) { ASSERT_TRUE(set_password(r, "right123")); });
    auto seconds_of = [&](std::string_view keys) {
        std::int64_t before = t.clock().monotonic_ms();
        t.console().keys.clear();
        t.console().type(keys);
        (void)ending_of([&] { login(n(), std::nullopt); });
        return (t.clock().monotonic_ms() - before) / 1000;
    };
    // Three wrong passwords in one call: no wait yet, the call ends.
    EXPECT_LT(seconds_of("bob\rwrong1\rbob\rwrong2\rbob\rwrong3\r"), 1);
    EXPECT_EQ(failures_of(n(), "bob"), 3);
    // The next call waits a second before it answers, and longer each time.
    EXPECT_GE(seconds_of("bob\rwrong4\rbob\rwrong5\r"), 1 + 2);
    EXPECT_EQ(failures_of(n(), "BOB"), 5);
    // An unknown name counts the same way.
    (void)seconds_of("nobody\rx\rnobody\rx\rnobody\rx\r");
    EXPECT_EQ(failures_of(n(), "nobody"), 3);
    // The right password after the wait: logged in, and the count is gone.
    t.console().keys.clear();
    t.console().type("bob\rright123\r");
    std::int64_t before = t.clock().monotonic_ms();
    ASSERT_FALSE(ending_of([&] { login(n(), std::nullopt); }).has_value());
    EXPECT_GE(t.clock().monotonic_ms() - before, 4000);
    EXPECT_EQ(n().call.current_user->name, "bob");
    EXPECT_EQ(failures_of(n(), "bob"), 0);
    EXPECT_EQ(failures_of(n(), "nobody"), 3);
}

TEST_F(damage_test, ANameThatIsGuessedAtIsToldInTheEventsLog) {
    for (int i = 0; i < guesses_told; ++i)
        record_failure(n(), "carol");
    std::vector<std::string> events = log("events");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Password guessing: 10 failed logins for carol");
    // An hour later the name is forgotten.
    t.clock().advance_seconds(guesses_forgotten + 1);
    EXPECT_EQ(failures_of(n(), "carol"), 0);
    record_failure(n(), "carol");
    EXPECT_EQ(failures_of(n(), "carol"), 1);
}

// What a caller types and others later see is stored without anything that could steer their
// terminals; the board's 8-bit letters stay.
TEST_F(damage_test, TextCallersGiveLosesItsControls) {
    write_file(system_file("signup"),
               "*name\nYour login name~\n*identity\nYour full name~\n*password\nA password~\n"
               "*confirm\nIs this right? ~\n");
    make_account("default", [](user_record& r) { r.terminal = "ansi"; });
    n().cfg.new_ = {"new"};
    n().out.char_mask = 0xFF;  // an 8-bit line
    // The console keeps what is typed at it: escape sequences and C1 controls as bytes.
    t.console().type(
        "new\revil\rEv\x1b[2Jil \xc2\x9b"
        "31mMan\x07 Caf\x82\rsecret1\ry\r");
    ASSERT_FALSE(ending_of([&] { login(n(), std::nullopt); }).has_value()) << shown();
    std::optional<user_record> r = namepw(n(), "evil");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->identity, "Ev[2Jil 31mMan Caf\x82");
    std::string requests = read_file(admin("requests"));
    EXPECT_NE(requests.find("evil (Ev[2Jil 31mMan Caf\x82)"), std::string::npos) << requests;
    EXPECT_EQ(requests.find('\x1b'), std::string::npos);
    core::log_event(n(), "typed \x1b]0;title\x07 and \xc2\x90 here");
    EXPECT_EQ(log("events").back(), "typed ]0;title and  here");
}

// The conversion's new password is the caller's to read: the console (when the caller is
// remote) and the echo file get stars.
TEST_F(damage_test, AConversionsNewPasswordReachesOnlyTheCaller) {
    make_account("bob", [](user_record& r) {
        r.password.clear();
        r.shell = "#new robert newpass9";
    });
    key_script_line* line = nullptr;
    {
        auto l = std::make_unique<key_script_line>(t.clock());
        line = l.get();
        t.go_remote(std::move(l));
    }
    t.open_echo_file();
    line->type("bob\rbye\r");
    (void)ending_of([&] { login(n(), std::nullopt); });
    EXPECT_NE(line->sent.find("    Password: newpass9"), std::string::npos) << line->sent;
    EXPECT_EQ(t.console().screen.find("newpass9"), std::string::npos) << t.console().screen;
    EXPECT_NE(t.console().screen.find("    Password: ********"), std::string::npos);
    EXPECT_EQ(t.echo_text().find("newpass9"), std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
