// The per-forum index of a spool directory: its article numbers and the header values that
// listings and searches read, kept beside the system's own files, written aside and renamed,
// checked against the directory before every use. A missing or stale index only costs speed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::messages {

struct context;

// How the spool was reached, for the tests and the benchmarks.
struct spool_counters {
    long directory_scans = 0;  // walks of a spool directory, plain or to make an index
    long header_reads = 0;     // article files read for an index
    long index_loads = 0;      // index files taken from disk
    long index_writes = 0;     // index files written
    long rebuilds = 0;         // indexes made or brought up to date from the directory
    long damaged = 0;          // index files (or parts of them) found damaged and dropped
};

// What a directory was when it was walked: any change of its entries changes its times, and
// its change time cannot be set back by anybody.
struct directory_stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const directory_stamp&) const = default;
};

// What an article file was when its headers were read.
struct file_stamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const file_stamp&) const = default;
};

// One number of the directory. An entry without the article flag stands for a name that reads
// as the number without being it ("007"): the scans count it, but the article's own file is
// not there.
struct index_entry {
    std::int32_t number = 0;
    std::uint32_t flags = 0;
    std::uint64_t record_offset = 0;  // of its header values, in the record region
    std::uint32_t record_length = 0;
    std::uint32_t record_crc = 0;
    file_stamp stamp;  // of the article's file when its values were read
};
inline constexpr std::uint32_t entry_article = 1;  // the file named by the number is there
inline constexpr std::uint32_t entry_settled = 2;  // its values were read when it was at rest

// The index of one spool directory, in memory (as made from the directory) or read from its
// file a block at a time. Every query answers as a walk of the directory would have answered
// when the index was made, or says the index is damaged (nothing), after which it is not used
// again.
class spool_index {
  public:
    std::string directory;
    directory_stamp stamp;
    std::int64_t built_ns = 0;  // when the walk that made it began
    std::int32_t low = 0, high = 0;
    std::uint32_t count = 0;
    // Numbers of articles read while their files were still being written: their values are
    // taken from the files themselves until a later walk finds them at rest.
    std::vector<std::int32_t> unsettled;
    std::int64_t newest_unsettled_ns = 0;

    // 1 when the article's own file is there, 0 when not; nothing when damaged.
    std::optional<int> is_article(std::int32_t number);
    // The nearest number beyond (direction +1) or before (-1) number, 0 when none.
    std::optional<std::int32_t> neighbour(std::int32_t number, int direction);
    // The entry of a number, or an empty one (number 0) when the directory has none.
    std::optional<index_entry> entry_of(std::int32_t number);
    // The stored values of an entry: pairs of header position and value, in table order.
    std::optional<std::vector<std::pair<int, std::string_view>>> values_of(const index_entry& e);
    bool is_unsettled(std::int32_t number) const;

    // The image of the file: what write gives to disk and load takes back.
    std::string encode() const;
    // An index from the bytes at the start of its file; the rest is read when asked for.
    static std::unique_ptr<spool_index> load(platform::file f, const std::string& directory);

    // Made from the directory: every entry and its values in memory.
    std::vector<index_entry> entries;
    std::string records;
    bool in_memory = true;

    // Brings everything of a loaded index into memory (to make the next one from it).
    bool read_everything();

  private:
    struct block {
        std::int32_t first = 0;
        std::uint32_t crc = 0;
        std::vector<index_entry> entries;  // empty until read
        bool read = false;
    };
    std::optional<std::size_t> position_of(std::int32_t number, bool& found);
    const index_entry* entry_at(std::size_t i);
    bool read_block(std::size_t b);

    platform::file file_;
    std::int64_t file_length_ = 0;
    std::uint64_t entries_offset_ = 0, records_offset_ = 0;
    std::uint32_t block_entries_ = 0;
    std::vector<block> blocks_;
    std::string buffer_;  // read-ahead of the record region
    std::uint64_t buffer_at_ = 0;
    bool broken_ = false;
};

// What the node holds of the index of the forum it is in.
struct spool_index_cache {
    bool enabled = true;  // tests turn it off to have every operation walk the directory
    // Each article whose values a listing or a peek takes from the index has its file looked
    // at: one written over in place (which the directory does not show) is read again.
    bool check_article_files = true;
    // A directory changed within this long before the walk that made an index may change
    // again within the same tick of its clock unseen: such an index is checked again.
    std::int64_t racy_margin_ns = 2'000'000'000;
    std::string directory;  // the spool directory the loaded index describes; empty: none
    std::shared_ptr<spool_index> loaded;
    bool stale = false;  // this system changed the directory since: walk it before the next use
    spool_counters counters;
    bool write_failure_logged = false;
};

// The index of a spool directory (held open by the caller for the operation), current for one
// operation, or null when the operation must walk the directory itself (the index turned off,
// no system tree).
spool_index* spool_index_for(context& n, const std::string& directory,
                             const platform::open_directory& open);
// Drops the index after it found itself damaged; its file goes too, and the next use makes it
// again from the directory.
void spool_index_damaged(context& n);
// Where the index of a directory is kept: the index folder of the system tree, the directory's
// absolute path made into a file name (every byte outside A-Z a-z 0-9 . _ - written as %XX).
std::string spool_index_file(context& n, const std::string& directory);
// The posting code's note that this system wrote (or removed) an article of the current forum:
// its values are taken now, and the directory is walked again before the index answers next.
void spool_index_note_article(context& n, std::int32_t number);

// The index's checksum (CRC-32C).
std::uint32_t index_crc(std::string_view bytes, std::uint32_t crc = 0);
// Whether an index made at built_ns can be trusted for a directory last changed at changed_ns.
bool stamp_is_clear(std::int64_t built_ns, std::int64_t changed_ns, std::int64_t margin_ns);

}  // namespace kestle::messages
