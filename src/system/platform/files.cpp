// The file layer on POSIX calls.
#include "system/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "system/platform/descriptor_io.h"
#include "system/platform/fault_injection.h"

namespace kestle::platform {

// Wraps POSIX descriptors and path calls so that failures come back as values carrying the
// operation, the path and the errno. A file object owns one descriptor, and its reads pass through
// read_at, on which line_reader builds its buffer. The whole-file writers share one path: write a
// hidden file in the same directory, sync it, close it, give it the final name, then sync the
// directory. That order matters, because the name must not point at content that is not yet on
// disk. Several operations first ask the fault injection hook whether to fail.
std::string failure::text() const {
    // Error 0 is not an errno here: read_exact_at uses it for a file that is shorter than asked.
    std::string what = error == 0 ? "the file ends early" : std::strerror(error);
    return operation + " " + path + ": " + what;
}

// Reads errno when it is called, so it has to come straight after the failed call, before a
// cleanup call such as close can overwrite it.
failure last_failure(std::string operation, std::string path) {
    return failure{std::move(operation), std::move(path), errno};
}

namespace {

int open_flags(open_mode mode) {
    switch (mode) {
        case open_mode::read:
            return O_RDONLY;
        case open_mode::update:
            return O_RDWR;
        case open_mode::create:
            return O_RDWR | O_CREAT;
        case open_mode::append:
            return O_WRONLY | O_APPEND | O_CREAT;
        // O_EXCL makes the existence test and the creation one step, and it also refuses a
        // symbolic link under the name instead of following it.
        case open_mode::create_new:
            return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

// Turns an injected fault into an ordinary failure. Callers return it before they reach the system
// call, so an injected failure leaves the file untouched.
status checked(faults::op which, const std::string& operation, const std::string& path) {
    faults::decision d = faults::before(which, 0, path);
    if (d.fail) return failure{operation, path, d.error};
    return {};
}

}  // namespace

result<file> file::open(const std::string& path, open_mode mode, unsigned permissions) {
    int fd;
    do {
        // O_CLOEXEC is set in the same call that opens, so no other thread can fork and exec
        // between the two and leak the descriptor. The permissions count only when the mode
        // creates a file.
        fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_failure("open", path);
    return file(fd, path, mode == open_mode::append);
}

file::~file() {
    if (fd_ >= 0) ::close(fd_);
}

file::file(file&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), append_(other.append_) {
    // Ownership moves with the number: left in place, the source's destructor would close a
    // descriptor that now belongs to this object.
    other.fd_ = -1;
}

file& file::operator=(file&& other) noexcept {
    // Without this test a self-move would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        append_ = other.append_;
        other.fd_ = -1;
    }
    return *this;
}

// Loops because pread may return less than was asked. It does not move the descriptor's file
// position, so several readers can share one file. The fault hook is asked once per call, not once
// per pread.
result<std::size_t> file::read_at(std::int64_t offset, char* buffer, std::size_t length) const {
    if (status s = checked(faults::op::read, "read", path_); !s) return s.error();
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd_, buffer + done, length - done,
                            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // Zero bytes means the end of the file: the short count is a success, and callers
            // compare it with length to notice the end.
            break;
        } else if (errno != EINTR) {
            return last_failure("read", path_);
        }
    }
    return done;
}

status file::read_exact_at(std::int64_t offset, char* buffer, std::size_t length) const {
    result<std::size_t> r = read_at(offset, buffer, length);
    if (!r) return r.error();
    // A short read set no errno, so the failure carries 0 and text() words it as an early end.
    if (*r != length) return failure{"read", path_, 0};
    return {};
}

status file::write_at(std::int64_t offset, std::string_view bytes) {
    write_options o;
    // An append file has no use for the caller's offset, so -1 is passed in its place.
    o.offset = append_ ? -1 : offset;
    o.counted = true;
    write_outcome w = write_all(fd_, bytes, o);
    if (w.error) return failure{"write", path_, w.error};
    return {};
}

status file::append(std::string_view bytes) {
    write_options o;
    o.counted = true;
    if (!append_) {
        // A file not opened for append has to look up its end first. Nothing here stops another
        // writer from moving that end before the write, which is why callers hold the file's lock.
        result<std::int64_t> end = size();
        if (!end) return end.error();
        o.offset = *end;
    }
    write_outcome w = write_all(fd_, bytes, o);
    if (w.error == 0) return {};
    // Half a line or half a record helps nobody: what went in comes out again. (The callers
    // append under the file's lock, so the end is where this write left it.)
    if (w.written > 0) {
        // The size is taken afresh and the written part subtracted, which works for both modes.
        // With 100 bytes before and 30 of 50 written, the size is now 130 and the cut goes back to
        // 100.
        result<std::int64_t> end = size();
        if (end)
            (void)::ftruncate(fd_, static_cast<off_t>(*end - static_cast<std::int64_t>(w.written)));
    }
    return failure{"write", path_, w.error};
}

result<std::int64_t> file::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_failure("stat", path_);
    return static_cast<std::int64_t>(st.st_size);
}

