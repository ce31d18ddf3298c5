// Folder storage: the data file and the index byte for byte, the handle and its marks,
// appending, showing, and the purge.
//
// The purge never moves a letter inside the files. It writes the letters it keeps into a new
// pair beside the old one ("name.f.new", "name.i.new"), fsyncs them, and switches the pair in:
// under the folder's lock it writes the switch note ("name.i.switch", the two new lengths),
// renames the new data file and then the new index over the old ones, fsyncs the directory and
// removes the note. Whoever opens the folder while a note is there finishes the switch first (the
// renames are the same whoever makes them), so after a crash at any point the folder is the old
// pair (no note yet: the new files are only leftovers, written over by the next purge) or the
// new one (the note was there: its renames are completed). A reader that takes no lock opens the
// index, then the data file, and then looks: no note, and both names still are the files it has
// open. A data file renamed before it opened it and an index renamed after it checked would mean
// the note was there while it looked, so the two it holds always belong together.
//
// Appends and the purge's last step take the four-byte lock of the index. The lock sits on a
// file, so a writer that waited while a purge renamed a new index into place finds the name no
// longer its file and opens it again. The new index is locked by its purge from the moment it is
// made (a second purge of the same folder meanwhile gives up), so after the switch the next
// writer waits until the purge has finished. The purge reads the old files without the lock;
// letters appended after it read the index are copied under the lock in the last step, so none
// is lost.
#include "messages/folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/format.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "system/platform/directory.h"
#include "system/platform/file_lock.h"

namespace kestle::messages {
namespace {

constexpr std::size_t piece_size = 8192;
constexpr std::size_t piece_buffer = 8196;
constexpr std::string_view switch_head = "KFSW";
constexpr std::string_view switch_tail = "KEND";
constexpr std::size_t switch_size = 4 + 8 + 8 + 4 + 4;
// A name that changes under a writer this often is not settling: the open gives up.
constexpr int settle_rounds = 100;

void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get(std::string_view b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// FNV-1a: enough to tell a whole note from a damaged one.
std::uint32_t checksum(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : bytes)
        h = (h ^ c) * 16777619u;
    return h;
}

file_identity identity_of(const platform::result<platform::file_status>& s) {
    if (!s) return {};
    return file_identity{true, s->device, s->inode};
}

// The open file is still the one its name leads to.
bool still_named(const platform::file& f, const std::string& path) {
    file_identity held = identity_of(platform::status_of(f));
    return held.exists && held == identity_of(platform::status_of(path));
}

// Finishes a switch whose note was left (by a purge that died or could not end it). Called
// under the folder's lock. False when it could not be finished: the note stays for the next try.
bool complete_switch(context& n, folder& f) {
    const std::string note = switch_path(f);
    platform::result<std::string> bytes = platform::read_file(note);
    if (!bytes) return bytes.error().error == ENOENT;
    const std::string directory = platform::parent_directory(f.index_path);
    // A note that is not whole was never switched on: the renames come only after it is.
    if (std::optional<folder_switch> s = decode_switch(*bytes)) {
        const struct {
            const std::string& target;
            std::int64_t size;
        } moves[] = {{f.data_path, s->data_size}, {f.index_path, s->index_size}};
        for (const auto& m : moves) {
            const std::string from = aside_path(m.target);
            platform::result<platform::file_status> st = platform::status_of(from);
            if (!st) continue;  // renamed already
            if (st->size != m.size) {
                // Not the file the note was written for: the pair cannot be trusted to be
                // the new one, and whatever was renamed already stays.
                core::log_error(n, "rename", from, EINVAL);
                break;
            }
            if (platform::status r = platform::rename_file(from, m.target); !r) {
                core::log_failure(n, "rename", r.error());
                return false;
            }
        }
        if (platform::status d = platform::sync_directory(directory); !d) {
            core::log_failure(n, "rename", d.error());
            return false;
        }
    }
    if (platform::status r = platform::remove_file(note); !r && r.error().error != ENOENT) {
        core::log_failure(n, "rename", r.error());
        return false;
    }
    (void)platform::sync_directory(directory);  // a note that comes back is finished again
    return true;
}

// Opens the index for update under the folder's lock: the index that is under its name, with no
// switch left unfinished.
platform::status lock_folder(context& n, folder& f, bool create) {
    for (int round = 0; round < settle_rounds; ++round) {
        platform::result<platform::file> i = core::open_shared(
            n, f.index_path, create ? platform::open_mode::create : platform::open_mode::update);
        if (!i) return i.error();
        auto lock = std::make_unique<core::shared_lock>(n, *i);
        // A purge put a new index in place while we waited: that one is the folder now.
        if (!still_named(*i, f.index_path)) continue;
        if (platform::exists(switch_path(f))) {
            complete_switch(n, f);
            continue;
        }
        f.index_file = std::move(*i);
        f.lock = std::move(lock);
        return {};
    }
    return platform::failure{"lock", f.index_path, EAGAIN};
}

// Whether the data file holds, between from and to, a separator that begins a line and is not
// the last four bytes: the end of one letter with another after it.
platform::result<bool> holds_letters_after(const platform::file& data, std::int64_t from,
                                           std::int64_t to) {
    constexpr std::string_view ended_letter{"\n\1\1\1\1", 5};
    constexpr std::size_t piece = 65536;
    std::string bytes;
    for (std::int64_t at = from; at < to;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - at, piece));
        const std::size_t kept = bytes.size();
        bytes.resize(kept + want);
        if (platform::status s = data.read_exact_at(at, bytes.data() + kept, want); !s)
            return s.error();
        at += static_cast<std::int64_t>(want);
        for (std::size_t p = bytes.find(ended_letter); p != std::string::npos;
             p = bytes.find(ended_letter, p + 1))
            if (p + ended_letter.size() < bytes.size() || at < to) return true;
        // The last few bytes are kept: a separator can lie across two pieces.
        if (bytes.size() > ended_letter.size()) bytes.erase(0, bytes.size() - ended_letter.size());
    }
    return false;
}

