// The per-forum spool index. Its numbers are made from a walk of the directory's names alone
// (the kind of each name as the directory tells it, a look at a name only when it does not);
// an article's header values are read from its file, by read_header_block itself, the first
// time a listing, a peek or a search asks for them, and kept. The numbers are trusted only for
// the stamp of the directory they were walked under, and only when that walk began after the
// stamp was at rest (below); otherwise an operation answers from a walk of its own.
//
// At rest. A file system stamps a change with its own clock, cut to its tick (a second or two
// on some servers), so two changes within one tick leave one stamp, and that clock may run
// ahead of or behind this node's. So no time of this node is ever compared with a file
// system's. A stamp is at rest, so that no later change can carry it, once
//   - this node has seen it unchanged for the margin (longer than any tick) by its own
//     monotonic clock: whatever set it happened before the first sight, and a change after the
//     margin falls in a later tick; or
//   - the file system's own clock, read by touching a file of the index folder on the same file
//     system and carried forward by this node's monotonic clock, is past the stamp's times by
//     the margin: both times then come from the one clock.
// A walk (or a read of an article) that began at rest, with the stamp unchanged after it, is
// the directory's (the file's) content for that stamp for good.
//
// Another node's index file. Its walk was judged at rest by the writer's clocks, which this node
// cannot check; so a file is taken as it is only when it was written on this boot of this node
// (the same monotonic clock), or when it records the file system's time at which its walk
// began and that time is past the directory's stamp by the margin: two readings of the file
// system's clock, which every node sees alike. Any other file costs a walk of the names, which
// this node then judges by its own observation; its values are checked the same way, each by
// the file system's time at which it was read.
//
// The file, little-endian throughout:
//   0    8  magic "KSPOOLIX"           64  4  count of entries
//   8    4  version (2)                68  4  low
//   12   4  header length (160)        72  4  high
//   16   8  length of the index proper 76  4  entries per block (1024)
//   24   8  directory's device         80  4  blocks
//   32   8  directory's inode          84  4  path length
//   40   8  directory's mtime (ns)     88  8  offset of the block table
//   48   8  directory's ctime (ns)     96  8  offset of the entries
//   56   8  the file system's time     104 8  offset of the record region
//           when the walk began (ns,   112 4  count of links
//           0: not known)              116 4  length of the links
//                                      120 4  zero
//                                      124 4  CRC of bytes 0..123 and 128..159, the path, the
//                                             links and the block table
//   128  16 the clock id of the node that wrote it, 144 16 zero;
//   then the directory's path, the names that are symbolic links (each: length (2), name),
//   zeros to a multiple of 8, the block table (per block: its first number and the CRC of its
//   entries), the entries (72 bytes: number, flags, record offset (8), length, CRC, the stamp
//   of the article's file when its values were read: device, inode, size, mtime, ctime, and
//   the file system's time when that read began, 8 bytes each), and the records: per article,
//   for each header with a value, its table position (1 byte), the value's length (2 bytes)
//   and the value.
//   After the index proper come values read later, each: its length and CRC (4 each), the
//   number (4), the file system's time of the read (8), the file's stamp (40), the record. They
//   are added at the end without rewriting the rest; a damaged one ends them.
// Entering a forum reads the start of the file (header, path, links, block table) and the
// values added at its end; a listing reads the blocks and records it needs, each checked by its
// CRC.
#include "messages/spool_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/logs.h"
#include "messages/context.h"
#include "messages/headers.h"
#include "messages/spool.h"

namespace kestle::messages {

namespace {

constexpr char magic[8] = {'K', 'S', 'P', 'O', 'O', 'L', 'I', 'X'};
constexpr std::uint32_t version = 2;
constexpr std::uint32_t header_length = 160;
constexpr std::uint32_t entries_per_block = 1024;
constexpr std::size_t entry_size = 72;
constexpr std::size_t block_ref_size = 8;
constexpr std::size_t read_ahead = 64 * 1024;
constexpr std::size_t longest_path = 4096;
constexpr std::size_t longest_links = 1 << 20;
constexpr std::size_t clock_id_at = 128, clock_id_size = 16;
constexpr std::size_t appended_head = 8;             // length and CRC of what follows
constexpr std::size_t appended_fixed = 52;           // number, time of the read, the file's stamp
constexpr std::uint64_t appended_limit = 64 * 1024;  // beyond: the file is written whole again
constexpr std::uint64_t longest_appended = 16 << 20;
// The file system's clock is read again after this long, so that a jump of it is noticed.
constexpr std::int64_t clock_reading_life_ns = 10'000'000'000;

// CRC-32C, by table or by the processor's instruction where it has one.
std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

std::uint32_t crc_by_table(const unsigned char* p, std::size_t n, std::uint32_t c) {
    static const auto t = make_tables();
    while (n >= 8) {
        std::uint32_t lo =
            c ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc_by_instruction(const unsigned char* p,
                                                                   std::size_t n, std::uint32_t c) {
    std::uint64_t c64 = c;
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        n -= 8;
    }
    c = static_cast<std::uint32_t>(c64);
    while (n--)
        c = __builtin_ia32_crc32qi(c, *p++);
    return c;
}
#endif

// Little-endian fields.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}
std::uint64_t get64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(p[i]);
    return v;
}

std::uint64_t align8(std::uint64_t v) {
    return (v + 7) & ~std::uint64_t{7};
}

void put_stamp(std::string& out, const file_stamp& s) {
    put64(out, s.device);
    put64(out, s.inode);
    put64(out, static_cast<std::uint64_t>(s.size));
    put64(out, static_cast<std::uint64_t>(s.modified_ns));
    put64(out, static_cast<std::uint64_t>(s.changed_ns));
}

file_stamp get_stamp(const char* p) {
    file_stamp s;
    s.device = get64(p);
    s.inode = get64(p + 8);
    s.size = static_cast<std::int64_t>(get64(p + 16));
    s.modified_ns = static_cast<std::int64_t>(get64(p + 24));
    s.changed_ns = static_cast<std::int64_t>(get64(p + 32));
    return s;
}

index_entry decode_entry(const char* p) {
    index_entry e;
    e.number = static_cast<std::int32_t>(get32(p));
    e.flags = get32(p + 4);
    e.record_offset = get64(p + 8);
    e.record_length = get32(p + 16);
    e.record_crc = get32(p + 20);
    e.stamp = get_stamp(p + 24);
    e.read_fs_ns = static_cast<std::int64_t>(get64(p + 64));
    return e;
}

void encode_entry(std::string& out, const index_entry& e) {
    put32(out, static_cast<std::uint32_t>(e.number));
    put32(out, e.flags);
    put64(out, e.record_offset);
    put32(out, e.record_length);
    put32(out, e.record_crc);
    put_stamp(out, e.stamp);
    put64(out, static_cast<std::uint64_t>(e.read_fs_ns));
}

// The values of a record, each given to f(position, value); false when the record is malformed.
template <class F>
bool walk_record(std::string_view r, F&& f) {
    std::size_t at = 0;
    while (at < r.size()) {
        if (r.size() - at < 3) return false;
        int position = static_cast<unsigned char>(r[at]);
        std::size_t length = static_cast<unsigned char>(r[at + 1]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(r[at + 2])) << 8;
        at += 3;
        if (position >= static_cast<int>(header_count) || r.size() - at < length) return false;
        if (!f(position, r.substr(at, length))) return true;
        at += length;
    }
    return true;
}

directory_stamp stamp_of(const platform::file_status& s) {
    return directory_stamp{s.device, s.inode, s.modified_ns, s.changed_ns};
}

file_stamp file_stamp_of(const platform::file_status& s) {
    return file_stamp{s.device, s.inode, s.size, s.modified_ns, s.changed_ns};
}

// The later of a name's two times: a modification time set into the future counts too.
std::int64_t latest(std::int64_t modified_ns, std::int64_t changed_ns) {
    return std::max(modified_ns, changed_ns);
}
std::int64_t latest(const directory_stamp& s) {
    return latest(s.modified_ns, s.changed_ns);
}
std::int64_t latest(const file_stamp& s) {
    return latest(s.modified_ns, s.changed_ns);
}

}  // namespace

std::uint32_t index_crc(std::string_view bytes, std::uint32_t crc) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    crc = ~crc;
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    if (instruction) return ~crc_by_instruction(p, bytes.size(), crc);
#endif
    return ~crc_by_table(p, bytes.size(), crc);
}

