// The user record's layout on disk and the field table of the account editors.
#include "users/user_record.h"

#include <cstring>

namespace kestle::users {
namespace {

// Where a field lies: its offset and size in the record's bytes.
struct field_location {
    // Counted from the first byte of the record, not from the field before.
    std::size_t offset;
    // For a text field this counts the closing zero put_text leaves, so a size of 12 holds 11
    // characters.
    std::size_t size;
};

// Offsets and sizes in the 1024-byte record.
struct layout {
    // These numbers are the file format: moving one makes existing records read wrongly. The
    // ranges do not overlap, but they leave gaps, such as bytes 283 to 285 between age and
    // page_length, that no field here names. encode_record carries those over from the image.
    static constexpr field_location name{0, 12}, password{12, 12}, identity{24, 24},
        first_name{48, 24}, phone{72, 22}, shell{94, 40}, editor{134, 10}, console_editor{144, 10},
        comment{154, 66}, fake_level{220, 8}, terminal{228, 10}, account{258, 4}, groups{268, 12},
        access_level{280, 1}, privilege{281, 1}, age{282, 1}, page_length{286, 1}, protocol{288, 1},
        calls_today{289, 1}, total_calls{290, 2}, posted{292, 2}, last_mail{294, 2},
        minutes_today{296, 2}, kb_uploaded{298, 2}, kb_downloaded{300, 2}, vote_index{306, 2},
        recno{312, 2}, last_message{318, 4}, first_login{322, 4}, last_login{326, 4},
        last_newscan{330, 4}, created_a{334, 4}, created_b{338, 4}, flags{342, 32};
    // The password hash: zero-terminated, in the unused bytes after the flag words.
    static constexpr field_location hash{374, 128};
};

using bytes = std::array<std::uint8_t, record_size>;

// Writes a text into its fixed field, cut to size - 1 bytes. A 30-character phone number in the
// 22-byte field keeps its first 21, and the zero at the end stays.
void put_text(bytes& b, field_location at, const std::string& s) {
    // Clearing the whole field first removes the tail of a longer old text and supplies the
    // terminator, which the copy below never writes.
    std::memset(b.data() + at.offset, 0, at.size);
    std::memcpy(b.data() + at.offset, s.data(), std::min(s.size(), at.size - 1));
}

// Stops at the first zero or at the end of the field, whichever comes first, so a field on disk
// with no zero in it does not run on into its neighbour.
std::string get_text(std::span<const std::uint8_t, record_size> b, field_location at) {
    const char* p = reinterpret_cast<const char*>(b.data() + at.offset);
    return std::string(p, strnlen(p, at.size));
}

// Stores the low byte first whatever the byte order of the machine, and drops the bits that do not
// fit. A total_calls of 1000 (0x03E8) puts E8 at offset 290 and 03 at 291. The size must be at
// most 4, since a shift of 32 or more is undefined for this type.
void put_number(bytes& b, field_location at, std::uint32_t v) {
    for (std::size_t i = 0; i < at.size; ++i)
        b[at.offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_number(std::span<const std::uint8_t, record_size> b, field_location at) {
    std::uint32_t v = 0;
    // The cast comes before the shift because a bare byte would be promoted to signed int, and a
    // top byte of 0x80 or more would then be shifted into the sign bit.
    for (std::size_t i = 0; i < at.size; ++i)
        v |= static_cast<std::uint32_t>(b[at.offset + i]) << (8 * i);
    return v;
}

}  // namespace

// The ids run from -1 to -28 and are what find_field matches, so a row's position carries no
// meaning there. In the string rows the last number stays below the field's size in the layout (10
// for the 12-byte name, 64 for the 66-byte comment), so a text of that length is stored uncut. A
// row left out without lowering the 28 would become a zero-filled entry with id 0.
const field_entry field_table[28] = {
    {-1, "Username", field_type::string, 1, 10},
    {-2, "Transfer protocol", field_type::character, 0, 0},
    {-3, "Group membership", field_type::string, 0, 11},
    {-4, "Account (not used)", field_type::long_word, 0, 0},
    {-5, "Password", field_type::string, 0, 11},
    {-6, "Full Identity", field_type::string, 0, 22},
    {-7, "Phone number", field_type::string, 0, 21},
    {-8, "Kestle system shell", field_type::string, 0, 39},
    {-9, "External editor", field_type::string, 0, 8},
    {-10, "Console editor", field_type::string, 0, 8},
    {-11, "Page length", field_type::signed_byte, 0, 0},
    {-12, "Privilege level", field_type::signed_byte, 0, 0},
    {-13, "Access level", field_type::signed_byte, 0, 0},
    {-14, "Total calls to date", field_type::unsigned_word, 0, 0},
    {-15, "Date of last login", field_type::time, 0, 0},
    {-16, "Comment text", field_type::string, 0, 64},
    {-17, "Messages posted", field_type::unsigned_word, 0, 0},
    {-18, "Last message counter", field_type::long_word, 0, 0},
    {-19, "Voting index", field_type::unsigned_word, 0, 0},
    {-20, "Kilobytes Uploaded", field_type::unsigned_word, 0, 0},
    {-21, "Kilobytes Downloaded", field_type::unsigned_word, 0, 0},
    {-22, "Last mail counter", field_type::unsigned_word, 0, 0},
    {-23, "First/Real name", field_type::string, 0, 22},
    {-24, "Fake level string", field_type::string, 0, 6},
    {-25, "Terminal emulation", field_type::string, 0, 8},
    {-26, "Date of last NEW scan", field_type::time, 0, 0},
    {-27, "Date of first login", field_type::time, 0, 0},
    {-28, "Minutes on today", field_type::unsigned_word, 0, 0},
};

// Linear search by id. The result points into the constant table, so it stays valid and is not to
// be freed; an id outside the table gives nullptr.
const field_entry* find_field(int id) {
    for (const auto& f : field_table)
        if (f.id == id) return &f;
    return nullptr;
}

// Builds the bytes for the disk by laying the fields over a copy of the image. The record itself
// is not changed, so r.image still holds the old field bytes afterwards; the members are what
// count for anything the layout names, except the hash.
std::array<std::uint8_t, record_size> encode_record(const user_record& r) {
    // Starting from the image rather than from zeros preserves the gaps, the password hash and the
    // bytes past it, none of which is written below.
    bytes b = r.image;
    put_text(b, layout::name, r.name);
    put_text(b, layout::password, r.password);
    put_text(b, layout::identity, r.identity);
    put_text(b, layout::first_name, r.first_name);
    put_text(b, layout::phone, r.phone);
    put_text(b, layout::shell, r.shell);
    put_text(b, layout::editor, r.editor);
    put_text(b, layout::console_editor, r.console_editor);
    put_text(b, layout::comment, r.comment);
    put_text(b, layout::fake_level, r.fake_level);
    put_text(b, layout::terminal, r.terminal);
    put_number(b, layout::account, static_cast<std::uint32_t>(r.account));
    put_text(b, layout::groups, r.groups);
    // Signed values go through the unsigned type of their own width: -1 becomes 255 in the one
    // byte, and decode_record turns it back into -1.
    put_number(b, layout::access_level, static_cast<std::uint8_t>(r.access_level));
    put_number(b, layout::privilege, static_cast<std::uint8_t>(r.privilege));
    put_number(b, layout::age, r.age);
    put_number(b, layout::page_length, r.page_length);
    put_number(b, layout::protocol, static_cast<std::uint8_t>(r.protocol));
    put_number(b, layout::calls_today, r.calls_today);
    put_number(b, layout::total_calls, r.total_calls);
    put_number(b, layout::posted, r.posted);
    put_number(b, layout::last_mail, r.last_mail);
    put_number(b, layout::minutes_today, r.minutes_today);
    put_number(b, layout::kb_uploaded, r.kb_uploaded);
    put_number(b, layout::kb_downloaded, r.kb_downloaded);
    put_number(b, layout::vote_index, r.vote_index);
    put_number(b, layout::recno, static_cast<std::uint16_t>(r.recno));
    put_number(b, layout::last_message, static_cast<std::uint32_t>(r.last_message));
    put_number(b, layout::first_login, static_cast<std::uint32_t>(r.first_login));
    put_number(b, layout::last_login, static_cast<std::uint32_t>(r.last_login));
    put_number(b, layout::last_newscan, static_cast<std::uint32_t>(r.last_newscan));
    put_number(b, layout::created_a, static_cast<std::uint32_t>(r.created_a));
    put_number(b, layout::created_b, static_cast<std::uint32_t>(r.created_b));
    // Eight words of four bytes each: word 0 at offset 342, word 7 at 370, ending at 373, just
    // before the hash at 374.
    for (std::size_t g = 0; g < 8; ++g)
        put_number(b, {layout::flags.offset + 4 * g, 4}, r.flags[g]);
    return b;
}

// The inverse of encode_record. No value is checked here: numbers are taken as they stand and
// texts end at their first zero.
user_record decode_record(std::span<const std::uint8_t, record_size> b) {
    user_record r;
    // Keeps the whole record, including bytes with no member of their own, so that decoding,
    // changing one field and encoding again leaves the rest of those bytes as they were.
    std::copy(b.begin(), b.end(), r.image.begin());
    r.name = get_text(b, layout::name);
    r.password = get_text(b, layout::password);
    r.identity = get_text(b, layout::identity);
    r.first_name = get_text(b, layout::first_name);
    r.phone = get_text(b, layout::phone);
    r.shell = get_text(b, layout::shell);
    r.editor = get_text(b, layout::editor);
    r.console_editor = get_text(b, layout::console_editor);
    r.comment = get_text(b, layout::comment);
    r.fake_level = get_text(b, layout::fake_level);
    r.terminal = get_text(b, layout::terminal);
    r.account = static_cast<std::int32_t>(get_number(b, layout::account));
    r.groups = get_text(b, layout::groups);
    // get_number never extends a sign, so the narrowing cast restores it: a stored 0xFF arrives as
    // 255 and becomes -1. Without the cast to the signed type, negative levels would read as large
    // positive ones.
    r.access_level = static_cast<std::int8_t>(get_number(b, layout::access_level));
    r.privilege = static_cast<std::int8_t>(get_number(b, layout::privilege));
    r.age = static_cast<std::uint8_t>(get_number(b, layout::age));
    r.page_length = static_cast<std::uint8_t>(get_number(b, layout::page_length));
    r.protocol = static_cast<char>(get_number(b, layout::protocol));
    r.calls_today = static_cast<std::uint8_t>(get_number(b, layout::calls_today));
    r.total_calls = static_cast<std::uint16_t>(get_number(b, layout::total_calls));
    r.posted = static_cast<std::uint16_t>(get_number(b, layout::posted));
    r.last_mail = static_cast<std::uint16_t>(get_number(b, layout::last_mail));
    r.minutes_today = static_cast<std::uint16_t>(get_number(b, layout::minutes_today));
    r.kb_uploaded = static_cast<std::uint16_t>(get_number(b, layout::kb_uploaded));
    r.kb_downloaded = static_cast<std::uint16_t>(get_number(b, layout::kb_downloaded));
    r.vote_index = static_cast<std::uint16_t>(get_number(b, layout::vote_index));
    r.recno = static_cast<std::int16_t>(get_number(b, layout::recno));
    r.last_message = static_cast<std::int32_t>(get_number(b, layout::last_message));
    r.first_login = static_cast<std::int32_t>(get_number(b, layout::first_login));
    r.last_login = static_cast<std::int32_t>(get_number(b, layout::last_login));
    r.last_newscan = static_cast<std::int32_t>(get_number(b, layout::last_newscan));
    r.created_a = static_cast<std::int32_t>(get_number(b, layout::created_a));
    r.created_b = static_cast<std::int32_t>(get_number(b, layout::created_b));
    for (std::size_t g = 0; g < 8; ++g)
        r.flags[g] = get_number(b, {layout::flags.offset + 4 * g, 4});
    return r;
}

// Read straight from the image, because decode_record fills no separate member with it. An
// all-zero field gives an empty string.
std::string password_hash(const user_record& r) {
    return get_text(std::span<const std::uint8_t, record_size>(r.image), layout::hash);
}

// Changes only the image in memory; the new hash reaches the disk bytes through the image copy in
// encode_record. At most 127 bytes are kept, and a shorter hash leaves nothing of the old one
// behind.
void set_password_hash(user_record& r, std::string_view hash) {
    put_text(r.image, layout::hash, std::string(hash));
}

}  // namespace kestle::users
