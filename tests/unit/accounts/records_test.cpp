// The password file's records: loading by number and by name, saving through the record's own
// number or the index, appending, blanking and releasing, and the walk over every account.
#include <string>
#include <vector>

#include "accounts/pass.h"
#include "accounts_fixture.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;
using records_test = accounts_fixture;

TEST_F(records_test, LoadingBeyondTheEndGivesNothingAndSaysNothing) {
    int bob = make_account("bob");  // record 1 of 2
    // bob + 1 is the first number past the end. A number out of range, -1 included, is an ordinary
    // empty result, not an event to be logged.
    for (int number : {bob + 1, bob + 50, -1})
        EXPECT_FALSE(loadpw(n(), number).has_value()) << number;
    EXPECT_FALSE(std::filesystem::exists(admin("events"))) << read_file(admin("events"));
}

TEST_F(records_test, LoadedRecordCarriesTheNumberItWasLoadedFrom) {
    make_account("alice");
    int bob = make_account("bob");
    // The number stored in the record on disk is wrong; the load puts the right one in.
    std::string bytes = password_bytes();
    // alice has record 1 and bob 2, so this is byte 312 counted from 2 * record_size.
    bytes[static_cast<std::size_t>(bob) * record_size + 312] = 77;
    write_file(admin("password"), bytes);

    std::optional<user_record> r = loadpw(n(), bob);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->recno, bob);
    EXPECT_EQ(r->name, "bob");
    std::optional<user_record> by_name = namepw(n(), "BOB");
    ASSERT_TRUE(by_name.has_value());
    EXPECT_EQ(by_name->recno, bob);
    EXPECT_FALSE(namepw(n(), "").has_value());
    EXPECT_FALSE(namepw(n(), "nobody").has_value());
}

TEST_F(records_test, SavingARecordWithoutNumberFindsItsPlaceByName) {
    make_account("alice");
    int carol = make_account("carol");
    make_account("dave");
    user_record r = *loadpw(n(), carol);
    // With recno 0 savepw has to look the name up, without regard to case, and writes to carol's
    // old place, record 2. It also puts the lower-case name into the caller's own record.
    r.recno = 0;
    r.name = "CAROL";
    r.comment = "moved nothing";
    EXPECT_EQ(savepw(n(), r), carol);
    EXPECT_EQ(r.name, "carol");
    std::optional<user_record> back = loadpw(n(), carol);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->comment, "moved nothing");
    EXPECT_EQ(back->name, "carol");
    // Record 0 and three accounts make four, so nothing was appended.
    EXPECT_EQ(password_bytes().size(), 4 * record_size);
}

TEST_F(records_test, SavingAnUnknownNameWritesNothing) {
    make_account("alice");
    std::string before = password_bytes();
    user_record r;
    r.name = "Ghost";
    // With neither a number nor a known name there is no place to write, so savepw returns 0
    // rather than appending.
    EXPECT_EQ(savepw(n(), r), 0);
    EXPECT_TRUE(password_bytes() == before);
    EXPECT_EQ(log("events"), std::vector<std::string>{"savepw: DON'T KNOW WHERE TO PUT, ghost"});
}

// The fault double on the file layer: a save that the disk refuses is reported, and the call
// goes on with the record that was there.
TEST_F(records_test, SaveThatTheDiskRefusesIsReported) {
    int bob = make_account("bob");
    std::string before = password_bytes();
    std::optional<user_record> r = loadpw(n(), bob);
    ASSERT_TRUE(r);
    r->identity = "changed";
    platform::faults::arm({platform::faults::op::write, 1, platform::faults::action::fail, EIO});
    EXPECT_EQ(savepw(n(), *r), 0);
    // The fault must be off before the second save, which shows that the same record in memory can
    // be saved again after a failure.
    platform::faults::disarm();
    EXPECT_EQ(log("events").back(),
              "savepw: err " + std::to_string(EIO) + " num=" + std::to_string(bob));
    EXPECT_EQ(password_bytes(), before);
    EXPECT_EQ(savepw(n(), *r), bob);
    EXPECT_EQ(loadpw(n(), bob)->identity, "changed");
}

TEST_F(records_test, NewRecordIsAnUnusedBlockAtTheEnd) {
    // The first number given is 1, not 0; with record 0 in front, two calls leave three records in
    // the file.
    EXPECT_EQ(newpw(n()), 1);
    EXPECT_EQ(newpw(n()), 2);
    std::string bytes = password_bytes();
    ASSERT_EQ(bytes.size(), 3 * record_size);
    // The marker takes eight bytes and zeros fill the rest, so loading the record gives the marker
    // as its name.
    std::string expected = "+unused+" + std::string(record_size - 8, '\0');
    EXPECT_TRUE(bytes.substr(record_size, record_size) == expected);
    EXPECT_TRUE(bytes.substr(2 * record_size, record_size) == expected);
    EXPECT_EQ(n().pass.highest_record, 2);
    std::optional<user_record> r = loadpw(n(), 2);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "+unused+");
}