bool stamp_is_clear(std::int64_t at_ns, std::int64_t changed_ns, std::int64_t margin_ns) {
    // A change stamped in the tick of that moment, or later, could follow it unseen.
    return at_ns - changed_ns > margin_ns;
}

// The entries.

std::optional<std::size_t> spool_index::position_of(std::int32_t number, bool& found) {
    found = false;
    if (in_memory) {
        auto it =
            std::lower_bound(entries.begin(), entries.end(), number,
                             [](const index_entry& e, std::int32_t v) { return e.number < v; });
        found = it != entries.end() && it->number == number;
        return static_cast<std::size_t>(it - entries.begin());
    }
    // The last block that starts at or before the number, then the place within it.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), number,
                               [](std::int32_t v, const block& b) { return v < b.first; });
    if (it == blocks_.begin()) return std::size_t{0};
    std::size_t b = static_cast<std::size_t>(it - blocks_.begin()) - 1;
    if (!read_block(b)) return std::nullopt;
    const auto& es = blocks_[b].entries;
    auto at = std::lower_bound(es.begin(), es.end(), number,
                               [](const index_entry& e, std::int32_t v) { return e.number < v; });
    found = at != es.end() && at->number == number;
    return b * block_entries_ + static_cast<std::size_t>(at - es.begin());
}

const index_entry* spool_index::entry_at(std::size_t i) {
    if (i >= count) return nullptr;
    if (in_memory) return &entries[i];
    std::size_t b = i / block_entries_;
    if (!read_block(b)) return nullptr;
    return &blocks_[b].entries[i % block_entries_];
}

bool spool_index::read_block(std::size_t b) {
    if (broken_) return false;
    block& bl = blocks_[b];
    if (bl.read) return true;
    std::size_t first = b * block_entries_;
    std::size_t n = std::min<std::size_t>(block_entries_, count - first);
    std::string bytes(n * entry_size, '\0');
    if (!file_.read_exact_at(static_cast<std::int64_t>(entries_offset_ + first * entry_size),
                             bytes.data(), bytes.size()) ||
        index_crc(bytes) != bl.crc) {
        broken_ = true;
        return false;
    }
    bl.entries.resize(n);
    std::uint64_t region = proper_length - records_offset_;
    for (std::size_t i = 0; i < n; ++i) {
        index_entry e = decode_entry(bytes.data() + i * entry_size);
        // Numbers rise, records lie inside the region: anything else is damage.
        bool rising = i == 0 ? e.number == bl.first : e.number > bl.entries[i - 1].number;
        bool next_ok = b + 1 >= blocks_.size() || e.number < blocks_[b + 1].first;
        if (!rising || !next_ok || e.number <= 0 || e.record_offset > region ||
            e.record_length > region - e.record_offset) {
            broken_ = true;
            return false;
        }
        bl.entries[i] = e;
    }
    bl.read = true;
    return true;
}

std::optional<std::int32_t> spool_index::neighbour(std::int32_t number, int direction) {
    bool found = false;
    std::optional<std::size_t> at = position_of(number, found);
    if (!at) return std::nullopt;
    std::size_t i = *at;
    if (direction > 0) {
        if (found) ++i;
        if (i >= count) return 0;
        // The first number of the next block is in the table: no need to read that block.
        if (!in_memory && i % block_entries_ == 0) return blocks_[i / block_entries_].first;
        const index_entry* e = entry_at(i);
        if (!e) return std::nullopt;
        return e->number;
    }
    if (i == 0) return 0;
    const index_entry* e = entry_at(i - 1);
    if (!e) return std::nullopt;
    return e->number;
}

