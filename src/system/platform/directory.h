// A directory held open for one walk: its entries with the kind the directory already tells,
// and the status of each name looked up beside it, plus the status (times to the nanosecond,
// inode, size) of any path; the clocks a cache needs to tell whether a directory changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/platform/files.h"
#include "system/platform/result.h"

namespace kestle::platform {

// What stat tells of a name, following symbolic links.
struct file_status {
    file_kind kind = file_kind::missing;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // nanoseconds since 1970
    std::int64_t changed_ns = 0;   // the inode's change time: no program can set it back
    bool link = false;  // the name itself is a symbolic link (told only by link_status_of_entry)
    unsigned permissions = 0;  // the mode's permission bits (0777 and the set-id bits)
};

// The status of a path; a failure when it cannot be told (a missing name, say).
result<file_status> status_of(const std::string& path);
// The status of an open file: what it is now, whatever name it goes by (or none).
result<file_status> status_of(const file& f);

// Sets a file's modification time (seconds since 1970), following symbolic links.
status set_modified_time(const std::string& path, std::int64_t seconds);

// One name of a directory, with the kind the directory gives for it. A symbolic link (or a
// file system that does not tell) says unknown: look it up with status_of_entry.
struct directory_entry {
    std::string name;
    file_kind kind = file_kind::other;
    bool kind_known = false;
    bool link = false;  // the directory says the name is a symbolic link
    std::uint64_t inode = 0;
};

class open_directory {
  public:
    static result<open_directory> open(const std::string& path);

    open_directory() = default;
    ~open_directory();
    open_directory(open_directory&& other) noexcept;
    open_directory& operator=(open_directory&& other) noexcept;
    open_directory(const open_directory&) = delete;
    open_directory& operator=(const open_directory&) = delete;

    const std::string& path() const { return path_; }
    // The directory's own status.
    result<file_status> status() const;
    // Every name but "." and "..", in no particular order.
    result<std::vector<directory_entry>> entries() const;
    // The status of a name in the directory, following symbolic links.
    result<file_status> status_of_entry(const std::string& name) const;
    // The status of the name itself: a symbolic link is told as one (link), not followed.
    result<file_status> link_status_of_entry(const std::string& name) const;

  private:
    open_directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

// The calendar clock in nanoseconds. A file system on another machine stamps its times with
// that machine's clock, which may run ahead or behind this one.
std::int64_t wall_clock_ns();
// Time since this machine started, suspend included, in nanoseconds: it never jumps, and every
// process of one boot reads the same clock.
std::int64_t monotonic_ns();
// What tells this boot of this machine from every other: two processes read the same monotonic
// clock exactly when their clock ids are equal. 16 bytes; empty when the system does not say.
std::string clock_id();
// The file system's own clock: a small file of the folder (made when missing) is touched and
// the change time the file system gives it is read back. Fails when the folder cannot be
// written. Its device says which file system's clock it is.
result<file_status> file_system_now(const std::string& folder);

// For tests: a file system whose clock runs behind this machine's and ticks coarsely, as an
// NFS server's may, and a process that passes for another machine. Every time a status tells
// is made that much earlier and cut to a multiple of the tick. Nothing in the system sets them.
struct clock_double {
    std::int64_t file_system_behind_ns = 0;
    std::int64_t file_system_tick_ns = 0;
    std::string clock_id;  // when not empty, what clock_id gives
};
clock_double& clock_doubles();

}  // namespace kestle::platform
