// The account of one user: its fields, its flags with their polarity, the labels the account
// editors show, and the 1024-byte layout it has in the password file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestle::users {

inline constexpr std::size_t record_size = 1024;

struct user_record {
    std::string name;      // lower case, at most 10 characters; empty in a deleted account
    std::string password;  // empty: no password asked; a first "*" bars the account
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

    // The record as it lies on disk. The bytes no field covers are carried unchanged from the
    // record this one was made from; the password hash lives in some of them.
    std::array<std::uint8_t, record_size> image{};
};

// A flag is group * 256 + bit; it is true when its stored bit differs from its polarity.
namespace flag {
inline constexpr int uf_disabled = 0x100;
inline constexpr int uf_permanent = 0x101;
inline constexpr int uf_monitor = 0x102;
inline constexpr int uf_inform_events = 0x103;
inline constexpr int uf_change_password = 0x104;
inline constexpr int uf_no_traces = 0x105;
inline constexpr int uf_line_noise = 0x106;
inline constexpr int uf_local_only = 0x107;
inline constexpr int uf_time_limits = 0x108;
inline constexpr int uf_shell = 0x109;
inline constexpr int uf_splash = 0x10A;
inline constexpr int uf_primetime = 0x10B;
inline constexpr int uf_post_local = 0x200;
inline constexpr int uf_post_usenet = 0x201;
inline constexpr int uf_post_moderated = 0x202;
inline constexpr int uf_mail_local = 0x203;
inline constexpr int uf_mail_network = 0x204;
inline constexpr int uf_receive_netmail = 0x205;
inline constexpr int uf_anonymous = 0x206;
inline constexpr int uf_signature = 0x207;
inline constexpr int uf_files = 0x300;
inline constexpr int uf_upload = 0x301;
inline constexpr int uf_download = 0x302;
inline constexpr int uf_ratios = 0x303;
inline constexpr int uf_transfer_hours = 0x304;
inline constexpr int uf_file_manager = 0x305;
inline constexpr int uf_batch = 0x306;
inline constexpr int uf_chat = 0x400;
inline constexpr int uf_cookies = 0x401;
inline constexpr int uf_feedback = 0x402;
inline constexpr int uf_plan = 0x403;
inline constexpr int uf_user_dir = 0x404;
inline constexpr int uf_journal = 0x405;
inline constexpr int uf_join_kill = 0x406;
inline constexpr int uf_poof = 0x407;
inline constexpr int uf_no_pager = 0x500;
inline constexpr int uf_lowercase = 0x501;
inline constexpr int uf_wolverine = 0x502;
inline constexpr int uf_wordwrap = 0x503;
inline constexpr int uf_expert = 0x504;
inline constexpr int uf_header_comments = 0x505;
inline constexpr int uf_hotkeys = 0x506;
inline constexpr int uf_subject_list = 0x507;
inline constexpr int uf_prompt_cc = 0x508;
inline constexpr int uf_save_outbox = 0x509;
// Short names used across the system.
inline constexpr int time_limits = uf_time_limits;
inline constexpr int poof = uf_poof;
inline constexpr int no_pager = uf_no_pager;
}  // namespace flag

struct flag_entry {
    int id;
    int polarity;
    bool hidden;  // neither shown nor changeable in the editors, tested by nothing
    std::string_view label;
};