std::optional<index_entry> spool_index::entry_of(std::int32_t number) {
    bool found = false;
    std::optional<std::size_t> at = position_of(number, found);
    if (!at) return std::nullopt;
    if (!found) return index_entry{};
    const index_entry* e = entry_at(*at);
    if (!e) return std::nullopt;
    return *e;
}

std::optional<value_list> spool_index::values_of(const index_entry& e) {
    value_list out;
    if (!(e.flags & entry_values) || e.record_length == 0) return out;
    std::string_view r;
    if (in_memory) {
        if (e.record_offset + e.record_length > records.size()) return std::nullopt;
        r = std::string_view(records).substr(e.record_offset, e.record_length);
    } else {
        if (broken_) return std::nullopt;
        if (e.record_offset < buffer_at_ ||
            e.record_offset + e.record_length > buffer_at_ + buffer_.size()) {
            std::uint64_t region = proper_length - records_offset_;
            std::uint64_t want = std::max<std::uint64_t>(e.record_length, read_ahead);
            want = std::min(want, region - e.record_offset);
            buffer_.resize(want);
            buffer_at_ = e.record_offset;
            if (!file_.read_exact_at(static_cast<std::int64_t>(records_offset_ + e.record_offset),
                                     buffer_.data(), buffer_.size())) {
                buffer_.clear();
                broken_ = true;
                return std::nullopt;
            }
        }
        r = std::string_view(buffer_).substr(e.record_offset - buffer_at_, e.record_length);
        if (index_crc(r) != e.record_crc) {
            broken_ = true;
            return std::nullopt;
        }
    }
    if (!walk_record(r, [&](int position, std::string_view v) {
            out.emplace_back(position, v);
            return true;
        })) {
        broken_ = true;
        return std::nullopt;
    }
    return out;
}

// The file.

std::string spool_index::encode() const {
    std::uint32_t blocks = (count + entries_per_block - 1) / entries_per_block;
    std::string link_bytes;
    for (const std::string& l : links) {
        std::size_t length = std::min<std::size_t>(l.size(), 0xFFFF);
        link_bytes.push_back(static_cast<char>(length & 0xFF));
        link_bytes.push_back(static_cast<char>(length >> 8));
        link_bytes.append(l, 0, length);
    }
    std::uint64_t blocks_at = align8(header_length + directory.size() + link_bytes.size());
    std::uint64_t entries_at = blocks_at + blocks * block_ref_size;
    std::uint64_t records_at = entries_at + count * entry_size;
    std::string out;
    out.reserve(records_at + records.size());
    out.append(magic, sizeof magic);
    put32(out, version);
    put32(out, header_length);
    put64(out, records_at + records.size());
    put64(out, stamp.device);
    put64(out, stamp.inode);
    put64(out, static_cast<std::uint64_t>(stamp.modified_ns));
    put64(out, static_cast<std::uint64_t>(stamp.changed_ns));
    put64(out, static_cast<std::uint64_t>(walk_fs_ns));
    put32(out, count);
    put32(out, static_cast<std::uint32_t>(low));
    put32(out, static_cast<std::uint32_t>(high));
    put32(out, entries_per_block);
    put32(out, blocks);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put64(out, blocks_at);
    put64(out, entries_at);
    put64(out, records_at);
    put32(out, static_cast<std::uint32_t>(links.size()));
    put32(out, static_cast<std::uint32_t>(link_bytes.size()));
    put32(out, 0);
    put32(out, 0);  // the header's CRC, below
    std::string id = writer.substr(0, clock_id_size);
    id.resize(clock_id_size, '\0');
    out += id;
    out.resize(header_length, '\0');
    out += directory;
    out += link_bytes;
    out.resize(blocks_at, '\0');
    std::string entry_bytes;
    entry_bytes.reserve(count * entry_size);
    for (const index_entry& e : entries)
        encode_entry(entry_bytes, e);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::size_t first = std::size_t{b} * entries_per_block;
        std::size_t n = std::min<std::size_t>(entries_per_block, count - first);
        put32(out, static_cast<std::uint32_t>(entries[first].number));
        put32(out,
              index_crc(std::string_view(entry_bytes).substr(first * entry_size, n * entry_size)));
    }
    out += entry_bytes;
    out += records;
    std::uint32_t crc = index_crc(std::string_view(out).substr(0, 124));
    crc = index_crc(std::string_view(out).substr(128, entries_at - 128), crc);
    set32(out, 124, crc);
    return out;
}

std::string spool_index::encode_appended(std::int32_t number, const article_values& v) {
    std::string body;
    body.reserve(appended_fixed + v.record.size());
    put32(body, static_cast<std::uint32_t>(number));
    put64(body, static_cast<std::uint64_t>(v.read_fs_ns));
    put_stamp(body, v.stamp);
    body += v.record;
    std::string out;
    out.reserve(appended_head + body.size());
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, index_crc(body));
    out += body;
    return out;
}

namespace {

// The values appended after the index proper; false when some of them are damaged (those and
// all after them are left out).
bool read_appended(std::string_view bytes, std::map<std::int32_t, article_values>& out) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < appended_head) return false;
        std::size_t length = get32(bytes.data() + at);
        std::uint32_t crc = get32(bytes.data() + at + 4);
        at += appended_head;
        if (length < appended_fixed || bytes.size() - at < length) return false;
        std::string_view body = bytes.substr(at, length);
        if (index_crc(body) != crc) return false;
        auto number = static_cast<std::int32_t>(get32(body.data()));
        std::string_view record = body.substr(appended_fixed);
        if (number <= 0 || !walk_record(record, [](int, std::string_view) { return true; }))
            return false;
        article_values v;
        v.read_fs_ns = static_cast<std::int64_t>(get64(body.data() + 4));
        v.stamp = get_stamp(body.data() + 12);
        v.record.assign(record);
        v.settled = true;
        v.in_file = true;
        out[number] = std::move(v);
        at += length;
    }
    return true;
}

}  // namespace

