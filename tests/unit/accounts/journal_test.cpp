// The journal's layout: what is written is read back the same, and a journal cut short at any
// byte, or with any byte changed, is no journal at all.
#include <gtest/gtest.h>

#include <string>

#include "accounts/journal.h"

namespace kestle::accounts::journal {
namespace {

update sample_update() {
    update u;
    u.password_size = 3072;
    u.index_size = 324;
    u.writes.push_back({file::password, 3072, std::string(1024, 'r'), ""});
    u.writes.push_back({file::index, 162, std::string(162, 'n'), std::string(162, 'o')});
    u.writes.push_back({file::index, 324, std::string(162, '\0'), ""});
    return u;
}

TEST(journal, ReadsBackWhatWasWritten) {
    update u = sample_update();
    std::string bytes = encode(u);
    std::optional<update> back = decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, u);
    EXPECT_EQ(bytes.substr(0, 4), "KJNL");
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "KEND");
    // An update with nothing in it is a journal too.
    EXPECT_EQ(decode(encode(update{})), update{});
}

TEST(journal, APartOrADamagedJournalIsNone) {
    std::string bytes = encode(sample_update());
    EXPECT_FALSE(decode("").has_value());
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(decode(bytes.substr(0, cut)).has_value()) << cut;
    for (std::size_t at : {std::size_t{5}, std::size_t{30}, bytes.size() / 2, bytes.size() - 6}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_FALSE(decode(damaged).has_value()) << at;
    }
    // A whole journal with more after it is not one that was written.
    EXPECT_FALSE(decode(bytes + "x").has_value());
}

}  // namespace
}  // namespace kestle::accounts::journal