// Under the lock: what a writer that died in the middle of an append left (a piece of a record,
// a letter without its record) is cut off, so that the files end where the index says.
platform::status settle_tail(folder& f) {
    platform::result<std::int64_t> isz = f.index_file.size();
    if (!isz) return isz.error();
    const std::int64_t whole = *isz - *isz % static_cast<std::int64_t>(folder_record_size);
    if (whole != *isz)
        if (platform::status s = f.index_file.truncate(whole); !s) return s;
    std::int64_t end = 0;
    if (whole > 0) {
        std::string bytes(folder_record_size, '\0');
        platform::status s = f.index_file.read_exact_at(
            whole - static_cast<std::int64_t>(folder_record_size), bytes.data(), bytes.size());
        if (!s) return s;
        folder_record r = decode_record(bytes);
        if (r.start < 4 || r.length < 0) return {};  // damaged: nothing here decides the end
        end = static_cast<std::int64_t>(r.start) + r.length + 4;
    }
    platform::result<std::int64_t> dsz = f.data_file.size();
    if (!dsz) return dsz.error();
    if (*dsz <= end) return {};
    // A dead append leaves at most one letter past the index's end. More than one there means the
    // index lost records (cut short, damaged, copied in part): those letters are still in the
    // data file, and they stay; the next letter goes after them.
    platform::result<bool> more = holds_letters_after(f.data_file, end, *dsz);
    if (!more) return more.error();
    if (*more) return {};
    return f.data_file.truncate(end);
}

// Brings an unfinished switch to its end before the folder is looked at.
void settle_switch(context& n, folder& f) {
    if (!platform::exists(switch_path(f))) return;
    if (lock_folder(n, f, true)) close_files(f);
}

std::string folder_file(context& n, const folder& f, const char* suffix) {
    if (f.owner.empty()) return f.folder_name + suffix;
    return core::format_text(1024, "%s/%.8s/%.8s%s", n.cfg.user.c_str(), f.owner.c_str(),
                             f.folder_name.c_str(), suffix);
}

