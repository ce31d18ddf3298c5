// Folders: a caller's mailbox and mail folders. Each is a data file of letters between
// separators and an index of 36-byte records, with the handle that keeps the deletion marks
// while it is open and the purge that takes the marked letters out when it is closed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_files.h"
#include "messages/headers.h"
#include "system/platform/files.h"

namespace kestle::messages {

struct context;

inline constexpr std::size_t folder_record_size = 36;
inline constexpr std::string_view folder_separator{"\1\1\1\1", 4};
// Letters that arrive while a folder is open (from another node, or from this caller) can be
// marked too, this many of them.
inline constexpr std::int32_t spare_marks = 50;

// One record of the index: where a letter's text begins in the data file (just after a
// separator) and how long it is, without the separator that follows it.
struct folder_record {
    std::int32_t start = 0;
    std::int32_t length = 0;
    std::array<char, 28> reserved{};  // zero when written; kept as it is when a record moves
    bool operator==(const folder_record&) const = default;
};

// The 36 bytes of a record, little-endian, and back (bytes holds at least 36).
std::string encode_record(const folder_record& r);
folder_record decode_record(std::string_view bytes);

// A letter's text as the data file keeps it. Readers end a letter at a line that begins with
// byte 1, so a line of the text that begins with it (four of them would pass for the separator)
// gets one space put before it; and a text that does not end with a line feed gets one, so that
// the separator after it begins a line. Nothing else changes.
std::string folder_text(std::string_view text);

// The note that makes the two files change together when a purge puts its new pair in place:
// how long the new data file and the new index are. Written beside the index before either is
// renamed, removed once both are; an open that finds it finishes the switch. Its own layout,
// little-endian: "KFSW", the two lengths (8 bytes each), a checksum (4), "KEND".
struct folder_switch {
    std::int64_t data_size = 0;
    std::int64_t index_size = 0;
    bool operator==(const folder_switch&) const = default;
};
std::string encode_switch(const folder_switch& s);
// The note, or none when the bytes are not a whole one.
std::optional<folder_switch> decode_switch(std::string_view bytes);

// What tells one index file from another put under its name later.
struct file_identity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    bool operator==(const file_identity&) const = default;
};

// One open folder, owned by whoever opened it.
struct folder {
    std::string folder_name;               // empty when opened by path
    std::string owner;                     // empty when opened by path
    platform::file index_file, data_file;  // open only while an operation runs
    std::string data_path, index_path;
    std::int32_t current = 0;  // the letter shown last
    std::int32_t count = 0;    // letters when counted last
    std::int32_t capacity = 0;
    std::int32_t deleted = 0;
    std::vector<bool> marks;  // 1 .. capacity; set: marked deleted
    // The index as count_messages found it: a purge since then has numbered the letters anew,
    // and marks made on the old numbers must not be applied to the new ones.
    file_identity counted;
    std::unique_ptr<core::shared_lock> lock;  // held while open for update
};

// The letter shown last, for quoting, forwarding and saving it.
struct folder_state {
    text_ref last_shown;
};

// The files of a folder beside its index: the new pair a purge writes, and its switch note.
std::string aside_path(const std::string& path);
std::string switch_path(const folder& f);

// owner empty: the name is a path prefix ("%s.i", "%s.f"); else the files are in the owner's
// directory under the user directory, names cut to 8 characters. The letters counted.
std::int32_t open_folder(context& n, std::string_view owner, std::string_view name, folder& f);
// The number of letters now (index size / 36, 0 when there is none).
std::int32_t count_messages(context& n, folder& f);

struct folder_probe {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
};
// The data file's size and modification time, both 0 when it does not exist.
folder_probe folder_size_probe(const folder& f);

// Both files open to read, as one pair (never the index of one purge with the data of another).
// 0, or -1 ("share.mail" in the errors log).
int open_for_reading(context& n, folder& f);
// Both files open to read and write, made when missing, under the folder's lock (taken on the
// index). 0, or -1 ("solo.mail").
int open_for_update(context& n, folder& f);
// Closes the files and lets the lock go.
void close_files(folder& f);

// Receives the text of a letter instead of the paged display.
using message_sink = std::function<void(std::string_view text)>;
// Shows letter number (to the caller through the paged display with its filter, or to the
// sink), and makes it the current and last-shown letter.
void show_message(context& n, folder& f, std::int32_t number, const message_sink& sink = {});
// action 0 clears, 1 sets, 2 flips the marks of first .. last (last lowered to capacity). The
// number after the last one handled.
std::int32_t mark_range(folder& f, int action, std::int32_t first, std::int32_t last);
// how 0: the text of a region or the editor's buffer unchanged; how 1: the header set and the
// body as a message. 0, or -1 (logged). A letter that cannot be stored whole is not stored.
int append_message(context& n, folder& f, const text_ref& text, int how);
// Takes the marked letters out and releases the handle. 0; -1 when marked letters could not be
// taken out (they are all still there).
int close_folder(context& n, folder& f);
// Whether another node purged the folder since it was counted: its letters have new numbers.
bool renumbered(const folder& f);

// The record of letter number, or none ("mail.seek", "mail.read").
std::optional<folder_record> read_record(context& n, const platform::file& index,
                                         std::int32_t number);
// Copies count bytes from one data file to another. 0; -1 for nothing to copy or a full disk
// ("copy"), -2 for a failed read.
int copy_bytes(context& n, platform::file& to, std::int64_t to_offset, const platform::file& from,
               std::int64_t from_offset, std::int64_t count);
// Writes the record as number and the separator after its text. 0, or -1 ("mail.df1",
// "mail.df2", "mail.fs1").
int write_record(context& n, platform::file& index, platform::file& data, const folder_record& r,
                 std::int32_t number);

}  // namespace kestle::messages