std::unique_ptr<spool_index> spool_index::load(platform::file f, const std::string& directory) {
    platform::result<std::int64_t> size = f.size();
    if (!size || *size < static_cast<std::int64_t>(header_length)) return nullptr;
    auto length = static_cast<std::uint64_t>(*size);
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(length, 4096)), '\0');
    if (!f.read_exact_at(0, head.data(), head.size())) return nullptr;
    const char* h = head.data();
    if (std::memcmp(h, magic, sizeof magic) != 0 || get32(h + 8) != version ||
        get32(h + 12) != header_length)
        return nullptr;
    auto idx = std::make_unique<spool_index>();
    idx->proper_length = get64(h + 16);
    idx->stamp.device = get64(h + 24);
    idx->stamp.inode = get64(h + 32);
    idx->stamp.modified_ns = static_cast<std::int64_t>(get64(h + 40));
    idx->stamp.changed_ns = static_cast<std::int64_t>(get64(h + 48));
    idx->walk_fs_ns = static_cast<std::int64_t>(get64(h + 56));
    idx->count = get32(h + 64);
    idx->low = static_cast<std::int32_t>(get32(h + 68));
    idx->high = static_cast<std::int32_t>(get32(h + 72));
    idx->block_entries_ = get32(h + 76);
    std::uint32_t blocks = get32(h + 80);
    std::uint32_t path_length = get32(h + 84);
    std::uint64_t blocks_at = get64(h + 88);
    idx->entries_offset_ = get64(h + 96);
    idx->records_offset_ = get64(h + 104);
    std::uint32_t link_count = get32(h + 112);
    std::uint32_t links_length = get32(h + 116);
    std::uint32_t header_crc = get32(h + 124);
    // Every offset follows from the counts: a file whose do not is not ours, or damaged.
    std::uint64_t proper = idx->proper_length;
    if (proper > length || path_length > longest_path || links_length > longest_links ||
        link_count > links_length / 2 || idx->block_entries_ != entries_per_block ||
        idx->count > proper / entry_size ||
        blocks != (idx->count + entries_per_block - 1) / entries_per_block ||
        blocks_at != align8(header_length + path_length + links_length) ||
        idx->entries_offset_ != blocks_at + std::uint64_t{blocks} * block_ref_size ||
        idx->records_offset_ != idx->entries_offset_ + std::uint64_t{idx->count} * entry_size ||
        idx->records_offset_ > proper)
        return nullptr;
    if (head.size() < idx->entries_offset_) {
        head.resize(idx->entries_offset_);
        if (!f.read_exact_at(0, head.data(), head.size())) return nullptr;
        h = head.data();
    }
    std::uint32_t crc = index_crc(std::string_view(head).substr(0, 124));
    crc = index_crc(std::string_view(head).substr(128, idx->entries_offset_ - 128), crc);
    if (crc != header_crc) return nullptr;
    idx->writer.assign(h + clock_id_at, clock_id_size);
    if (idx->writer == std::string(clock_id_size, '\0')) idx->writer.clear();
    idx->directory.assign(h + header_length, path_length);
    if (idx->directory != directory) return nullptr;
    if ((idx->count == 0) != (idx->low == 0 && idx->high == 0) || idx->low > idx->high)
        return nullptr;
    std::string_view link_bytes(h + header_length + path_length, links_length);
    for (std::uint32_t i = 0; i < link_count; ++i) {
        if (link_bytes.size() < 2) return nullptr;
        std::size_t l = static_cast<unsigned char>(link_bytes[0]) |
                        static_cast<std::size_t>(static_cast<unsigned char>(link_bytes[1])) << 8;
        if (link_bytes.size() - 2 < l) return nullptr;
        std::string name(link_bytes.substr(2, l));
        if (article_number(name) == 0 || name.find('/') != std::string::npos) return nullptr;
        idx->links.push_back(std::move(name));
        link_bytes.remove_prefix(2 + l);
    }
    if (!link_bytes.empty()) return nullptr;
    idx->blocks_.resize(blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const char* p = h + blocks_at + std::size_t{b} * block_ref_size;
        idx->blocks_[b].first = static_cast<std::int32_t>(get32(p));
        idx->blocks_[b].crc = get32(p + 4);
        if (b > 0 && idx->blocks_[b].first <= idx->blocks_[b - 1].first) return nullptr;
    }
    if (blocks > 0 && idx->blocks_[0].first != idx->low) return nullptr;
    if (length > proper) {
        if (length - proper > longest_appended) {
            idx->appended_damaged = true;
        } else {
            std::string tail(static_cast<std::size_t>(length - proper), '\0');
            if (!f.read_exact_at(static_cast<std::int64_t>(proper), tail.data(), tail.size()) ||
                !read_appended(tail, idx->appended))
                idx->appended_damaged = true;
            idx->appended_bytes = tail.size();
        }
    }
    idx->file_ = std::move(f);
    idx->in_memory = false;
    return idx;
}

bool spool_index::read_everything() {
    if (in_memory) return true;
    std::vector<index_entry> es;
    es.reserve(count);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (!read_block(b)) return false;
        es.insert(es.end(), blocks_[b].entries.begin(), blocks_[b].entries.end());
    }
    std::string rec(static_cast<std::size_t>(proper_length - records_offset_), '\0');
    if (!file_.read_exact_at(static_cast<std::int64_t>(records_offset_), rec.data(), rec.size())) {
        broken_ = true;
        return false;
    }
    for (const index_entry& e : es)
        if ((e.flags & entry_values) && index_crc(std::string_view(rec).substr(
                                            e.record_offset, e.record_length)) != e.record_crc)
            return false;
    entries = std::move(es);
    records = std::move(rec);
    blocks_.clear();
    buffer_.clear();
    file_ = platform::file();
    in_memory = true;
    return true;
}

// Making and keeping it.

