// Every file the system reads or writes goes through here: an owning file (close-on-exec,
// closed by its destructor on every path, each read and write checked), a line reader, and the
// whole-file operations: read, replace (written aside, fsynced, renamed into place), kinds,
// directory listings. Portable code never calls the operating system for a file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform/result.h"

namespace kestle::platform {

// What the system makes is for its owner and group only: account data, logs and mail are
// nobody else's business. The umask may take more away.
inline constexpr unsigned private_files = 0660;
inline constexpr unsigned private_directories = 0770;

enum class open_mode {
    read,        // an existing file, to read
    update,      // an existing file, to read and write
    create,      // to read and write, made when missing, never cut
    append,      // every write goes to the end; made when missing
    create_new,  // made now: fails when the name exists already
};

class file {
  public:
    static result<file> open(const std::string& path, open_mode mode,
                             unsigned permissions = private_files);

    file() = default;
    ~file();
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

    // Up to length bytes at offset; fewer only where the file ends.
    result<std::size_t> read_at(std::int64_t offset, char* buffer, std::size_t length) const;
    // Exactly length bytes at offset; a file that ends first is a failure with error 0.
    status read_exact_at(std::int64_t offset, char* buffer, std::size_t length) const;
    // All the bytes at offset (an append file: at its end), each byte or a failure.
    status write_at(std::int64_t offset, std::string_view bytes);
    // All the bytes at the end of the file. When that fails part-way the file is cut back to
    // the length it had, so that it never keeps half of what was to be added.
    status append(std::string_view bytes);
    result<std::int64_t> size() const;
    status truncate(std::int64_t length);
    status sync();
    // The whole file from its start.
    result<std::string> read_all() const;
    // Closes now and says whether the close went well; the destructor closes quietly.
    status close();
    // Hands the descriptor to another owner (a console that writes to it); the file is closed.
    int release();

  private:
    file(int fd, std::string path, bool append)
        : fd_(fd), path_(std::move(path)), append_(append) {}

    int fd_ = -1;
    std::string path_;
    bool append_ = false;
};

// Lines of a file, read through a buffer, from any position.
class line_reader {
  public:
    explicit line_reader(const file& f, std::int64_t from = 0) : file_(f), next_(from) {}

    // The next piece as the C library's line reader gives it: at most max characters, with the
    // line feed when it fits. False at the end of the file or on a read failure (failed()).
    bool next_piece(std::string& piece, std::size_t max);
    // The next line without its end (cut at its first CR or LF), at most max characters of it;
    // the rest of a longer line is passed over.
    bool next_line(std::string& line, std::size_t max);
    // Where the next byte is read from; seek moves there.
    std::int64_t position() const { return next_; }
    void seek(std::int64_t position);
    bool failed() const { return failed_; }
    // What the failed read was, when failed().
    const failure& error() const { return error_; }

  private:
    bool fill();
    const file& file_;
    std::int64_t next_;
    std::string buffer_;
    std::int64_t buffer_at_ = 0;  // file offset of buffer_[0]
    bool failed_ = false;
    failure error_;
};

// The whole of a file.
result<std::string> read_file(const std::string& path);
// A file's new content: written to a new file beside it, fsynced, renamed over it, and the
// directory fsynced, so that a crash or a full disk leaves the old content or the new, never a
// mix. The file keeps its permissions; a new one gets the given ones.
status replace_file(const std::string& path, std::string_view bytes,
                    unsigned permissions = private_files);

// A new file under a name that nobody has yet: the bytes are written beside it, fsynced, and
// linked under the name only while the name is still free, so that a crash or a full disk
// leaves nothing under it, and whatever somebody else made there meanwhile (a file, a
// directory, a symbolic link, which is not followed) is never replaced: the failure then has
// EEXIST. The new file gets the given permissions, less the umask.
status publish_new_file(const std::string& path, std::string_view bytes,
                        unsigned permissions = private_files);

enum class file_kind { missing, regular, directory, character_device, fifo, other };
// What a name is, following symbolic links.
file_kind kind_of(const std::string& path);
inline bool exists(const std::string& path) {
    return kind_of(path) != file_kind::missing;
}
inline bool is_regular_file(const std::string& path) {
    return kind_of(path) == file_kind::regular;
}
inline bool is_directory(const std::string& path) {
    return kind_of(path) == file_kind::directory;
}

// A file's length; a failure when it cannot be told (a missing file, say).
result<std::int64_t> file_size(const std::string& path);
// The names in a directory, without "." and "..", in no particular order.
result<std::vector<std::string>> list_directory(const std::string& path);
status make_directories(const std::string& path, unsigned permissions = private_directories);
status remove_file(const std::string& path);
// Removes a directory when it is empty; true when it was removed, false when it held anything.
result<bool> remove_empty_directory(const std::string& path);
status rename_file(const std::string& from, const std::string& to);
// Moves a file to a name nobody has yet: whatever is under the name by then (a file, a
// directory, a symbolic link) is never replaced, and the failure has EEXIST.
status move_if_free(const std::string& from, const std::string& to);
// A new directory under parent, named prefix and six random characters, for its owner alone
// (mode 0700, whatever the umask): its path.
result<std::string> make_private_directory(const std::string& parent, const std::string& prefix);
status sync_directory(const std::string& path);
std::string current_directory();
// Makes path the working directory.
status change_directory(const std::string& path);
// Whether the file's owner may run it (its mode has the owner's execute bit).
bool is_executable(const std::string& path);
// The path made absolute against the working directory, "." and ".." taken out.
std::string absolute_path(const std::string& path);
// The path made absolute with every symbolic link followed: the name of the file itself, the
// same for every name it goes by. A failure when the file is missing.
result<std::string> real_path(const std::string& path);
// The directory part of a path ("." when it has none).
std::string parent_directory(const std::string& path);

}  // namespace kestle::platform
