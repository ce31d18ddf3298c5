// The per-forum spool index: made from a walk of the spool directory (the header values by
// read_header_block itself, so that it answers exactly as the files do), checked against the
// directory's stamp before every use, kept in memory for the forum the node is in, and written
// to the index folder of the system tree once the directory has been at rest long enough.
//
// The file, little-endian throughout:
//   0    8  magic "KSPOOLIX"           64  4  count of entries
//   8    4  version (1)                68  4  low
//   12   4  header length (128)        72  4  high
//   16   8  file length                76  4  entries per block (1024)
//   24   8  directory's device         80  4  blocks
//   32   8  directory's inode          84  4  path length
//   40   8  directory's mtime (ns)     88  8  offset of the block table
//   48   8  directory's ctime (ns)     96  8  offset of the entries
//   56   8  when the walk began (ns)   104 8  offset of the record region
//                                      112 12 zero
//                                      124 4  CRC of bytes 0..123, the path and the block table
//   then the directory's path, the block table (per block: its first number and the CRC of its
//   entries), the entries (56 bytes: number, flags, record offset (8), length, CRC, and the
//   stamp of the article's file: inode, size, mtime, ctime, 8 bytes each), and the records: per
//   article, for each header with a value, its table position (1 byte), the value's length
//   (2 bytes) and the value.
// Entering a forum reads the first block of the file (header, path, block table) and nothing
// else; a listing reads the blocks and records it needs, each checked by its CRC.
#include "messages/spool_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/logs.h"
#include "messages/context.h"
#include "messages/spool.h"