namespace {

spool_index_cache& cache_of(context& n) {
    return n.msg.spool_index;
}

std::string index_folder(context& n) {
    return n.cfg.kestle + "/index";
}

// Everything known of one directory goes when the node turns to another. What was read of the
// file system's clock stays: it is the file system's, not the directory's.
void turn_to(spool_index_cache& c, const std::string& directory) {
    c.directory = directory;
    c.loaded.reset();
    c.trusted = false;
    c.stale = false;
    c.looked_for_file = false;
    c.on_disk.reset();
    c.write_failed = false;
    c.rewrite_wanted = false;
    c.learnt.clear();
    c.unwritten_bytes = 0;
    c.seen.reset();
    c.seen_since_ns = c.seen_last_ns = c.other_seen_ns = 0;
}

// This node sees the directory's stamp at now (monotonic clock).
void observe(spool_index_cache& c, const directory_stamp& s, std::int64_t now) {
    if (c.seen && *c.seen == s) {
        c.seen_last_ns = now;
        return;
    }
    c.other_seen_ns = c.seen ? c.seen_last_ns : 0;
    c.seen = s;
    c.seen_since_ns = now;
    c.seen_last_ns = now;
}

// The file system's time at the moment at_ns of this node's monotonic clock, from the last
// reading of that file system's clock (read now when there is none, or it is old, and may_read
// allows); 0 when not known.
std::int64_t file_system_time_at(context& n, std::uint64_t device, std::int64_t at_ns,
                                 bool may_read) {
    auto& c = cache_of(n);
    auto& k = c.fs_clock;
    if (!c.use_file_system_clock) return 0;
    if (may_read) {
        std::int64_t now = platform::monotonic_ns();
        bool old = !k.have || now - k.at_ns > clock_reading_life_ns;
        bool may_try = !k.tried || now - k.tried_ns > clock_reading_life_ns;
        if (old && may_try) {
            k.tried = true;
            k.tried_ns = now;
            std::string folder = index_folder(n);
            if (!platform::is_directory(folder))
                (void)platform::make_directories(folder, platform::private_directories);
            ++c.counters.clock_probes;
            platform::result<platform::file_status> r = platform::file_system_now(folder);
            if (r) {
                // Taken as of the end of the call, so that the file system's time is never
                // thought later than it is.
                k.have = true;
                k.device = r->device;
                k.fs_ns = r->changed_ns;
                k.at_ns = platform::monotonic_ns();
            }
        }
    }
    if (!k.have || k.device != device) return 0;
    return k.fs_ns + (at_ns - k.at_ns);
}

// Whether a stamp whose latest time is changed_ns (by its file system's clock), first seen by
// this node at first_seen_ns, can no longer be shared by any change made after at_ns. A stamp
// known to be younger than the margin (another one was seen less than that before) is not
// asked of the file system.
bool at_rest(context& n, std::int64_t changed_ns, std::uint64_t device, std::int64_t first_seen_ns,
             std::int64_t at_ns, bool known_young) {
    auto& c = cache_of(n);
    if (at_ns - first_seen_ns >= c.racy_margin_ns) return true;
    if (known_young) return false;
    std::int64_t fs = file_system_time_at(n, device, at_ns, true);
    return fs != 0 && stamp_is_clear(fs, changed_ns, c.racy_margin_ns);
}

// Whether what another run wrote can be taken as read at rest: this node's own (the same
// monotonic clock judged it), or proved by the file system's time of the read.
bool proved(const spool_index_cache& c, const std::string& writer, std::int64_t read_fs_ns,
            std::int64_t changed_ns) {
    if (writer.empty()) return true;  // made in this process
    std::string me = platform::clock_id();
    if (!me.empty() && writer == me) return true;
    return read_fs_ns != 0 && stamp_is_clear(read_fs_ns, changed_ns, c.racy_margin_ns);
}

std::string record_of(const header_state& hdr) {
    std::string r;
    for (std::size_t i = 0; i < header_count; ++i) {
        const std::string& v = hdr.table[i].value;
        if (v.empty()) continue;
        std::size_t length = std::min<std::size_t>(v.size(), 0xFFFF);
        r.push_back(static_cast<char>(i));
        r.push_back(static_cast<char>(length & 0xFF));
        r.push_back(static_cast<char>(length >> 8));
        r.append(v, 0, length);
    }
    return r;
}

std::size_t appended_size(const article_values& v) {
    return appended_head + appended_fixed + v.record.size();
}

// An index in memory with these numbers (rising) and links, its values taken from what this
// node learnt, then from what the old index has; the learnt values it takes are no longer kept
// apart. Values another node wrote go in only when they are proved.
std::shared_ptr<spool_index> compose(context& n, const std::string& directory,
                                     const directory_stamp& stamp, std::int64_t walk_fs_ns,
                                     const std::vector<std::int32_t>& numbers,
                                     std::vector<std::string> links, spool_index* old) {
    auto& c = cache_of(n);
    auto idx = std::make_shared<spool_index>();
    idx->directory = directory;
    idx->stamp = stamp;
    idx->walk_fs_ns = walk_fs_ns;
    idx->links = std::move(links);
    idx->entries.reserve(numbers.size());
    std::size_t at_old = 0;
    auto from_old = [&](const article_values& v) {
        return proved(c, old->writer, v.read_fs_ns, latest(v.stamp));
    };
    for (std::int32_t number : numbers) {
        index_entry e;
        e.number = number;
        e.record_offset = idx->records.size();
        const article_values* v = nullptr;
        if (auto it = c.learnt.find(number); it != c.learnt.end() && it->second.settled)
            v = &it->second;
        if (!v && old)
            if (auto it = old->appended.find(number);
                it != old->appended.end() && from_old(it->second))
                v = &it->second;
        if (v) {
            e.flags = entry_values;
            e.stamp = v->stamp;
            e.read_fs_ns = v->read_fs_ns;
            idx->records += v->record;
        } else if (old) {
            while (at_old < old->entries.size() && old->entries[at_old].number < number)
                ++at_old;
            if (at_old < old->entries.size() && old->entries[at_old].number == number) {
                const index_entry& o = old->entries[at_old];
                if ((o.flags & entry_values) &&
                    o.record_offset + o.record_length <= old->records.size() &&
                    proved(c, old->writer, o.read_fs_ns, latest(o.stamp))) {
                    e.flags = entry_values;
                    e.stamp = o.stamp;
                    e.read_fs_ns = o.read_fs_ns;
                    idx->records.append(old->records, o.record_offset, o.record_length);
                }
            }
        }
        e.record_length = static_cast<std::uint32_t>(idx->records.size() - e.record_offset);
        e.record_crc = index_crc(std::string_view(idx->records).substr(e.record_offset));
        idx->entries.push_back(e);
    }
    // What was learnt of these numbers is in the entries now; values of other names (links)
    // stay apart, and so do the old index's.
    for (const index_entry& e : idx->entries)
        if (auto it = c.learnt.find(e.number); it != c.learnt.end() && it->second.settled) {
            if (!it->second.in_file) c.unwritten_bytes -= appended_size(it->second);
            c.learnt.erase(it);
        }
    if (old)
        for (auto& [number, v] : old->appended)
            if (!std::binary_search(numbers.begin(), numbers.end(), number) && from_old(v)) {
                idx->appended[number] = v;
                idx->appended[number].in_file = false;
            }
    idx->count = static_cast<std::uint32_t>(idx->entries.size());
    if (idx->count) {
        idx->low = idx->entries.front().number;
        idx->high = idx->entries.back().number;
    }
    return idx;
}

std::string escaped(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

void write_failure(context& n, const platform::failure& f) {
    auto& c = cache_of(n);
    c.write_failed = true;
    if (!c.write_failure_logged) core::log_line(n, "errors", "spool index " + f.text());
    c.write_failure_logged = true;
}

// Whether the index file already holds an index of this stamp that this node takes as it is
// (another run wrote it meanwhile): then it is not written again.
bool file_holds(context& n, const std::string& directory, const directory_stamp& stamp) {
    platform::result<platform::file> f =
        platform::file::open(spool_index_file(n, directory), platform::open_mode::read);
    if (!f) return false;
    std::unique_ptr<spool_index> idx = spool_index::load(std::move(*f), directory);
    return idx && idx->stamp == stamp && !idx->appended_damaged &&
           proved(cache_of(n), idx->writer, idx->walk_fs_ns, latest(stamp));
}

// Writes the loaded index whole, with every value known: it was made from a walk at rest, and
// the directory still has its stamp. A failure only costs later runs the walk.
void write_whole(context& n) {
    auto& c = cache_of(n);
    std::shared_ptr<spool_index> idx = c.loaded;
    if (!idx->in_memory) {
        // Values were learnt on top of an index read from its file: one index of them all.
        if (!idx->read_everything()) {
            spool_index_damaged(n);
            return;
        }
        std::vector<std::int32_t> numbers;
        numbers.reserve(idx->entries.size());
        for (const index_entry& e : idx->entries)
            numbers.push_back(e.number);
        idx =
            compose(n, idx->directory, idx->stamp, idx->walk_fs_ns, numbers, idx->links, idx.get());
        c.loaded = idx;
    }
    std::string folder = index_folder(n);
    if (!platform::is_directory(folder)) {
        if (platform::status s = platform::make_directories(folder, platform::private_directories);
            !s) {
            write_failure(n, s.error());
            return;
        }
    }
    idx->writer = platform::clock_id();
    std::string bytes = idx->encode();
    idx->writer.clear();
    std::uint64_t proper = bytes.size();
    for (const auto& [number, v] : idx->appended)
        bytes += spool_index::encode_appended(number, v);
    for (const auto& [number, v] : c.learnt)
        if (v.settled) bytes += spool_index::encode_appended(number, v);
    platform::status s =
        platform::replace_file(spool_index_file(n, idx->directory), bytes, platform::private_files);
    if (!s) {
        write_failure(n, s.error());
        return;
    }
    ++c.counters.index_writes;
    idx->proper_length = proper;
    idx->appended_bytes = bytes.size() - proper;
    for (auto& [number, v] : idx->appended)
        v.in_file = true;
    for (auto& [number, v] : c.learnt)
        if (v.settled) v.in_file = true;
    c.unwritten_bytes = 0;
    c.on_disk = idx->stamp;
    c.rewrite_wanted = false;
}

// Adds the values learnt since to the end of the index file.
void append_learnt(context& n) {
    auto& c = cache_of(n);
    std::string bytes;
    for (const auto& [number, v] : c.learnt)
        if (v.settled && !v.in_file) bytes += spool_index::encode_appended(number, v);
    if (bytes.empty()) return;
    std::string path = spool_index_file(n, c.directory);
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::update);
    if (!f) {
        write_failure(n, f.error());
        return;
    }
    if (platform::status s = f->append(bytes); !s) {
        write_failure(n, s.error());
        return;
    }
    ++c.counters.index_appends;
    c.loaded->appended_bytes += bytes.size();
    for (auto& [number, v] : c.learnt)
        if (v.settled) v.in_file = true;
    c.unwritten_bytes = 0;
}

}  // namespace

