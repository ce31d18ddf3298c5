// The per-forum index of a spool directory: its article numbers, made from the names alone, and
// the header values that listings and searches read, taken from an article's file the first
// time they are asked for; kept in memory for the forum the node is in and beside the system's
// own files once the directory is at rest. It answers exactly as the walk of the directory, and
// a missing, stale, damaged or unwritable index only costs speed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::messages {

struct context;

// How the spool was reached, for the tests and the benchmarks.
struct spool_counters {
    long directory_scans = 0;  // walks of a spool directory, plain or for the index
    long header_reads = 0;     // article header blocks read for the index's values
    long index_loads = 0;      // index files taken from disk
    long index_writes = 0;     // index files written whole
    long index_appends = 0;    // values added at the end of an index file
    long rebuilds = 0;         // indexes made from a walk of a directory at rest
    long damaged = 0;          // index files (or parts of them) found damaged and dropped
    long clock_probes = 0;     // readings of the file system's clock
};

// What a directory was when it was walked: any change of its entries changes its times, unless
// it falls within the same tick of the file system's clock; its change time cannot be set back
// by anybody.
struct directory_stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const directory_stamp&) const = default;
};

// What an article's file was when its headers were read.
struct file_stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const file_stamp&) const = default;
};

// One number of the directory: a name that is no symbolic link and reads as the number. It may
// be the article's own file ("12") or only read as its number ("012"): the walk counts both.
struct index_entry {
    std::int32_t number = 0;
    std::uint32_t flags = 0;
    std::uint64_t record_offset = 0;  // of its header values, in the record region
    std::uint32_t record_length = 0;
    std::uint32_t record_crc = 0;
    file_stamp stamp;             // of the article's own file when its values were read
    std::int64_t read_fs_ns = 0;  // the file system's time when that read began; 0: not known
};
inline constexpr std::uint32_t entry_values = 1;  // the record holds the values of that file

// Header values of an article read from its own file: pairs of table position and value.
struct article_values {
    file_stamp stamp;
    std::string record;
    // Read when the file was at rest: nothing can change it without changing its stamp. Values
    // read sooner are read again until then.
    bool settled = false;
    std::int64_t first_seen_ns = 0;  // when this node first saw that stamp (monotonic clock)
    std::int64_t read_fs_ns = 0;     // the file system's time when the read began; 0: not known
    bool in_file = false;            // written to the index file already
};

using value_list = std::vector<std::pair<int, std::string_view>>;

// The index of one spool directory as one walk of it found it, in memory or read from its file
// a block at a time. Links are kept by name, not by number: what they point to can come and go
// without the directory changing, so they are looked up each time they are used.
class spool_index {
  public:
    std::string directory;
    directory_stamp stamp;
    // The file system's time when the walk that made it began (0: not known), and the clock id
    // of the node that wrote it (empty: made in this process).
    std::int64_t walk_fs_ns = 0;
    std::string writer;
    std::int32_t low = 0, high = 0;  // of the entries, links apart
    std::uint32_t count = 0;
    std::vector<std::string> links;
    // Values added at the end of its file after it was written, by number.
    std::map<std::int32_t, article_values> appended;
    std::uint64_t proper_length = 0;  // where those begin in the file
    std::uint64_t appended_bytes = 0;
    bool appended_damaged = false;

    // The nearest number beyond (direction +1) or before (-1) number among the entries, 0 when
    // none; nothing when the index is damaged.
    std::optional<std::int32_t> neighbour(std::int32_t number, int direction);
    // The entry of a number, or an empty one (number 0) when there is none.
    std::optional<index_entry> entry_of(std::int32_t number);
    // The stored values of an entry, valid until the next call.
    std::optional<value_list> values_of(const index_entry& e);

    // The image of the file: what write gives to disk and load takes back.
    std::string encode() const;
    // An index from the bytes at the start of its file and the values appended to it; the
    // entries are read when asked for.
    static std::unique_ptr<spool_index> load(platform::file f, const std::string& directory);
    // Values appended to a file, as they are written after its end.
    static std::string encode_appended(std::int32_t number, const article_values& v);

    // Made from a walk: every entry and its values in memory.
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
    std::uint64_t entries_offset_ = 0, records_offset_ = 0;
    std::uint32_t block_entries_ = 0;
    std::vector<block> blocks_;
    std::string buffer_;  // read-ahead of the record region
    std::uint64_t buffer_at_ = 0;
    bool broken_ = false;
};

// What the node holds of the index of the forum it is in, and what it has itself seen of the
// directory and of the file system's clock.
struct spool_index_cache {
    bool enabled = true;  // tests turn it off to have every operation walk the directory
    // Each article whose values a listing or a peek takes from the index has its file looked
    // at: one written over in place (which the directory does not show) is read again.
    bool check_article_files = true;
    // Longer than any tick of a file system's clock: a stamp seen unchanged for this long can
    // no longer be shared by a later change.
    std::int64_t racy_margin_ns = 2'000'000'000;
    // The file system's own clock may be read to see at once that a stamp is old; tests turn it
    // off to have only this node's own observation.
    bool use_file_system_clock = true;