int append_locked(context& n, folder& f, std::string_view letter) {
    platform::result<std::int64_t> dsz = f.data_file.size();
    if (!dsz) {
        core::log_failure(n, "post.mail.1", dsz.error());
        return -1;
    }
    std::int64_t start = *dsz;
    std::string bytes;
    if (start == 0) {
        bytes = folder_separator;
        start = 4;
    }
    if (start + static_cast<std::int64_t>(letter.size()) + 4 > INT32_MAX) {
        core::log_error(n, "post.mail.2", f.data_path, EFBIG);
        return -1;
    }
    bytes += letter;
    bytes += folder_separator;
    // The text and the separator after it go in at once; a write the disk cuts short is taken
    // back out by the file layer.
    if (platform::status s = f.data_file.append(bytes); !s) {
        core::log_failure(n, "append", s.error());
        return -1;
    }
    auto take_back = [&] { (void)f.data_file.truncate(*dsz); };
    if (platform::status s = f.data_file.sync(); !s) {
        take_back();
        core::log_failure(n, "post.mail.2", s.error());
        return -1;
    }
    platform::result<std::int64_t> isz = f.index_file.size();
    if (!isz) {
        take_back();
        core::log_failure(n, "post.mail.3", isz.error());
        return -1;
    }
    folder_record r;
    r.start = static_cast<std::int32_t>(start);
    r.length = static_cast<std::int32_t>(letter.size());
    platform::status s = f.index_file.write_at(*isz, encode_record(r));
    if (s) s = f.index_file.sync();
    if (!s) {
        (void)f.index_file.truncate(*isz);
        take_back();
        core::log_failure(n, "post.mail.3", s.error());
        return -1;
    }
    // Files made by this append: their names last too.
    if (*dsz == 0 && *isz == 0)
        (void)platform::sync_directory(platform::parent_directory(f.index_path));
    return 0;
}

// Copies letters first .. last of the old index (held in records) into the new pair, from the
// write offset on, as new numbers from next on. False (logged) on a failure.
bool copy_letters(context& n, platform::file& to_data, platform::file& to_index,
                  const platform::file& from_data, std::string_view records, std::int32_t first,
                  std::int32_t last, const std::vector<bool>& marks, std::int32_t marked_upto,
                  std::int64_t& offset, std::int32_t& next) {
    for (std::int32_t i = first; i <= last; ++i) {
        if (i <= marked_upto && marks[static_cast<std::size_t>(i)]) continue;
        folder_record r = decode_record(records.substr(
            static_cast<std::size_t>(i - 1) * folder_record_size, folder_record_size));
        if (r.start < 4 || r.length < 0 || offset + r.length + 4 > INT32_MAX) {
            core::log_error(n, "mail.read", from_data.path(), EINVAL);
            return false;
        }
        // An empty letter (only a damaged folder has one) keeps its record; there is nothing to
        // copy.
        if (r.length > 0 && copy_bytes(n, to_data, offset, from_data, r.start, r.length) != 0)
            return false;
        r.start = static_cast<std::int32_t>(offset);
        if (write_record(n, to_index, to_data, r, next) != 0) return false;
        offset += static_cast<std::int64_t>(r.length) + 4;
        ++next;
    }
    return true;
}

// The records of the index from letter first on, up to its end.
bool read_records(context& n, const platform::file& index, std::int32_t first, std::int32_t last,
                  std::string& records) {
    if (last < first) return true;
    const std::size_t at = static_cast<std::size_t>(first - 1) * folder_record_size;
    records.resize(static_cast<std::size_t>(last) * folder_record_size);
    platform::status s = index.read_exact_at(static_cast<std::int64_t>(at), records.data() + at,
                                             records.size() - at);
    if (!s) {
        core::log_error(n, "mail.read", index.path(), s.error().error ? s.error().error : EIO);
        return false;
    }
    return true;
}