std::string spool_index_file(context& n, const std::string& directory) {
    std::string name = escaped(platform::absolute_path(directory));
    if (name.size() > 200) {
        // A file name has room for 255 bytes: a long path keeps its start and a hash of the
        // whole (the path inside the file tells two such names apart).
        std::uint64_t h = 14695981039346656037ull;
        for (unsigned char ch : directory) {
            h ^= ch;
            h *= 1099511628211ull;
        }
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        name = name.substr(0, 160) + tail;
    }
    return index_folder(n) + "/" + name + ".spx";
}

// One operation.

spool_lookup::spool_lookup(context& n, const std::string& directory,
                           const platform::open_directory& open)
    : n_(n), directory_(directory), open_(open) {}

spool_lookup::~spool_lookup() {
    keep();
}

std::unique_ptr<spool_lookup> spool_lookup_for(context& n, const std::string& directory,
                                               const platform::open_directory& open) {
    auto& c = cache_of(n);
    if (!c.enabled || n.cfg.kestle.empty() || directory.empty() || open.path().empty())
        return nullptr;
    return std::make_unique<spool_lookup>(n, directory, open);
}

namespace {

// The index of the directory as its file has it, the first time the node needs it.
void look_for_file(context& n, const std::string& directory) {
    auto& c = cache_of(n);
    if (c.directory != directory) turn_to(c, directory);
    if (c.looked_for_file) return;
    c.looked_for_file = true;
    platform::result<platform::file> f =
        platform::file::open(spool_index_file(n, directory), platform::open_mode::read);
    if (!f) return;
    std::shared_ptr<spool_index> loaded = spool_index::load(std::move(*f), directory);
    if (!loaded) {
        ++c.counters.damaged;
        return;
    }
    ++c.counters.index_loads;
    if (loaded->appended_damaged) {
        ++c.counters.damaged;
        c.rewrite_wanted = true;
    }
    c.on_disk = loaded->stamp;
    c.loaded = std::move(loaded);
    c.trusted = false;
}

}  // namespace