TEST_F(records_test, ClearingANameBlanksOnlyTheFirstByteOfItsRecord) {
    make_account("alice");
    int bob = make_account("bob");
    std::string before = password_bytes();
    EXPECT_EQ(clearpw(n(), "BOB"), bob);
    std::string after = password_bytes();
    std::string expected = before;
    // The name starts the record, so a zero in its first byte makes it read as empty while the
    // other bytes stay.
    expected[static_cast<std::size_t>(bob) * record_size] = '\0';
    EXPECT_TRUE(after == expected);
    EXPECT_EQ(loadpw(n(), bob)->name, "");
    EXPECT_EQ(lookpw(n(), "bob"), bob);  // the index is deletepw's business

    EXPECT_EQ(clearpw(n(), "nobody"), 0);
    EXPECT_TRUE(password_bytes() == after);
}

TEST_F(records_test, FreeingNothingIsLogged) {
    user_record r;
    freepw(n(), &r);
    EXPECT_FALSE(std::filesystem::exists(admin("events")));
    // The null pointer is what gets logged; a record that was never loaded passes in silence.
    freepw(n(), nullptr);
    EXPECT_EQ(log("events"), std::vector<std::string>{"freepw: ATTEMPT TO FREE NIL"});
}

// Forty accounts, so that the walk hands out more than one queue of sixteen.
class walk_test : public accounts_fixture {
  protected:
    walk_test() {
        for (int i = 0; i < 40; ++i) {
            // For example, i = 17 gives userb7. One letter and one digit keep name order the same
            // as creation order, so names[i] has record i + 1.
            std::string name = "user" + std::string(1, static_cast<char>('a' + i / 10)) +
                               std::string(1, static_cast<char>('0' + i % 10));
            names.push_back(name);
            make_account(name);
        }
    }
    std::vector<std::string> names;  // in ascending order
};

TEST_F(walk_test, StopsAfterTheRecordWhoseCallbackSaidSo) {
    // The stops lie on both sides of a queue's end: 16 is the last of the first queue, 17 the
    // first of the second, 33 the first of the third, and 40 the last account.
    for (int stop_at : {1, 3, 16, 17, 33, 40}) {
        SCOPED_TRACE(stop_at);
        std::vector<std::string> seen;
        walkpw(n(), [&](accounts::context&, const user_record* r) {
            seen.push_back(r ? r->name : "<none>");
            return static_cast<int>(seen.size()) == stop_at ? 1 : 0;
        });
        EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.begin() + stop_at));
    }
    // The index must be closed after an early stop too, not only when the walk runs to its end.
    EXPECT_FALSE(n().pass.index.is_open());
}

TEST_F(walk_test, SkipsDeletedNamesAndHandsNothingForAMissingRecord) {
    std::vector<std::pair<std::string, int>> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 3 == 0) {
            // clearpw finds the record by its name, so it goes before deletepw, which takes the
            // name out of the index.
            clearpw(n(), names[i]);
            ASSERT_GE(deletepw(n(), names[i]), 0);
        } else {
            expected.emplace_back(names[i], static_cast<int>(i) + 1);
        }
    }
    // zz sorts after the user names, so its entry comes last; with no record 999 the callback gets
    // a null pointer, expected here with number 0.
    ASSERT_EQ(addpw(n(), "zz", 999), 0);  // a name whose record is not in the file
    expected.emplace_back("<none>", 0);
    EXPECT_EQ(walk(), expected);
}

// The index is closed while the callback runs, so the callback may look names up and save.
TEST_F(walk_test, CallbackMayUseTheOtherOperations) {
    int calls = 0;
    walkpw(n(), [&](accounts::context& nd, const user_record* r) {
        ++calls;
        EXPECT_EQ(lookpw(nd, r->name), r->recno);
        user_record changed = *r;
        // Each account gets its own value, 10 for record 1 up to 400 for record 40, so a save to
        // the wrong record would show in the loop below.
        changed.total_calls = static_cast<std::uint16_t>(r->recno * 10);
        EXPECT_EQ(savepw(nd, changed), r->recno);
        EXPECT_TRUE(namepw(nd, "usera0").has_value());
        return 0;
    });
    // Saving during the walk must not make it repeat or miss an account.
    EXPECT_EQ(calls, 40);
    for (int number = 1; number <= 40; ++number)
        EXPECT_EQ(loadpw(n(), number)->total_calls, number * 10) << number;
    EXPECT_FALSE(std::filesystem::exists(admin("events"))) << read_file(admin("events"));
}

}  // namespace
}  // namespace kestle::testing
