// The account of one user as the rest of the system reads it, and the flag test that applies
// each flag's polarity. The byte layout on disk is the password file's business.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestle::accounts {

struct user_record {
    std::string name;      // lower case, at most 10 characters
    std::string password;  // what the rest of the system reads: empty means none asked
    std::string identity;
    std::string first_name;
    std::string phone;
    std::string shell;
    std::string editor;
    std::string console_editor;
    std::string comment;
    std::string fake_level;
    std::string terminal;
    std::int32_t account = 0;
    std::string groups;
    std::int8_t access_level = 0;
    std::int8_t privilege = 0;
    std::uint8_t age = 0;
    std::uint8_t page_length = 0;
    char protocol = 0;
    std::uint8_t calls_today = 0;
    std::uint16_t total_calls = 0;
    std::uint16_t posted = 0;
    std::uint16_t last_mail = 0;
    std::uint16_t minutes_today = 0;
    std::uint16_t kb_uploaded = 0;
    std::uint16_t kb_downloaded = 0;
    std::uint16_t vote_index = 0;
    std::int16_t recno = 0;
    std::int32_t last_message = 0;
    std::int32_t first_login = 0;
    std::int32_t last_login = 0;
    std::int32_t last_newscan = 0;
    std::int32_t created_a = 0;
    std::int32_t created_b = 0;
    std::array<std::uint32_t, 8> flags{};  // groups 1 to 8
};

// A flag is group * 256 + bit; it is true when its stored bit differs from its polarity.
namespace flag {
inline constexpr int time_limits = 0x108;  // "Enforce time limits", polarity 1
inline constexpr int poof = 0x407;         // "Permit POOF after first call", polarity 1
inline constexpr int no_pager = 0x500;     // "Disable pager reading messages", polarity 0
}  // namespace flag

// Polarity of every defined flag, by group (1..5) and bit; undefined bits have polarity 0.
inline int flag_polarity(int id) {
    static constexpr std::uint16_t polarity_bits[6] = {
        0,
        // group 1: change password (4), time limits (8), primetime (11)
        (1u << 4) | (1u << 8) | (1u << 11),
        // group 2: every posting and mail permission, anonymous, signature (0..7)
        0xFF,
        // group 3: files, upload, download, ratios, transfer hours, batch (not file manager)
        0x7F & ~(1u << 5),
        // group 4: chat, cookies, feedback, plan, user dir, journal, join/kill, poof (0..7)
        0xFF,
        // group 5: wordwrap, expert, header comments (3..5)
        (1u << 3) | (1u << 4) | (1u << 5),
    };
    int group = id >> 8, bit = id & 0xFF;
    if (group < 1 || group > 5 || bit > 15) return 0;
    return (polarity_bits[group] >> bit) & 1;
}

inline int test_flag(const user_record* r, int id) {
    int group = id >> 8, bit = id & 0xFF;
    bool stored = false;
    if (r && group >= 1 && group <= 8 && bit < 32) stored = (r->flags[group - 1] >> bit) & 1u;
    return static_cast<int>(stored) ^ flag_polarity(id);
}

// Changes the stored bit so that the flag reads as wanted (0 or 1).
inline void set_flag(user_record& r, int id, int wanted) {
    int group = id >> 8, bit = id & 0xFF;
    if (group < 1 || group > 8 || bit >= 32) return;
    std::uint32_t mask = 1u << bit;
    if (wanted == flag_polarity(id))
        r.flags[group - 1] &= ~mask;
    else
        r.flags[group - 1] |= mask;
}

// The level index: the access level held to 0..9.
inline int level_index_of(const user_record& r) {
    return r.access_level < 0 ? 0 : r.access_level > 9 ? 9 : r.access_level;
}

}  // namespace kestle::accounts