    std::string directory;  // the spool directory all below describes; empty: none
    std::shared_ptr<spool_index> loaded;
    // The numbers of loaded are the directory's for as long as its stamp is loaded->stamp.
    bool trusted = false;
    bool stale = false;  // this system changed the directory since: walk it before the next use
    bool looked_for_file = false;
    std::optional<directory_stamp> on_disk;  // the stamp of the index file as last read or written
    bool write_failed = false;
    bool rewrite_wanted = false;  // the file's appended values were found damaged
    std::unordered_map<std::int32_t, article_values> learnt;  // values read since loaded was made
    std::size_t unwritten_bytes = 0;  // of the settled ones the file lacks, as appended there

    // This node's observation of the directory: the stamp last seen, since when (monotonic
    // clock), and when the stamp before it was last seen (0: none was).
    std::optional<directory_stamp> seen;
    std::int64_t seen_since_ns = 0, seen_last_ns = 0, other_seen_ns = 0;

    // The file system's clock as last read: its time and this node's monotonic time then.
    struct file_system_clock {
        bool have = false;
        std::uint64_t device = 0;
        std::int64_t fs_ns = 0, at_ns = 0;
        std::int64_t tried_ns = 0;
        bool tried = false;
    } fs_clock;

    spool_counters counters;
    bool write_failure_logged = false;
};

// One operation's use of the index of the current forum's directory (held open by the caller for
// the operation). The numbers come from the index when it is current, else from one walk of the
// names made for this operation and kept for the rest of it; an index is made from a walk and
// kept only when the directory was at rest before the walk began. What the operation learnt of
// header values is kept when it ends.
class spool_lookup {
  public:
    spool_lookup(context& n, const std::string& directory, const platform::open_directory& open);
    ~spool_lookup();
    spool_lookup(const spool_lookup&) = delete;
    spool_lookup& operator=(const spool_lookup&) = delete;

    // The lowest and highest number, as the walk gives them.
    std::pair<std::int32_t, std::int32_t> range();
    // The nearest number beyond or before number, as the walk gives it; 0 when none.
    std::int32_t neighbour(std::int32_t number, int direction);
    // The stored values of an article whose own file has this status (just taken), or nothing:
    // then its file is read, and learn is told. Valid until the next call.
    std::optional<value_list> values(std::int32_t number, const platform::file_status& st);
    // The header set holds what the article's file gave, read from began (monotonic clock) on,
    // when the file had the status before.
    void learn(std::int32_t number, const platform::file_status& before, std::int64_t began);

  private:
    struct walked_link {
        std::string name;
        std::int32_t number = 0;
        bool counts = false;  // it pointed to a regular file when walked
    };
    struct walk_result {
        // Written out: an implicit one is not yet usable where the enclosing class declares the
        // optional member that holds it (clang refuses the emplace).
        walk_result() {}
        std::vector<std::int32_t> numbers;  // of the names that are no links
        bool sorted = false;
        int queries = 0;  // a second neighbour search sorts the numbers
        std::vector<walked_link> links;
        std::int32_t low = 0, high = 0;  // of all that counted
    };

    void need_numbers();
    void walk();
    bool link_counts(const std::string& name) const;
    void keep();
    bool stored_trusted(const file_stamp& f, std::int64_t read_fs_ns, const std::string& writer);

    context& n_;
    std::string directory_;
    const platform::open_directory& open_;
    bool from_index_ = false;
    std::optional<walk_result> walk_;
    std::string scratch_;  // values handed out from memory
    value_list handed_;
};

// The lookup of one operation, or null when the operation must walk the directory itself (the
// index turned off, no system tree).
std::unique_ptr<spool_lookup> spool_lookup_for(context& n, const std::string& directory,
                                               const platform::open_directory& open);
// Drops the index after it found itself damaged; its file goes too, and the next use makes it
// again from the directory.
void spool_index_damaged(context& n);
// Where the index of a directory is kept: the index folder of the system tree, the directory's
// absolute path made into a file name (every byte outside A-Z a-z 0-9 . _ - written as %XX).
std::string spool_index_file(context& n, const std::string& directory);
// The posting code's note that this system wrote (or removed) an article of the current forum:
// the directory is walked again before the index answers next.
void spool_index_note_article(context& n, std::int32_t number);

// The index's checksum (CRC-32C).
std::uint32_t index_crc(std::string_view bytes, std::uint32_t crc = 0);
// Whether the moment at_ns lies clearly after a change stamped changed_ns, both read on the same
// clock (the file system's): later than the margin, so that no tick holds both.
bool stamp_is_clear(std::int64_t at_ns, std::int64_t changed_ns, std::int64_t margin_ns);

}  // namespace kestle::messages