// A length beyond the present end makes the file longer, and the added part reads as zeros.
status file::truncate(std::int64_t length) {
    if (status s = checked(faults::op::truncate, "truncate", path_); !s) return s;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return last_failure("truncate", path_);
    return {};
}

status file::sync() {
    if (status s = checked(faults::op::fsync, "fsync", path_); !s) return s;
    if (::fsync(fd_) != 0) return last_failure("fsync", path_);
    return {};
}

result<std::string> file::read_all() const {
    std::string out;
    char buf[8192];
    for (std::int64_t at = 0;;) {
        result<std::size_t> r = read_at(at, buf, sizeof buf);
        if (!r) return r.error();
        out.append(buf, *r);
        at += static_cast<std::int64_t>(*r);
        // A block that is not full marks the end. A file of 10000 bytes gives 8192 and then 1808;
        // one of exactly 8192 needs a second read, which gives 0 and adds nothing.
        if (*r < sizeof buf) return out;
    }
}

status file::close() {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the call, so that the destructor cannot close the same number again after
    // another open has been given it.
    fd_ = -1;
    // A failed close may still have closed the descriptor: it is never tried again.
    if (::close(fd) != 0 && errno != EINTR) return last_failure("close", path_);
    return {};
}

// The caller must close what it gets, or receives -1 when nothing was open. The path stays
// readable afterwards.
int file::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Extends the buffer by one block and returns false when nothing was added, at the end or on a
// failure. Unread bytes survive either way, so next_piece can still hand out a last line that has
// no line feed.
bool line_reader::fill() {
    std::int64_t end = buffer_at_ + static_cast<std::int64_t>(buffer_.size());
    // A seek outside the buffered range makes the buffer useless, so reading starts afresh at the
    // new position. A seek inside the range keeps the bytes already held.
    if (next_ < buffer_at_ || next_ > end) {
        buffer_.clear();
        buffer_at_ = next_;
        end = next_;
    }
    // Keep what is not read yet, then read a block after it.
    buffer_.erase(0, static_cast<std::size_t>(next_ - buffer_at_));
    // buffer_at_ must follow the erase at once, since positions in the buffer are computed as
    // next_ - buffer_at_.
    buffer_at_ = next_;
    char block[4096];
    result<std::size_t> r = file_.read_at(end, block, sizeof block);
    if (!r) {
        failed_ = true;
        error_ = r.error();
        return false;
    }
    buffer_.append(block, *r);
    return *r > 0;
}

bool line_reader::next_piece(std::string& piece, std::size_t max) {
    piece.clear();
    if (max == 0) return false;
    for (;;) {
        std::size_t from = static_cast<std::size_t>(next_ - buffer_at_);
        // After a seek backwards the subtraction wraps to a huge value, so from may be used only
        // once next_ is known not to lie before the buffer.
        if (next_ >= buffer_at_ && from <= buffer_.size()) {
            std::size_t lf = buffer_.find('\n', from);
            std::size_t have = buffer_.size() - from;
            // The line feed counts towards max. With max 4, "abc\n" comes whole; with max 3 it
            // comes as "abc" and then "\n".
            if (lf != std::string::npos && lf - from + 1 <= max) {
                piece.assign(buffer_, from, lf - from + 1);
                next_ += static_cast<std::int64_t>(piece.size());
                return true;
            }
            if (have >= max) {
                piece.assign(buffer_, from, max);
                next_ += static_cast<std::int64_t>(max);
                return true;
            }
        }
        if (!fill()) {
            // The end of the file: whatever is left is the last piece.
            std::size_t at = static_cast<std::size_t>(next_ - buffer_at_);
            if (next_ < buffer_at_ || at >= buffer_.size()) return false;
            piece.assign(buffer_, at, std::min(max, buffer_.size() - at));
            next_ += static_cast<std::int64_t>(piece.size());
            return true;
        }
    }
}

