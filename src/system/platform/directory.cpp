// Directory walks and file status on POSIX calls.
#include "system/platform/directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kestle::platform {

namespace {

// Tells what a path, an open file or a directory's entry is, and reads the clocks needed to judge
// its times. Every stat result passes through from_stat, so kinds, times and permissions are
// worked out alike. An open_directory holds one descriptor, and lookups go relative to it, so they
// stay with the same directory even if it is renamed. The shared doubles shift file times and can
// replace the clock id, but leave wall_clock_ns and monotonic_ns alone, which is how a test sets
// the two apart.
file_kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return file_kind::regular;
    if (S_ISDIR(mode)) return file_kind::directory;
    if (S_ISCHR(mode)) return file_kind::character_device;
    if (S_ISFIFO(mode)) return file_kind::fifo;
    return file_kind::other;
}

// Seconds are widened before multiplying; 64 bits of nanoseconds reach about 292 years either side
// of 1970.
std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

clock_double doubles;

// A file system's time as the test double makes it.
std::int64_t file_system_time(std::int64_t ns) {
    // The shift comes before the cut, so the result is still a multiple of the tick.
    ns -= doubles.file_system_behind_ns;
    if (std::int64_t tick = doubles.file_system_tick_ns; tick > 0) {
        std::int64_t r = ns % tick;
        // Rounds down on both sides of 1970, since % keeps the sign of ns: with a tick of 10, 27
        // becomes 20, and -3 has remainder -3, loses 7 and becomes -10.
        ns -= r < 0 ? r + tick : r;
    }
    return ns;
}

file_status from_stat(const struct stat& st) {
    file_status s;
    s.kind = kind_of_mode(st.st_mode);
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::int64_t>(st.st_size);
    s.modified_ns = file_system_time(nanoseconds(st.st_mtim));
    s.changed_ns = file_system_time(nanoseconds(st.st_ctim));
    s.permissions = static_cast<unsigned>(st.st_mode) & 07777u;
    // Can be true only after a lookup that did not follow links; kind is then other, as
    // kind_of_mode has no case for a link.
    s.link = S_ISLNK(st.st_mode);
    return s;
}

}  // namespace

result<file_status> status_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_failure("stat", path);
    return from_stat(st);
}

result<file_status> status_of(const file& f) {
    struct stat st {};
    if (::fstat(f.descriptor(), &st) != 0) return last_failure("fstat", f.path());
    return from_stat(st);
}

// The stored time is a whole second, and the inode's change time still moves to the present.
status set_modified_time(const std::string& path, std::int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return last_failure("utimensat", path);
    return {};
}

result<open_directory> open_directory::open(const std::string& path) {
    int fd;
    do {
        // O_DIRECTORY makes any other kind of file fail here rather than at the first walk, and
        // O_CLOEXEC keeps the descriptor out of child programs.
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_failure("open", path);
    return open_directory(fd, path);
}

open_directory::~open_directory() {
    if (fd_ >= 0) ::close(fd_);
}

open_directory::open_directory(open_directory&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
    // Leaves the source without a descriptor, so its destructor does not close the one now owned
    // here.
    other.fd_ = -1;
}

open_directory& open_directory::operator=(open_directory&& other) noexcept {
    // Without this check a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

result<file_status> open_directory::status() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_failure("stat", path_);
    return from_stat(st);
}

// Opening "." anew gives each call its own read position, so it starts at the first name; a dup
// would share the position. An error partway discards the names gathered so far.
result<std::vector<directory_entry>> open_directory::entries() const {
    // A descriptor of its own for the walk, so that the directory's stays for the lookups.
    int walk = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk < 0) return last_failure("open", path_);
    DIR* d = ::fdopendir(walk);
    if (!d) {
        // Taken before close, which could change errno. The descriptor passes to the DIR only when
        // fdopendir succeeds, so here it must be closed by hand.
        failure f = last_failure("opendir", path_);
        ::close(walk);
        return f;
    }
    std::vector<directory_entry> out;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each stored entry, because the allocations in between may set it.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        directory_entry entry;
        entry.name.assign(name);
        entry.inode = static_cast<std::uint64_t>(e->d_ino);
        switch (e->d_type) {
            case DT_REG:
                entry.kind = file_kind::regular;
                entry.kind_known = true;
                break;
            case DT_DIR:
                entry.kind = file_kind::directory;
                entry.kind_known = true;
                break;
            case DT_CHR:
                entry.kind = file_kind::character_device;
                entry.kind_known = true;
                break;
            case DT_FIFO:
                entry.kind = file_kind::fifo;
                entry.kind_known = true;
                break;
            case DT_BLK:
            case DT_SOCK:
                entry.kind = file_kind::other;
                entry.kind_known = true;
                break;
            // The directory does not say what the link leads to, so kind keeps its default of
            // other; check kind_known before relying on kind.
            case DT_LNK:
                entry.link = true;
                break;
            default:  // a file system that does not say
                break;
        }
        out.push_back(std::move(entry));
        errno = 0;
    }
    // Captured before closedir can change errno; an error of 0 means the walk simply reached its
    // end.
    failure f = last_failure("readdir", path_);
    ::closedir(d);
    if (f.error != 0) return f;
    return out;
}

// The lookup uses the held descriptor and path_ serves only the failure's text. An absolute name
// would ignore the directory altogether.
result<file_status> open_directory::status_of_entry(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, 0) != 0) return last_failure("stat", path_ + "/" + name);
    return from_stat(st);
}

result<file_status> open_directory::link_status_of_entry(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return last_failure("stat", path_ + "/" + name);
    return from_stat(st);
}

std::int64_t wall_clock_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// CLOCK_BOOTTIME is used because CLOCK_MONOTONIC on Linux stands still during suspend.
std::int64_t monotonic_ns() {
    struct timespec t {};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return nanoseconds(t);
}

std::string clock_id() {
    // Tested on every call, ahead of the cached id, so a test can set or clear its own at any
    // time.
    if (!doubles.clock_id.empty()) return doubles.clock_id;
    // The kernel's id of this boot, read once: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
    static const std::string id = [] {
        result<std::string> text = read_file("/proc/sys/kernel/random/boot_id");
        if (!text) return std::string();
        std::string bytes;
        int half = -1;
        for (char ch : *text) {
            // Pairs of hex digits become bytes and dashes are skipped: '3' waits in half, then 'f'
            // gives 3 << 4 | 15 = 63.
            int v = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            if (v < 0) continue;
            if (half < 0) {
                half = v;
            } else {
                bytes.push_back(static_cast<char>(half << 4 | v));
                half = -1;
            }
        }
        // A text that yields too few or too many bytes gives no id at all, and that result is
        // cached like a good one.
        return bytes.size() == 16 ? bytes : std::string();
    }();
    return id;
}

result<file_status> file_system_now(const std::string& folder) {
    std::string path = folder + "/.clock";
    int fd;
    do {
        // O_NOFOLLOW makes a symbolic link of this name fail the open, so no file elsewhere gets
        // touched.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_failure("open", path);
    // Both times set to "now" as the file system tells it (an NFS server sets its own).
    struct stat st {};
    if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) {
        failure f = last_failure("utime", path);
        ::close(fd);
        return f;
    }
    ::close(fd);
    return from_stat(st);
}

clock_double& clock_doubles() {
    return doubles;
}

}  // namespace kestle::platform