// The purge. The number of letters the new folder holds, or -1 when the old one stays.
int purge(context& n, folder& f, std::int32_t marked_upto) {
    // Step one, under the lock: the folder as it is, and the right to write its new pair.
    if (open_for_update(n, f) != 0) return -1;
    const file_identity index_read = identity_of(platform::status_of(f.index_file));
    if (!(index_read == f.counted)) {
        // Purged by another node since it was counted: the marks are for numbers that have
        // moved.
        core::log_error(n, "solo.mail", f.index_path, ESTALE);
        close_files(f);
        return -1;
    }
    const std::string data_aside = aside_path(f.data_path);
    const std::string index_aside = aside_path(f.index_path);
    platform::result<platform::file> ad =
        platform::file::open(data_aside, platform::open_mode::create);
    if (!ad) {
        core::log_failure(n, "solo.mail", ad.error());
        close_files(f);
        return -1;
    }
    platform::result<platform::file> ai =
        platform::file::open(index_aside, platform::open_mode::create);
    if (!ai) {
        core::log_failure(n, "solo.mail", ai.error());
        close_files(f);
        return -1;
    }
    if (platform::lock_region(ai->descriptor(), 0).outcome != platform::lock_outcome::locked) {
        core::log_error(n, "solo.mail", index_aside, EBUSY);  // another purge of it is under way
        close_files(f);
        return -1;
    }
    auto give_up = [&] {
        close_files(f);
        ad = platform::file();
        ai = platform::file();
        (void)platform::remove_file(data_aside);
        (void)platform::remove_file(index_aside);
        return -1;
    };
    if (platform::status s = ad->truncate(0); !s) {
        core::log_failure(n, "solo.mail", s.error());
        return give_up();
    }
    if (platform::status s = ai->truncate(0); !s) {
        core::log_failure(n, "solo.mail", s.error());
        return give_up();
    }
    platform::result<std::int64_t> isz = f.index_file.size();
    if (!isz) {
        core::log_failure(n, "mail.read", isz.error());
        return give_up();
    }
    const auto read_count =
        static_cast<std::int32_t>(*isz / static_cast<std::int64_t>(folder_record_size));
    if (read_count < marked_upto) {
        core::log_error(n, "mail.read", f.index_path, EIO);  // letters it counted are gone
        return give_up();
    }
    std::string records;
    if (!read_records(n, f.index_file, 1, read_count, records)) return give_up();
    // The letters are copied without the lock, from the old data file held open.
    platform::file old_data = std::move(f.data_file);
    close_files(f);

    if (platform::status s = ad->write_at(0, folder_separator); !s) {
        core::log_failure(n, "copy", s.error());
        return give_up();
    }
    std::int64_t offset = 4;
    std::int32_t next = 1;
    if (!copy_letters(n, *ad, *ai, old_data, records, 1, read_count, f.marks, marked_upto, offset,
                      next))
        return give_up();

    // The last step, under the lock: what arrived meanwhile, then the switch.
    if (platform::status s = lock_folder(n, f, false); !s) {
        core::log_error(n, "solo.mail", f.index_path, s.error().error);
        return give_up();
    }
    if (!(identity_of(platform::status_of(f.index_file)) == index_read) ||
        !still_named(old_data, f.data_path)) {
        core::log_error(n, "solo.mail", f.index_path, ESTALE);
        return give_up();
    }
    isz = f.index_file.size();
    if (!isz) {
        core::log_failure(n, "mail.read", isz.error());
        return give_up();
    }
    const auto now_count =
        static_cast<std::int32_t>(*isz / static_cast<std::int64_t>(folder_record_size));
    if (now_count < read_count) {
        core::log_error(n, "mail.read", f.index_path, EIO);
        return give_up();
    }
    if (!read_records(n, f.index_file, read_count + 1, now_count, records)) return give_up();
    if (!copy_letters(n, *ad, *ai, old_data, records, read_count + 1, now_count, f.marks,
                      marked_upto, offset, next))
        return give_up();

    const std::string directory = platform::parent_directory(f.index_path);
    if (next == 1) {
        // Nothing is kept: both files go, the index first, so that a data file left alone by a
        // crash holds no letter (the next writer cuts it).
        platform::status s = platform::remove_file(f.index_path);
        if (s) {
            (void)platform::remove_file(f.data_path);
            (void)platform::sync_directory(directory);
        } else {
            core::log_failure(n, "delete", s.error());
        }
        old_data = platform::file();
        give_up();
        return s ? 0 : -1;
    }
    if (platform::status s = ad->sync(); !s) {
        core::log_failure(n, "copy.ff1", s.error());
        return give_up();
    }
    if (platform::status s = ai->sync(); !s) {
        core::log_failure(n, "copy.ff2", s.error());
        return give_up();
    }
    folder_switch note;
    note.data_size = offset;
    note.index_size =
        static_cast<std::int64_t>(next - 1) * static_cast<std::int64_t>(folder_record_size);
    if (platform::status s = platform::replace_file(switch_path(f), encode_switch(note)); !s) {
        // Without a note nothing was switched: the old pair stands (a note that reached the disk
        // anyway finds the new files gone and is dropped by the next open).
        core::log_failure(n, "rename", s.error());
        (void)platform::remove_file(switch_path(f));
        return give_up();
    }
    // From here on the folder is the new pair: what this purge cannot finish, the next open does.
    (void)complete_switch(n, f);
    close_files(f);
    ai = platform::file();  // lets go the lock of the index now in place
    return next - 1;
}

}  // namespace