inline constexpr flag_entry flag_table[] = {
    {0x100, 0, true, "Account is disabled"},
    {0x101, 0, true, "Permanent account"},
    {0x102, 0, true, "Monitor this user (Big Brother)"},
    {0x103, 0, false, "Inform EVENTS of account use"},
    {0x104, 1, false, "User can change password"},
    {0x105, 0, true, "Leave no traces (permanent poof)"},
    {0x106, 0, true, "Generate fake line noise"},
    {0x107, 0, false, "Permit local access only"},
    {0x108, 1, false, "Enforce time limits"},
    {0x109, 0, true, "Access to SHELL"},
    {0x10A, 0, false, "Splash file after login"},
    {0x10B, 1, true, "User may call during primetime"},
    {0x200, 1, false, "Post on local forums"},
    {0x201, 1, false, "Post to Usenet newgroups"},
    {0x202, 1, true, "Post to moderated newsgroups"},
    {0x203, 1, false, "Mail to local users"},
    {0x204, 1, false, "Network mail outside system"},
    {0x205, 1, true, "Receive incoming netmail"},
    {0x206, 1, false, "Can post anonymously"},
    {0x207, 1, true, "Include signature on messages"},
    {0x300, 1, false, "Allow access to FILES section"},
    {0x301, 1, false, "User can upload files"},
    {0x302, 1, false, "User can download files"},
    {0x303, 1, false, "Enforce file transfer ratios"},
    {0x304, 1, true, "Enforce file transfer hours"},
    {0x305, 0, true, "File section manager"},
    {0x306, 1, false, "Allow batch (multifile) transfers"},
    {0x400, 1, false, "Chat/page sysop ok"},
    {0x401, 1, false, "Cookies accepted from user"},
    {0x402, 1, true, "Feedback accepted"},
    {0x403, 1, true, "User can create PLAN file"},
    {0x404, 1, true, "Manipulate files in /user dir"},
    {0x405, 1, false, "Change entries in JOURNAL"},
    {0x406, 1, true, "Use of JOIN or KILL files"},
    {0x407, 1, false, "Permit POOF after first call"},
    {0x500, 0, false, "Disable pager reading messages"},
    {0x501, 0, true, "Uppercase mapped to lowercase"},
    {0x502, 0, true, "Wolverine Logan mode"},
    {0x503, 1, true, "Wordwrap enabled"},
    {0x504, 1, true, "Expert mode"},
    {0x505, 1, true, "Include comments with header"},
    {0x506, 0, true, "Hotkeys enabled"},
    {0x507, 0, true, "Display mail Subject instead of From"},
    {0x508, 0, true, "Prompt for Cc: when sending mail"},
    {0x509, 0, true, "Save copies of outgoing mail in outbox"}};

// The row of a flag, or null for an id no flag has.
inline const flag_entry* find_flag(int id) {
    for (const auto& f : flag_table)
        if (f.id == id) return &f;
    return nullptr;
}

inline int flag_polarity(int id) {
    const flag_entry* f = find_flag(id);
    return f ? f->polarity : 0;
}

// The stored bit of a flag: groups 1 to 8 are the record's flag words; any other group, or no
// record, reads as clear.
inline bool stored_flag_bit(const user_record* r, int id) {
    int group = id >> 8, bit = id & 0xFF;
    return r && group >= 1 && group <= 8 && bit < 32 && ((r->flags[group - 1] >> bit) & 1u);
}

inline int test_flag(const user_record* r, int id) {
    return static_cast<int>(stored_flag_bit(r, id)) ^ flag_polarity(id);
}

// Changes the stored bit so that the flag reads as wanted (0 or 1).
inline void set_flag(user_record& r, int id, int wanted) {
    int group = id >> 8, bit = id & 0xFF;
    if (group < 1 || group > 8 || bit >= 32) return;
    std::uint32_t mask = 1u << bit;
    int polarity = flag_polarity(id);
    if (wanted == polarity)
        r.flags[group - 1] &= ~mask;
    else if ((wanted ^ polarity) == 1)
        r.flags[group - 1] |= mask;
}

inline std::string_view flag_label(int id) {
    const flag_entry* f = find_flag(id);
    return f ? f->label : std::string_view();
}

// The level index: the access level held to 0..9.
inline int level_index_of(const user_record& r) {
    return r.access_level < 0 ? 0 : r.access_level > 9 ? 9 : r.access_level;
}

// The field table of the account editors.
enum class field_type {
    string = 0,
    signed_byte = 1,
    signed_word = 2,
    unsigned_word = 3,
    long_word = 5,
    character = 6,
    time = 11
};

struct field_entry {
    int id;  // negative
    std::string_view label;
    field_type type;
    int attribute;  // 1: shown, never changed
    int max_length;
};

extern const field_entry field_table[28];
const field_entry* find_field(int id);

// The 1024 bytes on disk, little-endian, strings zero-terminated within their fields.
std::array<std::uint8_t, record_size> encode_record(const user_record& r);
user_record decode_record(std::span<const std::uint8_t, record_size> bytes);

// The salted hash of the password (yescrypt), kept in bytes no field covers.
std::string password_hash(const user_record& r);
void set_password_hash(user_record& r, std::string_view hash);

}  // namespace kestle::users