bool line_reader::next_line(std::string& line, std::size_t max) {
    std::string piece;
    // One character more than max leaves room for the line feed. With max 5, "hello\n" is taken in
    // one piece, while "hello world\n" gives "hello " and the loop below passes over "world\n".
    if (!next_piece(piece, max + 1)) return false;
    bool ended = !piece.empty() && piece.back() == '\n';
    while (!ended) {
        std::string rest;
        if (!next_piece(rest, 4096)) break;
        ended = rest.back() == '\n';
    }
    // The cut comes before the length limit, so a CR or LF in the extra place does not count. With
    // max 5, "hello\r\n" gives the piece "hello\r", which becomes "hello".
    if (auto cut = piece.find_first_of("\r\n"); cut != std::string::npos) piece.resize(cut);
    if (piece.size() > max) piece.resize(max);
    line = std::move(piece);
    return true;
}

// Only the position changes; the next read decides whether the buffer still serves.
void line_reader::seek(std::int64_t position) {
    next_ = position;
}

result<std::string> read_file(const std::string& path) {
    result<file> f = file::open(path, open_mode::read);
    if (!f) return f.error();
    return f->read_all();
}

status sync_directory(const std::string& path) {
    if (status s = checked(faults::op::fsync, "fsync", path); !s) return s;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_failure("open", path);
    int r = ::fsync(fd);
    // Taken before close, which could change errno. When fsync succeeded, the value is a leftover
    // and is not used.
    failure f = last_failure("fsync", path);
    ::close(fd);
    if (r != 0) return f;
    return {};
}

namespace {

// New content is written beside the old under a name that begins with a dot, so that nothing
// that reads a directory's names takes it for one of its own (a spool reads the name "7.new" as
// article 7); a crash leaves it hidden, and never under the file's name.
std::string aside_name(const std::string& path) {
    // The process id keeps processes apart and the counter keeps calls within one process apart.
    // For "/a/7" in process 123 the first name is "/a/.7.new123-0". Staying in the same directory
    // keeps the later rename or link on one file system.
    static std::atomic<unsigned> sequence{0};
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".new" + std::to_string(::getpid()) +
           "-" + std::to_string(sequence.fetch_add(1));
}

}  // namespace

status replace_file(const std::string& path, std::string_view bytes, unsigned permissions) {
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) permissions = old.st_mode & 07777;
    std::string aside = aside_name(path);
    result<file> f = file::open(aside, open_mode::create_new, permissions);
    // The aside file is not removed here: when the open fails because the name exists, that file
    // is not this call's own.
    if (!f) return f.error();
    // The umask takes its share of the permissions at creation; a file that had wider ones
    // before keeps them.
    (void)::fchmod(f->descriptor(), static_cast<mode_t>(permissions));
    status s = f->write_at(0, bytes);
    if (s) s = f->sync();
    // Closing before the rename lets an error that is only reported at close still stop the old
    // file from being replaced.
    if (s) s = f->close();
    if (s) s = rename_file(aside, path);
    if (!s) {
        ::unlink(aside.c_str());
        return s;
    }
    // The rename is already done, so a failure from here means that path holds the new content but
    // its survival of a crash is not assured.
    return sync_directory(parent_directory(path));
}

namespace {

// Puts the finished file under the name unless the name is taken: a hard link fails on any name
// that exists; where the file system has no hard links, a rename that refuses to replace does
// the same.
status link_if_free(const std::string& from, const std::string& to) {
    if (status s = checked(faults::op::rename, "link", from); !s) return s;
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    int e = errno;
    // Only these errors mean that links are not available here. Others, EEXIST above all, are the
    // answer and go back to the caller.
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return failure{"link", to, e};
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return last_failure("rename", to);
}

}  // namespace

