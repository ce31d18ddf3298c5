// Passwords: the salted hash in the record, what the password field shows the rest of the system,
// the check that ignores case beyond the eighth character, barred accounts, and a password kept
// in the clear by an imported file, taken once and converted.
#include <string>

#include "accounts/pass.h"
#include "accounts/password.h"
#include "accounts_fixture.h"

namespace kestle::testing {
namespace {

using namespace kestle::accounts;
using namespace kestle::users;

bool holds(const user_record& r, std::string_view text) {
    std::array<std::uint8_t, record_size> b = encode_record(r);
    std::string bytes(b.begin(), b.end());
    return bytes.find(text) != std::string::npos;
}

TEST(password_test, ChecksTheFirstEightCharactersWithoutCase) {
    user_record r;
    ASSERT_TRUE(set_password(r, "Secret12"));
    EXPECT_EQ(r.password, "########");
    EXPECT_EQ(password_hash(r).rfind("$y$", 0), 0u) << password_hash(r);
    struct typed_case {
        const char* typed;
        password_check expected;
    };
    const typed_case cases[] = {
        {"Secret12", password_check::right}, {"secret12", password_check::right},
        {"SECRET12", password_check::right}, {"Secret12 and more", password_check::right},
        {"Secret1", password_check::wrong},  {"Secret13", password_check::wrong},
        {"", password_check::wrong},         {"ecret12", password_check::wrong},
    };
    for (const typed_case& c : cases)
        EXPECT_EQ(check_password(r, c.typed), c.expected) << c.typed;
    EXPECT_EQ(r.password, "########");  // checking changes nothing
}

// The field only says that a password is asked: the same marks for every password, so that it
// tells nothing of the password's length.
TEST(password_test, FieldShowsTheSameMarksWhateverTheLength) {
    for (const char* clear : {"ab", "abcdefgh", "abcdefghijklmnop"}) {
        user_record r;
        ASSERT_TRUE(set_password(r, clear));
        EXPECT_EQ(r.password, "########") << clear;
        EXPECT_EQ(check_password(r, clear), password_check::right) << clear;
    }
}

TEST(password_test, HashIsSaltedAndNoClearTextIsKept) {
    user_record a, b;
    ASSERT_TRUE(set_password(a, "Swordfish9"));
    ASSERT_TRUE(set_password(b, "Swordfish9"));
    EXPECT_NE(password_hash(a), password_hash(b));
    for (const char* text : {"Swordfish9", "swordfish9", "Swordfis", "swordfis"})
        EXPECT_FALSE(holds(a, text)) << text;
}

TEST(password_test, StarBarsAndEmptyMeansNone) {
    user_record r;
    ASSERT_TRUE(set_password(r, "before12"));
    ASSERT_TRUE(set_password(r, "*barred by the sysop"));
    EXPECT_EQ(r.password, "*");
    EXPECT_TRUE(is_barred(r));
    EXPECT_EQ(password_hash(r), "");
    for (const char* typed : {"before12", "*", "*barred by the sysop", ""})
        EXPECT_EQ(check_password(r, typed), password_check::wrong) << typed;

    ASSERT_TRUE(set_password(r, ""));
    EXPECT_EQ(r.password, "");
    EXPECT_EQ(password_hash(r), "");
    EXPECT_FALSE(is_barred(r));
}

TEST(password_test, ClearPasswordIsTakenOnceAndConverted) {
    user_record r;
    r.password = "OldPass9";  // as an imported password file holds it
    EXPECT_EQ(check_password(r, "oldpass8"), password_check::wrong);
    EXPECT_EQ(r.password, "OldPass9");
    EXPECT_EQ(password_hash(r), "");

    EXPECT_EQ(check_password(r, "OLDPASS9"), password_check::right_converted);
    EXPECT_EQ(r.password, "########");
    EXPECT_NE(password_hash(r), "");
    EXPECT_FALSE(holds(r, "OldPass9"));
    EXPECT_FALSE(holds(r, "oldpass9"));
    EXPECT_EQ(check_password(r, "oldpass9"), password_check::right);
    EXPECT_EQ(check_password(r, "oldpass8"), password_check::wrong);

    // Only the first eight count in the clear as well.
    user_record longer;
    longer.password = "abcdefghijk";
    EXPECT_EQ(check_password(longer, "ABCDEFGHxyz"), password_check::right_converted);
    EXPECT_EQ(check_password(longer, "abcdefgh"), password_check::right);
}

using stored_password_test = accounts_fixture;

TEST_F(stored_password_test, HashSurvivesTheTripThroughThePasswordFile) {
    int bob = make_account("bob", [](user_record& r) { set_password(r, "Bobs1234"); });
    std::optional<user_record> r = loadpw(n(), bob);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->password, "########");
    EXPECT_EQ(check_password(*r, "BOBS1234"), password_check::right);
    EXPECT_EQ(check_password(*r, "Bobs1235"), password_check::wrong);
    EXPECT_EQ(password_bytes().find("Bobs1234"), std::string::npos);
    EXPECT_EQ(password_bytes().find("bobs1234"), std::string::npos);
}

}  // namespace
}  // namespace kestle::testing
