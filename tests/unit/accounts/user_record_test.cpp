// The user record: its 1024 bytes on disk, the flag table with polarity and hidden flags, the
// flag test and set, and the settings derived from the current user.
#include <iterator>
#include <set>
#include <string>
#include <tuple>

#include "accounts/login.h"
#include "accounts_fixture.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

using namespace kestle::users;

// Pins down the user record byte by byte, then the flags kept in it and the settings taken from
// it. every_field_set() gives a record with known values over a patterned image, encode_record
// lays the fields over that image, and layout_fixture says which bytes must result; decode_record
// then has to bring the same values back. The flag tests hold flag_table against a second list,
// flag_rows, and check that test_flag and set_flag agree on what a stored bit means. The last test
// puts records into the node as its current user and calls refresh_derived_settings, which must
// run after the user is set.
std::string bytes_from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Writes the high half of a byte first, the order bytes_from_hex reads, so a failed comparison
// prints in the same form as layout_fixture.
std::string hex_text(const std::uint8_t* p, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Ties references, so the result may not outlive the record. The image is left out on purpose:
// after decoding it holds the encoded bytes, while the source record still has the bare pattern. A
// field missing from this list could be lost on the way to disk and back without the comparison
// noticing.
auto fields(const user_record& r) {
    return std::tie(r.name, r.password, r.identity, r.first_name, r.phone, r.shell, r.editor,
                    r.console_editor, r.comment, r.fake_level, r.terminal, r.account, r.groups,
                    r.access_level, r.privilege, r.age, r.page_length, r.protocol, r.calls_today,
                    r.total_calls, r.posted, r.last_mail, r.minutes_today, r.kb_uploaded,
                    r.kb_downloaded, r.vote_index, r.recno, r.last_message, r.first_login,
                    r.last_login, r.last_newscan, r.created_a, r.created_b, r.flags);
}

// Bytes that no field covers hold this pattern, so that a field written out of place shows.
std::array<std::uint8_t, record_size> patterned_image() {
    std::array<std::uint8_t, record_size> b{};
    // As 37 is odd, the values repeat only after 256 bytes, and neighbours always differ. Byte 0
    // is 11, byte 1 is 48, and byte 7 is 270 cut to 14.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
}

// The bytes within each larger number differ, so a swapped byte order shows as well as a wrong
// offset.
user_record every_field_set() {
    user_record r;
    r.image = patterned_image();
    r.name = "walter";
    r.password = "pass";
    r.identity = "Identity Text";
    r.first_name = "First";
    r.phone = "555-0100";
    r.shell = "menu";
    r.editor = "edit";
    r.console_editor = "cedit";
    r.comment = "a comment";
    r.fake_level = "fake";
    r.terminal = "ansi";
    // Stored low byte first, as 44 33 22 11.
    r.account = 0x11223344;
    r.groups = "1,2";
    // Negative on purpose: in its single byte -3 becomes 256 - 3 = 253, or fd.
    r.access_level = -3;
    r.privilege = 9;
    r.age = 42;
    // Above 127, so a field read back as a signed byte would come out as -56.
    r.page_length = 200;
    r.protocol = 'Z';
    r.calls_today = 7;
    r.total_calls = 0x0102;
    r.posted = 0x0304;
    r.last_mail = 0x0506;
    r.minutes_today = 0x0708;
    r.kb_uploaded = 0x090a;
    r.kb_downloaded = 0x0b0c;
    r.vote_index = 0x0d0e;
    r.recno = 0x0f10;
    r.last_message = 0x21222324;
    r.first_login = 0x31323334;
    r.last_login = 0x41424344;
    r.last_newscan = 0x51525354;
    r.created_a = 0x61626364;
    r.created_b = 0x71727374;
    // The lowest byte of each word carries its index, which tells the eight words apart if two
    // change places.
    for (std::uint32_t g = 0; g < 8; ++g)
        r.flags[g] = 0xa0b0c000u + g;
    return r;
}

// One row of the layout. Bytes that no row covers, such as 238 to 257 between terminal and
// account, must keep the pattern.
struct field_bytes {
    const char* field;
    // The size is the whole field, including the room for a string's terminator.
    std::size_t offset, size;
    const char* hex;  // what the field starts with; zeros fill the rest of it
};

// Where each field lies in the record and what it holds for every_field_set().
constexpr field_bytes layout_fixture[] = {
    {"name", 0, 12, "77616c746572"},
    {"password", 12, 12, "70617373"},
    {"identity", 24, 24, "4964656e746974792054657874"},
    {"first_name", 48, 24, "4669727374"},
    {"phone", 72, 22, "3535352d30313030"},
    {"shell", 94, 40, "6d656e75"},
    {"editor", 134, 10, "65646974"},
    {"console_editor", 144, 10, "6365646974"},
    {"comment", 154, 66, "6120636f6d6d656e74"},
    {"fake_level", 220, 8, "66616b65"},
    {"terminal", 228, 10, "616e7369"},
    {"account", 258, 4, "44332211"},
    {"groups", 268, 12, "312c32"},
    {"access_level", 280, 1, "fd"},
    {"privilege", 281, 1, "09"},
    {"age", 282, 1, "2a"},
    {"page_length", 286, 1, "c8"},
    {"protocol", 288, 1, "5a"},
    {"calls_today", 289, 1, "07"},
    {"total_calls", 290, 2, "0201"},
    {"posted", 292, 2, "0403"},
    {"last_mail", 294, 2, "0605"},
    {"minutes_today", 296, 2, "0807"},
    {"kb_uploaded", 298, 2, "0a09"},
    {"kb_downloaded", 300, 2, "0c0b"},
    {"vote_index", 306, 2, "0e0d"},
    {"recno", 312, 2, "100f"},
    {"last_message", 318, 4, "24232221"},
    {"first_login", 322, 4, "34333231"},
    {"last_login", 326, 4, "44434241"},
    {"last_newscan", 330, 4, "54535251"},
    {"created_a", 334, 4, "64636261"},
    {"created_b", 338, 4, "74737271"},
    {"flags", 342, 32,
     "00c0b0a0"
     "01c0b0a0"
     "02c0b0a0"
     "03c0b0a0"
     "04c0b0a0"
     "05c0b0a0"
     "06c0b0a0"
     "07c0b0a0"},
};

TEST(user_record_test, EveryFieldLiesAtItsOffset) {
    std::array<std::uint8_t, record_size> encoded = encode_record(every_field_set());
    // Starts as the pattern alone; the rows then overwrite just the bytes that belong to a field.
    std::array<std::uint8_t, record_size> expected = patterned_image();
    for (const field_bytes& f : layout_fixture) {
        std::string content = bytes_from_hex(f.hex);
        ASSERT_LE(content.size(), f.size) << f.field;
        // The rest of a field must be zeroed, not left as it was: "walter" fills 6 of the 12 name
        // bytes and 6 zeros follow.
        for (std::size_t i = 0; i < f.size; ++i)
            expected[f.offset + i] = i < content.size() ? static_cast<std::uint8_t>(content[i]) : 0;
        // Checked field by field first, so that a failure names the field; the blocks of 64 below
        // then cover the bytes in between.
        EXPECT_EQ(hex_text(encoded.data() + f.offset, f.size),
                  hex_text(expected.data() + f.offset, f.size))
            << f.field << " at " << f.offset;
    }
    // Every other byte is carried from the record's image unchanged.
    for (std::size_t at = 0; at < record_size; at += 64)
        EXPECT_EQ(hex_text(encoded.data() + at, 64), hex_text(expected.data() + at, 64))
            << "bytes " << at << " to " << at + 63;
}

TEST(user_record_test, DecodingGivesBackWhatWasEncoded) {
    user_record r = every_field_set();
    std::array<std::uint8_t, record_size> bytes = encode_record(r);
    user_record back = decode_record(bytes);
    EXPECT_TRUE(fields(back) == fields(r));
    // Decoding keeps the raw bytes as the image. That is how bytes without a field survive a load
    // and a save, and why encoding again gives an identical record.
    EXPECT_TRUE(back.image == bytes);
    EXPECT_TRUE(encode_record(back) == bytes);

    // Unsigned and signed values at the ends of their ranges.
    r.access_level = -128;
    r.privilege = 127;
    // Two fields of two bytes with the same bits, ff ff: recno is signed and must return as -1,
    // total_calls is unsigned and must return as 65535.
    r.recno = -1;
    r.total_calls = 65535;
    r.last_message = -2;
    r.account = INT32_MIN;
    r.protocol = static_cast<char>(0xE9);
    back = decode_record(encode_record(r));
    EXPECT_TRUE(fields(back) == fields(r));
}

TEST(user_record_test, StringsAreCutToOneLessThanTheirField) {
    struct cut_case {
        // A pointer to the member lets one loop set and read any of the string fields.
        std::string user_record::*field;
        const char* label;
        std::size_t size;
    };
    const cut_case cases[] = {
        {&user_record::name, "name", 12},         {&user_record::password, "password", 12},
        {&user_record::identity, "identity", 24}, {&user_record::phone, "phone", 22},
        {&user_record::shell, "shell", 40},       {&user_record::comment, "comment", 66},
        {&user_record::fake_level, "fake", 8},    {&user_record::terminal, "terminal", 10},
        {&user_record::groups, "groups", 12},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.label);
        user_record r = every_field_set();
        // Five characters more than the field has bytes: a name of 17 comes back as 11, with the
        // twelfth byte kept for the terminator.
        r.*c.field = std::string(c.size + 5, 'x');
        user_record back = decode_record(encode_record(r));
        EXPECT_EQ(back.*c.field, std::string(c.size - 1, 'x'));
        // Nothing ran over into the fields after it.
        r.*c.field = back.*c.field;
        // The cut string was copied into r just before, so the one expected difference is gone and
        // all the other fields must match.
        EXPECT_TRUE(fields(back) == fields(r));
    }
}