namespace kestle::messages {

namespace {

constexpr char magic[8] = {'K', 'S', 'P', 'O', 'O', 'L', 'I', 'X'};
constexpr std::uint32_t version = 1;
constexpr std::uint32_t header_length = 128;
constexpr std::uint32_t entries_per_block = 1024;
constexpr std::size_t entry_size = 56;
constexpr std::size_t block_ref_size = 8;
constexpr std::size_t read_ahead = 64 * 1024;
constexpr std::size_t longest_path = 4096;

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

index_entry decode_entry(const char* p) {
    index_entry e;
    e.number = static_cast<std::int32_t>(get32(p));
    e.flags = get32(p + 4);
    e.record_offset = get64(p + 8);
    e.record_length = get32(p + 16);
    e.record_crc = get32(p + 20);
    e.stamp.inode = get64(p + 24);
    e.stamp.size = static_cast<std::int64_t>(get64(p + 32));
    e.stamp.modified_ns = static_cast<std::int64_t>(get64(p + 40));
    e.stamp.changed_ns = static_cast<std::int64_t>(get64(p + 48));
    return e;
}

void encode_entry(std::string& out, const index_entry& e) {
    put32(out, static_cast<std::uint32_t>(e.number));
    put32(out, e.flags);
    put64(out, e.record_offset);
    put32(out, e.record_length);
    put32(out, e.record_crc);
    put64(out, e.stamp.inode);
    put64(out, static_cast<std::uint64_t>(e.stamp.size));
    put64(out, static_cast<std::uint64_t>(e.stamp.modified_ns));
    put64(out, static_cast<std::uint64_t>(e.stamp.changed_ns));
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
    return file_stamp{s.inode, s.size, s.modified_ns, s.changed_ns};
}

// The later of a name's two times: a modification time set into the future counts too.
std::int64_t latest(std::int64_t modified_ns, std::int64_t changed_ns) {
    return std::max(modified_ns, changed_ns);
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

bool stamp_is_clear(std::int64_t built_ns, std::int64_t changed_ns, std::int64_t margin_ns) {
    // A change stamped in the tick of the walk, or later, could have followed the walk unseen.
    return built_ns - changed_ns > margin_ns;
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
    std::uint64_t region = static_cast<std::uint64_t>(file_length_) - records_offset_;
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

std::optional<int> spool_index::is_article(std::int32_t number) {
    bool found = false;
    std::optional<std::size_t> at = position_of(number, found);
    if (!at) return std::nullopt;
    if (!found) return 0;
    const index_entry* e = entry_at(*at);
    if (!e) return std::nullopt;
    return (e->flags & entry_article) ? 1 : 0;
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

std::optional<std::vector<std::pair<int, std::string_view>>> spool_index::values_of(
    const index_entry& e) {
    std::vector<std::pair<int, std::string_view>> out;
    if (!(e.flags & entry_article) || e.record_length == 0) return out;
    std::string_view r;
    if (in_memory) {
        if (e.record_offset + e.record_length > records.size()) return std::nullopt;
        r = std::string_view(records).substr(e.record_offset, e.record_length);
    } else {
        if (broken_) return std::nullopt;
        if (e.record_offset < buffer_at_ ||
            e.record_offset + e.record_length > buffer_at_ + buffer_.size()) {
            std::uint64_t region = static_cast<std::uint64_t>(file_length_) - records_offset_;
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

bool spool_index::is_unsettled(std::int32_t number) const {
    return !unsettled.empty() && std::binary_search(unsettled.begin(), unsettled.end(), number);
}

// The file.

std::string spool_index::encode() const {
    std::uint32_t blocks = (count + entries_per_block - 1) / entries_per_block;
    std::uint64_t blocks_at = align8(header_length + directory.size());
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
    put64(out, static_cast<std::uint64_t>(built_ns));
    put32(out, count);
    put32(out, static_cast<std::uint32_t>(low));
    put32(out, static_cast<std::uint32_t>(high));
    put32(out, entries_per_block);
    put32(out, blocks);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put64(out, blocks_at);
    put64(out, entries_at);
    put64(out, records_at);
    put64(out, 0);
    put32(out, 0);
    put32(out, 0);  // the header's CRC, below
    out += directory;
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
    crc = index_crc(std::string_view(out).substr(header_length, entries_at - header_length), crc);
    set32(out, 124, crc);
    return out;
}

std::unique_ptr<spool_index> spool_index::load(platform::file f, const std::string& directory) {
    platform::result<std::int64_t> size = f.size();
    if (!size || *size < static_cast<std::int64_t>(header_length)) return nullptr;
    std::string head(static_cast<std::size_t>(std::min<std::int64_t>(*size, 4096)), '\0');
    if (!f.read_exact_at(0, head.data(), head.size())) return nullptr;
    const char* h = head.data();
    if (std::memcmp(h, magic, sizeof magic) != 0 || get32(h + 8) != version ||
        get32(h + 12) != header_length || get64(h + 16) != static_cast<std::uint64_t>(*size))
        return nullptr;
    auto idx = std::make_unique<spool_index>();
    idx->stamp.device = get64(h + 24);
    idx->stamp.inode = get64(h + 32);
    idx->stamp.modified_ns = static_cast<std::int64_t>(get64(h + 40));
    idx->stamp.changed_ns = static_cast<std::int64_t>(get64(h + 48));
    idx->built_ns = static_cast<std::int64_t>(get64(h + 56));
    idx->count = get32(h + 64);
    idx->low = static_cast<std::int32_t>(get32(h + 68));
    idx->high = static_cast<std::int32_t>(get32(h + 72));
    idx->block_entries_ = get32(h + 76);
    std::uint32_t blocks = get32(h + 80);
    std::uint32_t path_length = get32(h + 84);
    std::uint64_t blocks_at = get64(h + 88);
    idx->entries_offset_ = get64(h + 96);
    idx->records_offset_ = get64(h + 104);
    std::uint32_t header_crc = get32(h + 124);
    // Every offset follows from the counts: a file whose do not is not ours, or damaged.
    std::uint64_t length = static_cast<std::uint64_t>(*size);
    if (path_length > longest_path || idx->block_entries_ != entries_per_block ||
        idx->count > length / entry_size ||
        blocks != (idx->count + entries_per_block - 1) / entries_per_block ||
        blocks_at != align8(header_length + path_length) ||
        idx->entries_offset_ != blocks_at + std::uint64_t{blocks} * block_ref_size ||
        idx->records_offset_ != idx->entries_offset_ + std::uint64_t{idx->count} * entry_size ||
        idx->records_offset_ > length)
        return nullptr;
    if (head.size() < idx->entries_offset_) {
        head.resize(idx->entries_offset_);
        if (!f.read_exact_at(0, head.data(), head.size())) return nullptr;
        h = head.data();
    }
    std::uint32_t crc = index_crc(std::string_view(head).substr(0, 124));
    crc = index_crc(
        std::string_view(head).substr(header_length, idx->entries_offset_ - header_length), crc);
    if (crc != header_crc) return nullptr;
    idx->directory.assign(h + header_length, path_length);
    if (idx->directory != directory) return nullptr;
    if ((idx->count == 0) != (idx->low == 0 && idx->high == 0) || idx->low > idx->high)
        return nullptr;
    idx->blocks_.resize(blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const char* p = h + blocks_at + std::size_t{b} * block_ref_size;
        idx->blocks_[b].first = static_cast<std::int32_t>(get32(p));
        idx->blocks_[b].crc = get32(p + 4);
        if (b > 0 && idx->blocks_[b].first <= idx->blocks_[b - 1].first) return nullptr;
    }
    if (blocks > 0 && idx->blocks_[0].first != idx->low) return nullptr;
    idx->file_length_ = *size;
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
    std::string rec(
        static_cast<std::size_t>(static_cast<std::uint64_t>(file_length_) - records_offset_), '\0');
    if (!file_.read_exact_at(static_cast<std::int64_t>(records_offset_), rec.data(), rec.size())) {
        broken_ = true;
        return false;
    }
    for (const index_entry& e : es)
        if (index_crc(std::string_view(rec).substr(e.record_offset, e.record_length)) !=
            e.record_crc)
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

struct walked {
    std::int32_t number = 0;
    bool article = false;
    bool settled = false;
    file_stamp stamp;
    std::string record;
};

// The entry of an index made from the directory before, when its file has not changed since.
std::optional<std::string_view> reusable(const spool_index* old, std::int32_t number,
                                         const file_stamp& s) {
    if (!old || !old->in_memory) return std::nullopt;
    auto it = std::lower_bound(old->entries.begin(), old->entries.end(), number,
                               [](const index_entry& e, std::int32_t v) { return e.number < v; });
    if (it == old->entries.end() || it->number != number) return std::nullopt;
    if ((it->flags & (entry_article | entry_settled)) != (entry_article | entry_settled))
        return std::nullopt;
    if (it->stamp != s) return std::nullopt;
    return std::string_view(old->records).substr(it->record_offset, it->record_length);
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

// Walks the directory and makes its index, taking what is still right from the old one. The
// header set is left as it was.
std::unique_ptr<spool_index> make_index(context& n, const std::string& directory,
                                        const spool_index* old) {
    auto& c = n.msg.spool_index;
    std::array<std::string, header_count> saved;
    for (std::size_t i = 0; i < header_count; ++i)
        saved[i] = n.msg.hdr.table[i].value;
    std::vector<walked> found;
    std::int64_t began = 0;
    directory_stamp at_start;
    bool made = false;
    // A directory that changes during the walk is walked again; after three tries the last walk
    // stands (its stamp no longer matches, so the next operation walks once more).
    for (int attempt = 0; attempt < 3; ++attempt) {
        began = platform::wall_clock_ns();
        platform::result<platform::open_directory> d = platform::open_directory::open(directory);
        if (!d) break;
        platform::result<platform::file_status> st0 = d->status();
        if (!st0) break;
        at_start = stamp_of(*st0);
        ++c.counters.directory_scans;
        platform::result<std::vector<platform::directory_entry>> names = d->entries();
        if (!names) break;
        found.clear();
        found.reserve(names->size());
        for (const platform::directory_entry& e : *names) {
            std::int32_t number = article_number(e.name);
            if (number == 0) continue;
            bool own_name = e.name == std::to_string(number);
            if (e.kind_known && e.kind != platform::file_kind::regular) continue;
            if (!own_name && e.kind_known) {
                found.push_back(walked{number, false, true, {}, {}});
                continue;
            }
            platform::result<platform::file_status> fs = d->status_of_entry(e.name);
            if (!fs || fs->kind != platform::file_kind::regular) continue;
            if (!own_name) {
                found.push_back(walked{number, false, true, {}, {}});
                continue;
            }
            walked w{number, true, true, file_stamp_of(*fs), {}};
            if (std::optional<std::string_view> r = reusable(old, number, w.stamp)) {
                w.record.assign(*r);
            } else {
                ++c.counters.header_reads;
                read_header_block(n, text_ref{1, directory + "/" + e.name, 0, 0});
                w.record = record_of(n.msg.hdr);
                // A file still being written may be more than what was read: it is read again
                // from the file itself until a later walk finds it at rest.
                platform::result<platform::file_status> after = d->status_of_entry(e.name);
                w.settled = after && file_stamp_of(*after) == w.stamp &&
                            stamp_is_clear(began, latest(w.stamp.modified_ns, w.stamp.changed_ns),
                                           c.racy_margin_ns);
            }
            found.push_back(std::move(w));
        }
        made = true;
        platform::result<platform::file_status> st1 = d->status();
        if (st1 && stamp_of(*st1) == at_start) break;
    }
    for (std::size_t i = 0; i < header_count; ++i)
        n.msg.hdr.table[i].value = std::move(saved[i]);
    if (!made) return nullptr;
    ++c.counters.rebuilds;

    std::sort(found.begin(), found.end(), [](const walked& a, const walked& b) {
        return a.number != b.number ? a.number < b.number : a.article > b.article;
    });
    auto idx = std::make_unique<spool_index>();
    idx->directory = directory;
    idx->stamp = at_start;
    idx->built_ns = began;
    for (walked& w : found) {
        if (!idx->entries.empty() && idx->entries.back().number == w.number) continue;
        index_entry e;
        e.number = w.number;
        e.flags = (w.article ? entry_article : 0) | (w.settled ? entry_settled : 0);
        e.record_offset = idx->records.size();
        e.record_length = static_cast<std::uint32_t>(w.record.size());
        e.record_crc = index_crc(w.record);
        e.stamp = w.stamp;
        idx->records += w.record;
        idx->entries.push_back(e);
        if (!w.settled) {
            idx->unsettled.push_back(w.number);
            idx->newest_unsettled_ns =
                std::max(idx->newest_unsettled_ns, latest(w.stamp.modified_ns, w.stamp.changed_ns));
        }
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

// Writes the index once it can be trusted by the next reader: made after the directory came to
// rest, with every article read at rest. A failure only costs the next run the walk.
void write_index(context& n, const spool_index& idx) {
    auto& c = n.msg.spool_index;
    std::string folder = n.cfg.kestle + "/index";
    if (!platform::is_directory(folder)) {
        if (platform::status s = platform::make_directories(folder, platform::private_directories);
            !s) {
            if (!c.write_failure_logged)
                core::log_line(n, "errors", "spool index " + s.error().text());
            c.write_failure_logged = true;
            return;
        }
    }
    platform::status s = platform::replace_file(spool_index_file(n, idx.directory), idx.encode(),
                                                platform::private_files);
    if (!s) {
        if (!c.write_failure_logged) core::log_line(n, "errors", "spool index " + s.error().text());
        c.write_failure_logged = true;
        return;
    }
    ++c.counters.index_writes;
}

bool worth_writing(const context& n, const spool_index& idx) {
    return idx.unsettled.empty() &&
           stamp_is_clear(idx.built_ns, latest(idx.stamp.modified_ns, idx.stamp.changed_ns),
                          n.msg.spool_index.racy_margin_ns);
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
    return n.cfg.kestle + "/index/" + name + ".spx";
}

spool_index* spool_index_for(context& n, const std::string& directory,
                             const platform::open_directory& open) {
    auto& c = n.msg.spool_index;
    if (!c.enabled || n.cfg.kestle.empty() || directory.empty()) return nullptr;
    platform::result<platform::file_status> st = open.status();
    if (!st || st->kind != platform::file_kind::directory) return nullptr;
    directory_stamp now = stamp_of(*st);
    std::shared_ptr<spool_index> old;
    if (c.loaded && c.directory == directory) {
        spool_index& idx = *c.loaded;
        bool fresh =
            !c.stale && idx.stamp == now &&
            stamp_is_clear(idx.built_ns, latest(now.modified_ns, now.changed_ns), c.racy_margin_ns);
        // Articles read while still being written are read again once they have come to rest.
        if (fresh && !idx.unsettled.empty() &&
            stamp_is_clear(platform::wall_clock_ns(), idx.newest_unsettled_ns, c.racy_margin_ns))
            fresh = false;
        if (fresh) return &idx;
        old = c.loaded;
    } else {
        c.loaded.reset();
        c.directory.clear();
        c.stale = false;
        platform::result<platform::file> f =
            platform::file::open(spool_index_file(n, directory), platform::open_mode::read);
        if (f) {
            std::shared_ptr<spool_index> loaded = spool_index::load(std::move(*f), directory);
            if (!loaded) {
                ++c.counters.damaged;
            } else {
                ++c.counters.index_loads;
                if (loaded->stamp == now &&
                    stamp_is_clear(loaded->built_ns, latest(now.modified_ns, now.changed_ns),
                                   c.racy_margin_ns)) {
                    c.loaded = loaded;
                    c.directory = directory;
                    return c.loaded.get();
                }
                old = loaded;
            }
        }
    }
    if (old && !old->read_everything()) {
        ++c.counters.damaged;
        old.reset();
    }
    std::unique_ptr<spool_index> made = make_index(n, directory, old.get());
    c.stale = false;
    if (!made) {
        c.loaded.reset();
        c.directory.clear();
        return nullptr;
    }
    c.loaded = std::move(made);
    c.directory = directory;
    if (worth_writing(n, *c.loaded)) write_index(n, *c.loaded);
    return c.loaded.get();
}

void spool_index_damaged(context& n) {
    auto& c = n.msg.spool_index;
    ++c.counters.damaged;
    if (c.loaded && !c.loaded->in_memory)
        (void)platform::remove_file(spool_index_file(n, c.loaded->directory));
    c.loaded.reset();
    c.directory.clear();
    c.stale = false;
}

void spool_index_note_article(context& n, std::int32_t number) {
    auto& c = n.msg.spool_index;
    const config::forum_entry* f = n.msg.forums.current();
    if (!c.loaded || !f || number <= 0) return;
    std::string directory = spool_directory(n, *f);
    if (directory != c.directory) return;
    // The walk before the next answer finds the article; its values are taken from the file
    // then, since the file's stamp is new to the index. Nothing is trusted from before the post.
    c.stale = true;
}

}  // namespace kestle::messages