std::string encode_record(const folder_record& r) {
    std::string out;
    out.reserve(folder_record_size);
    put(out, static_cast<std::uint32_t>(r.start), 4);
    put(out, static_cast<std::uint32_t>(r.length), 4);
    out.append(r.reserved.data(), r.reserved.size());
    return out;
}

folder_record decode_record(std::string_view bytes) {
    folder_record r;
    r.start = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(bytes, 0, 4)));
    r.length = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(bytes, 4, 4)));
    std::copy_n(bytes.data() + 8, r.reserved.size(), r.reserved.data());
    return r;
}

std::string folder_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x01' && (i == 0 || text[i - 1] == '\n')) out.push_back(' ');
        out.push_back(text[i]);
    }
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    return out;
}

std::string encode_switch(const folder_switch& s) {
    std::string out(switch_head);
    put(out, static_cast<std::uint64_t>(s.data_size), 8);
    put(out, static_cast<std::uint64_t>(s.index_size), 8);
    put(out, checksum(out), 4);
    out += switch_tail;
    return out;
}

std::optional<folder_switch> decode_switch(std::string_view bytes) {
    if (bytes.size() != switch_size || bytes.substr(0, 4) != switch_head ||
        bytes.substr(switch_size - 4) != switch_tail ||
        get(bytes, 20, 4) != checksum(bytes.substr(0, 20)))
        return std::nullopt;
    folder_switch s;
    s.data_size = static_cast<std::int64_t>(get(bytes, 4, 8));
    s.index_size = static_cast<std::int64_t>(get(bytes, 12, 8));
    if (s.data_size < 4 || s.index_size < 0) return std::nullopt;
    return s;
}

std::string aside_path(const std::string& path) {
    return path + ".new";
}

std::string switch_path(const folder& f) {
    return f.index_path + ".switch";
}

std::int32_t open_folder(context& n, std::string_view owner, std::string_view name, folder& f) {
    close_files(f);
    f.owner = owner;
    f.folder_name = name;
    f.index_path = folder_file(n, f, ".i");
    f.data_path = folder_file(n, f, ".f");
    f.counted = {};
    count_messages(n, f);
    f.current = 0;
    f.deleted = 0;
    f.capacity = f.count + spare_marks;
    f.marks.assign(static_cast<std::size_t>(f.capacity) + 1, false);
    return f.count;
}

std::int32_t count_messages(context& n, folder& f) {
    settle_switch(n, f);
    platform::result<platform::file_status> st = platform::status_of(f.index_path);
    file_identity now = identity_of(st);
    if (f.counted.exists && !(now == f.counted)) {
        // Purged by another node: the numbers the marks were made on are gone.
        std::fill(f.marks.begin(), f.marks.end(), false);
        f.deleted = 0;
    }
    f.counted = now;
    f.count =
        st ? static_cast<std::int32_t>(st->size / static_cast<std::int64_t>(folder_record_size))
           : 0;
    return f.count;
}