bool spool_lookup::link_counts(const std::string& name) const {
    platform::result<platform::file_status> st = open_.status_of_entry(name);
    return st && st->kind == platform::file_kind::regular;
}

void spool_lookup::need_numbers() {
    if (from_index_ || walk_) return;
    auto& c = cache_of(n_);
    look_for_file(n_, directory_);
    platform::result<platform::file_status> st = open_.status();
    if (st && c.loaded && !c.stale) {
        directory_stamp now = stamp_of(*st);
        observe(c, now, platform::monotonic_ns());
        if (c.loaded->stamp == now) {
            if (!c.trusted)
                c.trusted = proved(c, c.loaded->writer, c.loaded->walk_fs_ns, latest(now));
            if (c.trusted) {
                from_index_ = true;
                return;
            }
        }
    }
    walk();
}

void spool_lookup::walk() {
    auto& c = cache_of(n_);
    walk_.emplace();
    walk_result& w = *walk_;
    platform::result<platform::file_status> st0 = open_.status();
    if (!st0) return;
    directory_stamp before = stamp_of(*st0);
    std::int64_t began = platform::monotonic_ns();
    observe(c, before, began);
    bool young = c.other_seen_ns != 0 && began - c.other_seen_ns < c.racy_margin_ns;
    bool rest = at_rest(n_, latest(before), before.device, c.seen_since_ns, began, young);
    std::int64_t walk_fs = file_system_time_at(n_, before.device, began, false);
    ++c.counters.directory_scans;
    platform::result<std::vector<platform::directory_entry>> names = open_.entries();
    if (!names) return;
    w.numbers.reserve(names->size());
    auto counted = [&](std::int32_t v) {
        if (w.low == 0 || v < w.low) w.low = v;
        if (v > w.high) w.high = v;
    };
    for (const platform::directory_entry& e : *names) {
        std::int32_t v = article_number(e.name);
        if (v == 0) continue;
        bool link = e.link;
        if (!e.kind_known && !link) {
            // The directory does not tell: the name itself is looked at.
            platform::result<platform::file_status> ls = open_.link_status_of_entry(e.name);
            if (!ls) continue;
            if (ls->link)
                link = true;
            else if (ls->kind != platform::file_kind::regular)
                continue;
        } else if (!link && e.kind != platform::file_kind::regular) {
            continue;
        }
        if (link) {
            bool counts = link_counts(e.name);
            w.links.push_back(walked_link{e.name, v, counts});
            if (counts) counted(v);
        } else {
            w.numbers.push_back(v);
            counted(v);
        }
    }
    // A walk is not tried again when the directory changed under it: it answers this operation
    // as the plain walk would, and a directory that just changed is not at rest, so another try
    // could not be kept either. Nothing of an article is read during a walk, so nothing is read
    // twice.
    platform::result<platform::file_status> st1 = open_.status();
    if (!rest || !st1 || stamp_of(*st1) != before) return;
    // The file system's time of the walk, for other nodes to check the index by: read now when
    // this node's own clock alone told that the directory was at rest.
    if (walk_fs == 0) walk_fs = file_system_time_at(n_, before.device, began, true);

    std::vector<std::int32_t> numbers = w.numbers;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<std::string> links;
    links.reserve(w.links.size());
    for (const walked_link& l : w.links)
        links.push_back(l.name);
    std::shared_ptr<spool_index> old = c.loaded;
    if (old && !old->read_everything()) {
        ++c.counters.damaged;
        (void)platform::remove_file(spool_index_file(n_, directory_));
        c.on_disk.reset();
        old.reset();
    }
    c.loaded = compose(n_, directory_, before, walk_fs, numbers, std::move(links), old.get());
    c.trusted = true;
    c.stale = false;
    c.write_failed = false;
    ++c.counters.rebuilds;
    if (c.on_disk != before || c.rewrite_wanted) {
        if (!c.rewrite_wanted && file_holds(n_, directory_, before))
            c.on_disk = before;
        else
            write_whole(n_);
    }
}

std::pair<std::int32_t, std::int32_t> spool_lookup::range() {
    need_numbers();
    if (!from_index_) return {walk_->low, walk_->high};
    const spool_index& idx = *cache_of(n_).loaded;
    std::int32_t low = idx.low, high = idx.high;
    for (const std::string& l : idx.links) {
        std::int32_t v = article_number(l);
        // Only a link that would change the answer is looked up.
        if ((low == 0 || v < low || v > high) && link_counts(l)) {
            if (low == 0 || v < low) low = v;
            if (v > high) high = v;
        }
    }
    return {low, high};
}