status publish_new_file(const std::string& path, std::string_view bytes, unsigned permissions) {
    // Hidden beside the name until it is whole, as replace_file keeps its new content.
    std::string aside = aside_name(path);
    result<file> f = file::open(aside, open_mode::create_new, permissions);
    if (!f) return f.error();
    status s = f->write_at(0, bytes);
    if (s) s = f->sync();
    if (s) s = f->close();
    if (s) s = link_if_free(aside, path);
    // After a link the file has both names, after a rename only the new one: the aside name goes
    // either way.
    ::unlink(aside.c_str());
    // Returns before the removal of path below, because after a failed link the name may hold
    // somebody else's file.
    if (!s) return s;
    if (status synced = sync_directory(parent_directory(path)); !synced) {
        // A file reported as not made must not be there for others to find: the name was free
        // a moment ago and holds nobody's file but this one.
        ::unlink(path.c_str());
        return synced;
    }
    return {};
}

status move_if_free(const std::string& from, const std::string& to) {
    if (status s = link_if_free(from, to); !s) return s;
    // After a link the file has both names, after a rename only the new one.
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) return last_failure("unlink", from);
    return {};
}

result<std::string> make_private_directory(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so pattern holds the real name
    // afterwards.
    if (!::mkdtemp(pattern.data())) return last_failure("mkdtemp", parent);
    return pattern;
}

file_kind kind_of(const std::string& path) {
    struct stat st {};
    // Whatever makes stat fail counts as missing, including a dangling symbolic link or a parent
    // directory that may not be searched.
    if (::stat(path.c_str(), &st) != 0) return file_kind::missing;
    if (S_ISREG(st.st_mode)) return file_kind::regular;
    if (S_ISDIR(st.st_mode)) return file_kind::directory;
    if (S_ISCHR(st.st_mode)) return file_kind::character_device;
    if (S_ISFIFO(st.st_mode)) return file_kind::fifo;
    return file_kind::other;
}

result<std::int64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_failure("stat", path);
    return static_cast<std::int64_t>(st.st_size);
}

result<std::vector<std::string>> list_directory(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return last_failure("opendir", path);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to start at 0.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved before closedir can change errno; an error of 0 is the normal end.
    failure f = last_failure("readdir", path);
    ::closedir(d);
    if (f.error != 0) return f;
    return names;
}

status make_directories(const std::string& path, unsigned permissions) {
    if (path.empty()) return {};
    std::string at;
    std::size_t pos = 0;
    // Makes each prefix in turn. For "a/b/c" these are "a", "a/b" and "a/b/c"; the empty prefix
    // before a leading slash is skipped. Directories made before a failure stay.
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        at = path.substr(0, slash);
        pos = slash + 1;
        if (at.empty()) continue;
        if (::mkdir(at.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST)
            return last_failure("mkdir", at);
    }
    // EEXIST was accepted above without asking what exists, so a regular file under the last name
    // is caught here.
    if (!is_directory(path)) return failure{"mkdir", path, ENOTDIR};
    return {};
}

status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return last_failure("unlink", path);
    return {};
}

result<bool> remove_empty_directory(const std::string& path) {
    if (::rmdir(path.c_str()) == 0) return true;
    // POSIX allows either error for a directory that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return false;
    return last_failure("rmdir", path);
}

status rename_file(const std::string& from, const std::string& to) {
    if (status s = checked(faults::op::rename, "rename", from); !s) return s;
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure("rename", from);
    return {};
}

std::string current_directory() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return {};
    return buf;
}

// The working directory belongs to the whole process, so this changes what relative paths mean in
// every thread.
status change_directory(const std::string& path) {
    if (::chdir(path.c_str()) != 0) return last_failure("chdir", path);
    return {};
}

bool is_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// Works on the text alone, so the path need not exist. Since links are not followed, ".." after a
// symbolic link may lead elsewhere than the kernel would go; real_path follows them.
std::string absolute_path(const std::string& path) {
    std::string whole = !path.empty() && path[0] == '/' ? path : current_directory() + "/" + path;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= whole.size()) {
        std::size_t slash = whole.find('/', pos);
        if (slash == std::string::npos) slash = whole.size();
        std::string part = whole.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // For "/a/b/../c/./d" the parts are a and b, then b is dropped, then c and d follow,
            // giving "/a/c/d". A ".." at the root has nothing to drop and is ignored.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

result<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return last_failure("realpath", path);
    // realpath allocated this buffer because it was given null, so it is copied and then freed.
    std::string out = resolved;
    ::free(resolved);
    return out;
}

std::string parent_directory(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/a" would give an empty string instead of the root, and sync_directory
    // could not open it.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace kestle::platform