TEST(user_record_test, FullPhoneNumberLeavesTheShellAlone) {
    user_record r = every_field_set();
    r.phone = "123456789012345678901";  // 21 characters: the whole field but its terminator
    user_record back = decode_record(encode_record(r));
    EXPECT_EQ(back.phone, r.phone);
    EXPECT_EQ(back.shell, "menu");
    // The phone field covers bytes 72 to 93 and the shell starts at 94. The pattern has 124 at
    // byte 93, so a zero there was written by the encoder.
    EXPECT_EQ(encode_record(r)[93], 0);
}

struct flag_row {
    // The high byte is the group, counted from 1, and the low byte is the bit: 0x10B is bit 11 of
    // flags[0], and 0x504 is bit 4 of flags[4].
    int id;
    const char* label;
    // What the flag reads as while its bit is clear; a set bit reads as the opposite.
    int polarity;
    bool hidden;
};

// Kept apart from flag_table, so a change there fails until it is repeated here. A changed
// polarity is the one to watch: it would turn round the meaning of every bit already stored for
// that flag.
constexpr flag_row flag_rows[] = {
    {0x100, "Account is disabled", 0, true},
    {0x101, "Permanent account", 0, true},
    {0x102, "Monitor this user (Big Brother)", 0, true},
    {0x103, "Inform EVENTS of account use", 0, false},
    {0x104, "User can change password", 1, false},
    {0x105, "Leave no traces (permanent poof)", 0, true},
    {0x106, "Generate fake line noise", 0, true},
    {0x107, "Permit local access only", 0, false},
    {0x108, "Enforce time limits", 1, false},
    {0x109, "Access to SHELL", 0, true},
    {0x10A, "Splash file after login", 0, false},
    {0x10B, "User may call during primetime", 1, true},
    {0x200, "Post on local forums", 1, false},
    {0x201, "Post to Usenet newgroups", 1, false},
    {0x202, "Post to moderated newsgroups", 1, true},
    {0x203, "Mail to local users", 1, false},
    {0x204, "Network mail outside system", 1, false},
    {0x205, "Receive incoming netmail", 1, true},
    {0x206, "Can post anonymously", 1, false},
    {0x207, "Include signature on messages", 1, true},
    {0x300, "Allow access to FILES section", 1, false},
    {0x301, "User can upload files", 1, false},
    {0x302, "User can download files", 1, false},
    {0x303, "Enforce file transfer ratios", 1, false},
    {0x304, "Enforce file transfer hours", 1, true},
    {0x305, "File section manager", 0, true},
    {0x306, "Allow batch (multifile) transfers", 1, false},
    {0x400, "Chat/page sysop ok", 1, false},
    {0x401, "Cookies accepted from user", 1, false},
    {0x402, "Feedback accepted", 1, true},
    {0x403, "User can create PLAN file", 1, true},
    {0x404, "Manipulate files in /user dir", 1, true},
    {0x405, "Change entries in JOURNAL", 1, false},
    {0x406, "Use of JOIN or KILL files", 1, true},
    {0x407, "Permit POOF after first call", 1, false},
    {0x500, "Disable pager reading messages", 0, false},
    {0x501, "Uppercase mapped to lowercase", 0, true},
    {0x502, "Wolverine Logan mode", 0, true},
    {0x503, "Wordwrap enabled", 1, true},
    {0x504, "Expert mode", 1, true},
    {0x505, "Include comments with header", 1, true},
    {0x506, "Hotkeys enabled", 0, true},
    {0x507, "Display mail Subject instead of From", 0, true},
    {0x508, "Prompt for Cc: when sending mail", 0, true},
    {0x509, "Save copies of outgoing mail in outbox", 0, true},
};