folder_probe folder_size_probe(const folder& f) {
    platform::result<platform::file_status> st = platform::status_of(f.data_path);
    if (!st) return {};
    return folder_probe{st->size, st->modified_ns / 1'000'000'000};
}

int open_for_reading(context& n, folder& f) {
    close_files(f);
    for (int round = 0;; ++round) {
        platform::result<platform::file> i =
            platform::file::open(f.index_path, platform::open_mode::read);
        if (!i) {
            core::log_error(n, "share.mail", f.index_path, i.error().error);
            return -1;
        }
        platform::result<platform::file> d =
            platform::file::open(f.data_path, platform::open_mode::read);
        if (!d && (d.error().error != ENOENT || still_named(*i, f.index_path))) {
            core::log_error(n, "share.mail", f.data_path, d.error().error);
            return -1;
        }
        // The order matters: the note first, then the names (see the top of this file).
        const bool switching = platform::exists(switch_path(f));
        if (d && !switching && still_named(*i, f.index_path) && still_named(*d, f.data_path)) {
            f.index_file = std::move(*i);
            f.data_file = std::move(*d);
            return 0;
        }
        if (round >= settle_rounds) {
            core::log_error(n, "share.mail", f.index_path, EAGAIN);
            return -1;
        }
        // A switch takes a moment; one left by a purge that died is finished here.
        if (switching && round >= 2)
            settle_switch(n, f);
        else
            core::wait_hundredths(n, 1);
    }
}

int open_for_update(context& n, folder& f) {
    close_files(f);
    if (platform::status s = lock_folder(n, f, true); !s) {
        core::log_error(n, "solo.mail", f.index_path, s.error().error);
        return -1;
    }
    platform::result<platform::file> d =
        core::open_shared(n, f.data_path, platform::open_mode::create);
    if (!d) {
        core::log_error(n, "solo.mail", f.data_path, d.error().error);
        close_files(f);
        return -1;
    }
    f.data_file = std::move(*d);
    if (platform::status s = settle_tail(f); !s) {
        core::log_failure(n, "solo.mail", s.error());
        close_files(f);
        return -1;
    }
    return 0;
}

void close_files(folder& f) {
    f.lock.reset();  // before the index closes: the lock is let go with its report on failure
    f.index_file = platform::file();
    f.data_file = platform::file();
}

void show_message(context& n, folder& f, std::int32_t number, const message_sink& sink) {
    if (open_for_reading(n, f) != 0) return;
    core::caller_print(n, "\n");
    std::optional<folder_record> r = read_record(n, f.index_file, number);
    text_ref& last = n.msg.folders.last_shown;
    platform::result<std::int64_t> dsz = f.data_file.size();
    if (r && dsz && (r->start < 4 || r->length < 0 || r->start > *dsz)) {
        core::log_error(n, "mail.read", f.index_path, EINVAL);
        r.reset();
    }
    if (!r || !dsz) {
        core::caller_printf(n, "Not available\n");
        // A reference every copy of text refuses: it never reads outside the data file.
        last = text_ref{1, f.data_path, -1, 0};
    } else {
        const std::int64_t length = std::min<std::int64_t>(r->length, *dsz - r->start);
        if (sink) {
            std::string text(static_cast<std::size_t>(length), '\0');
            platform::result<std::size_t> got =
                f.data_file.read_at(r->start, text.data(), text.size());
            if (got) {
                text.resize(*got);
                sink(text);
            } else {
                core::log_failure(n, "read text", got.error());
            }
        } else {
            (void)show_message_stream(n, f.data_file, r->start, f.data_path);
        }
        last = text_ref{1, f.data_path, r->start, static_cast<long>(length)};
    }
    f.current = number;
    close_files(f);
}

std::int32_t mark_range(folder& f, int action, std::int32_t first, std::int32_t last) {
    last = std::min(last, f.capacity);
    std::int32_t i = first;
    for (; i <= last; ++i) {
        if (i < 1) continue;
        const bool was = f.marks[static_cast<std::size_t>(i)];
        const bool now = action == 0 ? false : action == 1 ? true : !was;
        f.marks[static_cast<std::size_t>(i)] = now;
        if (was != now) f.deleted += now ? 1 : -1;
    }
    return i;
}

int append_message(context& n, folder& f, const text_ref& text, int how) {
    if (!f.owner.empty()) {
        std::string directory =
            core::format_text(1024, "%s/%.8s", n.cfg.user.c_str(), f.owner.c_str());
        if (platform::status s = platform::make_directories(directory); !s) {
            core::log_failure(n, "solo.mail", s.error());
            return -1;
        }
    }
    // The text is made before the folder is locked, so that the lock is held only for the write.
    std::string raw;
    if (!(how == 1 ? message_bytes(n, text, raw) : text_bytes(n, text, raw))) return -1;
    const std::string letter = folder_text(raw);
    if (open_for_update(n, f) != 0) return -1;
    int result = append_locked(n, f, letter);
    close_files(f);
    return result;
}

bool renumbered(const folder& f) {
    return f.counted.exists && !(identity_of(platform::status_of(f.index_path)) == f.counted);
}

int close_folder(context& n, folder& f) {
    close_files(f);
    // Only letters that were counted take part: a reader counts again before it closes.
    const std::int32_t upto = std::min(f.count, f.capacity);
    std::vector<std::int32_t> gone;
    for (std::int32_t i = 1; i <= upto; ++i)
        if (f.marks[static_cast<std::size_t>(i)]) gone.push_back(i);
    // What was taken out is told once the folder on disk is the new one.
    const int kept = gone.empty() ? -1 : purge(n, f, upto);
    if (kept >= 0) {
        if (kept == 0) {
            core::caller_printf(n, "\n%ld message%s purged..\n", static_cast<long>(gone.size()),
                                gone.size() > 1 ? "s" : "");
        } else {
            for (std::int32_t i : gone)
                core::caller_printf(n, "[%d gone] ", i);
            core::caller_printf(n, "\n");
        }
    }
    f.folder_name.clear();
    f.owner.clear();
    f.data_path.clear();
    f.index_path.clear();
    f.marks.clear();
    f.count = f.capacity = f.deleted = f.current = 0;
    f.counted = {};
    return !gone.empty() && kept < 0 ? -1 : 0;
}

std::optional<folder_record> read_record(context& n, const platform::file& index,
                                         std::int32_t number) {
    if (number < 1) {
        core::log_error(n, "mail.seek", index.path(), EINVAL);
        return std::nullopt;
    }
    std::string bytes(folder_record_size, '\0');
    platform::status s = index.read_exact_at(
        static_cast<std::int64_t>(number - 1) * static_cast<std::int64_t>(folder_record_size),
        bytes.data(), bytes.size());
    if (!s) {
        core::log_error(n, "mail.read", index.path(), s.error().error ? s.error().error : EIO);
        return std::nullopt;
    }
    return decode_record(bytes);
}

int copy_bytes(context& n, platform::file& to, std::int64_t to_offset, const platform::file& from,
               std::int64_t from_offset, std::int64_t count) {
    if (count <= 0) return -1;
    std::string buffer(piece_buffer, '\0');
    for (std::int64_t k = 0; k < count; k += static_cast<std::int64_t>(piece_size)) {
        const bool whole = count - k >= static_cast<std::int64_t>(piece_size);
        const auto length = whole ? piece_size : static_cast<std::size_t>(count - k);
        platform::status r = from.read_exact_at(from_offset + k, buffer.data(), length);
        if (!r) {
            core::log_error(n, whole ? "copy.fr1" : "copy.fr2", from.path(),
                            r.error().error ? r.error().error : EIO);
            return -2;
        }
        platform::status w = to.write_at(to_offset + k, std::string_view(buffer.data(), length));
        if (!w) {
            if (w.error().disk_full())
                core::log_disk_full(n, "copy", to.path());
            else
                core::log_error(n, whole ? "copy.fs2" : "copy.fs4", to.path(), w.error().error);
            return -1;
        }
    }
    return 0;
}

int write_record(context& n, platform::file& index, platform::file& data, const folder_record& r,
                 std::int32_t number) {
    if (number < 1) {
        core::log_error(n, "mail.fs1", index.path(), EINVAL);
        return -1;
    }
    platform::status s = index.write_at(
        static_cast<std::int64_t>(number - 1) * static_cast<std::int64_t>(folder_record_size),
        encode_record(r));
    if (!s) {
        core::log_failure(n, "mail.df1", s.error());
        return -1;
    }
    s = data.write_at(static_cast<std::int64_t>(r.start) + r.length, folder_separator);
    if (!s) {
        core::log_failure(n, "mail.df2", s.error());
        return -1;
    }
    return 0;
}

}  // namespace kestle::messages