std::int32_t spool_lookup::neighbour(std::int32_t number, int direction) {
    need_numbers();
    auto closer = [&](std::int32_t v, std::int32_t best) {
        return direction > 0 ? v > number && (best == 0 || v < best)
                             : v < number && (best == 0 || v > best);
    };
    if (from_index_) {
        spool_index& idx = *cache_of(n_).loaded;
        if (std::optional<std::int32_t> r = idx.neighbour(number, direction)) {
            std::int32_t best = *r;
            for (const std::string& l : idx.links)
                if (std::int32_t v = article_number(l); closer(v, best) && link_counts(l)) best = v;
            return best;
        }
        spool_index_damaged(n_);
        from_index_ = false;
        walk();
    }
    walk_result& w = *walk_;
    std::int32_t best = 0;
    if (!w.sorted && ++w.queries > 1) {
        std::sort(w.numbers.begin(), w.numbers.end());
        w.sorted = true;
    }
    if (w.sorted) {
        if (direction > 0) {
            auto it = std::upper_bound(w.numbers.begin(), w.numbers.end(), number);
            if (it != w.numbers.end()) best = *it;
        } else {
            auto it = std::lower_bound(w.numbers.begin(), w.numbers.end(), number);
            if (it != w.numbers.begin()) best = *(it - 1);
        }
    } else {
        for (std::int32_t v : w.numbers)
            if (closer(v, best)) best = v;
    }
    for (const walked_link& l : w.links)
        if (l.counts && closer(l.number, best)) best = l.number;
    return best;
}

std::optional<value_list> spool_lookup::values(std::int32_t number,
                                               const platform::file_status& st) {
    auto& c = cache_of(n_);
    look_for_file(n_, directory_);
    file_stamp f = file_stamp_of(st);
    bool check = c.check_article_files;
    auto hand_out = [&](const std::string& record) {
        scratch_ = record;
        handed_.clear();
        (void)walk_record(scratch_, [&](int position, std::string_view v) {
            handed_.emplace_back(position, v);
            return true;
        });
        return handed_;
    };
    if (auto it = c.learnt.find(number); it != c.learnt.end()) {
        if (!check || it->second.stamp == f) {
            // Values read while the file could still change unseen are read again.
            if (!it->second.settled) return std::nullopt;
            return hand_out(it->second.record);
        }
        if (it->second.settled && !it->second.in_file)
            c.unwritten_bytes -= appended_size(it->second);
        c.learnt.erase(it);
    }
    if (!c.loaded) return std::nullopt;
    spool_index& idx = *c.loaded;
    if (auto it = idx.appended.find(number); it != idx.appended.end())
        if ((!check || it->second.stamp == f) &&
            proved(c, idx.writer, it->second.read_fs_ns, latest(it->second.stamp)))
            return hand_out(it->second.record);
    std::optional<index_entry> e = idx.entry_of(number);
    if (!e) {
        spool_index_damaged(n_);
        from_index_ = false;
        return std::nullopt;
    }
    if (e->number == 0 || !(e->flags & entry_values)) return std::nullopt;
    if (check && e->stamp != f) return std::nullopt;
    if (!proved(c, idx.writer, e->read_fs_ns, latest(e->stamp))) return std::nullopt;
    std::optional<value_list> v = idx.values_of(*e);
    if (!v) {
        spool_index_damaged(n_);
        from_index_ = false;
        return std::nullopt;
    }
    return v;
}

void spool_lookup::learn(std::int32_t number, const platform::file_status& before,
                         std::int64_t began) {
    auto& c = cache_of(n_);
    look_for_file(n_, directory_);
    ++c.counters.header_reads;
    file_stamp f = file_stamp_of(before);
    article_values v;
    v.stamp = f;
    v.record = record_of(n_.msg.hdr);
    auto it = c.learnt.find(number);
    v.first_seen_ns =
        it != c.learnt.end() && it->second.stamp == f ? it->second.first_seen_ns : began;
    v.read_fs_ns = file_system_time_at(n_, f.device, began, false);
    // Kept for good only when the file was at rest when the read began and is as it was after.
    if (at_rest(n_, latest(f), f.device, v.first_seen_ns, began, false)) {
        platform::result<platform::file_status> after =
            open_.status_of_entry(std::to_string(number));
        v.settled = after && file_stamp_of(*after) == f;
        if (v.settled && v.read_fs_ns == 0)
            v.read_fs_ns = file_system_time_at(n_, f.device, began, true);
    }
    if (it != c.learnt.end()) {
        if (it->second.settled && !it->second.in_file)
            c.unwritten_bytes -= appended_size(it->second);
        it->second = std::move(v);
    } else {
        it = c.learnt.emplace(number, std::move(v)).first;
    }
    if (it->second.settled) c.unwritten_bytes += appended_size(it->second);
}

void spool_lookup::keep() {
    auto& c = cache_of(n_);
    if (c.directory != directory_ || !c.loaded || !c.trusted || c.write_failed || c.stale) return;
    bool whole = c.rewrite_wanted || c.on_disk != c.loaded->stamp;
    if (!whole && c.unwritten_bytes == 0) return;
    // Written only while the directory is as the index has it: at rest.
    platform::result<platform::file_status> st = open_.status();
    if (!st || stamp_of(*st) != c.loaded->stamp) return;
    if (whole || c.loaded->appended_bytes + c.unwritten_bytes > appended_limit)
        write_whole(n_);
    else
        append_learnt(n_);
}

void spool_index_damaged(context& n) {
    auto& c = cache_of(n);
    ++c.counters.damaged;
    if (c.loaded && !c.loaded->in_memory)
        (void)platform::remove_file(spool_index_file(n, c.loaded->directory));
    turn_to(c, std::string());
}

void spool_index_note_article(context& n, std::int32_t number) {
    auto& c = cache_of(n);
    const config::forum_entry* f = n.msg.forums.current();
    if (!f || number <= 0) return;
    std::string directory = spool_directory(n, *f);
    if (directory != c.directory) return;
    // The walk before the next answer finds the article; its values are read from its file
    // then, since its stamp is new. Nothing is trusted from before the post.
    c.stale = true;
    c.trusted = false;
}

}  // namespace kestle::messages