TEST(flag_test, TableHoldsEveryFlagWithItsLabelPolarityAndHiding) {
    std::set<int> ids;
    for (const flag_row& row : flag_rows) {
        SCOPED_TRACE(row.label);
        ids.insert(row.id);
        const flag_entry* f = find_flag(row.id);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->label, row.label);
        EXPECT_EQ(flag_label(row.id), row.label);
        EXPECT_EQ(f->polarity, row.polarity);
        EXPECT_EQ(f->hidden, row.hidden);
    }
    // Nothing more than these.
    for (const flag_entry& f : flag_table)
        EXPECT_TRUE(ids.count(f.id)) << f.label;
    // Equal sizes, with each id found in both lists, also rule out an id entered twice in
    // flag_table.
    EXPECT_EQ(std::size(flag_table), std::size(flag_rows));
    // The first free id after each of the five groups, then ids from groups 0, 6 and 9, which have
    // no flags.
    for (int id : {0x000, 0x10C, 0x208, 0x307, 0x408, 0x50A, 0x600, 0x900})
        EXPECT_EQ(find_flag(id), nullptr) << std::hex << id;
}

TEST(flag_test, RecordWithNoBitsSetReadsTheDefaults) {
    user_record zero;
    for (const flag_row& row : flag_rows) {
        EXPECT_EQ(test_flag(&zero, row.id), row.polarity) << row.label;
        EXPECT_EQ(test_flag(nullptr, row.id), row.polarity) << row.label << " without a record";
    }
    using namespace users::flag;
    // The same defaults once more through the named constants, which the rows of flag_rows do not
    // use.
    for (int id : {uf_change_password, uf_time_limits, uf_post_local, uf_post_usenet, uf_mail_local,
                   uf_mail_network, uf_files, uf_upload, uf_download, uf_chat, uf_cookies,
                   uf_journal, uf_poof})
        EXPECT_EQ(test_flag(&zero, id), 1) << flag_label(id);
    for (int id : {uf_local_only, uf_inform_events, uf_splash, uf_no_pager})
        EXPECT_EQ(test_flag(&zero, id), 0) << flag_label(id);
}

TEST(flag_test, SettingAFlagStoresTheBitThatMakesItReadSo) {
    struct set_case {
        int id;
        std::uint32_t before;
        int wanted;
        std::uint32_t after;
    };
    using namespace users::flag;
    // The stored bit is the wanted value exclusive-or the polarity. For uf_time_limits, bit 8 with
    // polarity 1, wanting 0 stores a 1 and wanting 1 stores a 0.
    const set_case cases[] = {
        {uf_time_limits, 0, 1, 0},                      // polarity 1: true is the clear bit
        {uf_time_limits, 0, 0, 1u << 8},                // and false sets it
        {uf_time_limits, 0xFFFFFFFF, 1, ~(1u << 8)},    // other bits stay
        {uf_time_limits, 1u << 8, 0, 1u << 8},          // already so
        {uf_inform_events, 0, 1, 1u << 3},              // polarity 0: true sets the bit
        {uf_inform_events, 0xFFFFFFFF, 0, ~(1u << 3)},  // false clears it
        {uf_primetime, 0, 0, 1u << 11},                 // hidden flags work the same
        {uf_save_outbox, 0x12340000, 1, 0x12340000 | 1u << 9},
    };
    for (const set_case& c : cases) {
        SCOPED_TRACE(flag_label(c.id));
        user_record r;
        // Groups count from 1 and words from 0: 0x108 >> 8 is 1, so word 0, and 0x509 lands in
        // word 4.
        std::size_t word = static_cast<std::size_t>(c.id >> 8) - 1;
        r.flags[word] = c.before;
        set_flag(r, c.id, c.wanted);
        EXPECT_EQ(r.flags[word], c.after);
        EXPECT_EQ(test_flag(&r, c.id), c.wanted);
        for (std::size_t g = 0; g < 8; ++g)
            if (g != word) {
                EXPECT_EQ(r.flags[g], 0u) << "group " << g + 1;
            }
    }

    // Groups 6 to 8 have words but no flags: their bits read plainly; other groups keep nothing.
    user_record r;
    // Group 7, bit 3, so flags[6]. Without a table entry the bit reads as if its polarity were 0.
    set_flag(r, 0x703, 1);
    EXPECT_EQ(r.flags[6], 1u << 3);
    EXPECT_EQ(test_flag(&r, 0x703), 1);
    user_record untouched;
    // Groups 9 and 0 would fall at index 8 and index -1, outside the eight words, so set_flag has
    // to drop them without writing.
    set_flag(untouched, 0x903, 1);
    set_flag(untouched, 0x003, 1);
    for (std::uint32_t w : untouched.flags)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(test_flag(&untouched, 0x903), 0);
}

using derived_test = accounts_fixture;

TEST_F(derived_test, SettingsFollowTheCurrentUser) {
    struct derived_case {
        // Plain ints, wider than the record's one-byte fields; the casts below narrow them, and
        // every value here fits its field.
        int page_length, access_level, privilege;
        char protocol;
        int lines, level_index;
        bool sysop;
        char letter;
    };
    // A page length from 10 to 100 is used as it is, and 9, 101, 0 and 255 all give 21. The level
    // index is the access level held within 0 to 9, so -5 gives 0 and 42 gives 9. The sysop mark
    // follows a privilege of 9 alone, even at level -128. A protocol of 0 becomes 'X', while a
    // lower-case 'y' stays as it is.
    const derived_case cases[] = {
        {9, 0, 0, 0, 21, 0, false, 'X'},      {10, 1, 7, 'Z', 10, 1, false, 'Z'},
        {100, 9, 9, 'K', 100, 9, true, 'K'},  {101, -5, 8, 0, 21, 0, false, 'X'},
        {0, 42, -1, 'y', 21, 9, false, 'y'},  {255, -128, 9, 0, 21, 0, true, 'X'},
        {24, 127, 0, 'X', 24, 9, false, 'X'},
    };
    for (const derived_case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page_length) + ", level " +
                     std::to_string(c.access_level));
        user_record u;
        u.name = "someone";
        u.page_length = static_cast<std::uint8_t>(c.page_length);
        u.access_level = static_cast<std::int8_t>(c.access_level);
        u.privilege = static_cast<std::int8_t>(c.privilege);
        u.protocol = c.protocol;
        n().call.current_user = u;
        // The derived values are worked out in this call, so it has to follow the assignment of
        // the current user.
        refresh_derived_settings(n());
        EXPECT_EQ(n().out.lines_per_page, c.lines);
        EXPECT_EQ(n().call.level_index, c.level_index);
        EXPECT_EQ(n().call.privilege, c.privilege);
        EXPECT_EQ(n().call.sysop, c.sysop);
        EXPECT_EQ(n().call.protocol_letter, c.letter);
        // The record itself keeps what it had.
        EXPECT_EQ(n().call.current_user->access_level, c.access_level);
        // The limits apply to the node's settings alone. A level of 42 stays 42 in the record
        // beside a level index of 9, so a later save would not write the limited value.
        EXPECT_EQ(n().call.current_user->page_length, c.page_length);
    }
}

}  // namespace
}  // namespace kestle::testing
