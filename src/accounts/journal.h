// The journal of one update of the account files: every byte range the update writes in the
// password file and the index, what those bytes were before, and how long both files were. It is
// written beside the files and fsynced before either is touched; an update interrupted after
// that is finished from the journal, one interrupted before it is as if it never began. The
// layout is this system's own: pure encode and decode, little-endian, with a checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::accounts::journal {

enum class file : std::uint8_t { password = 0, index = 1 };

struct write {
    journal::file file = file::password;
    std::int64_t offset = 0;
    std::string bytes;  // what goes there
    std::string old;    // what was there (the part inside the file as it was)
    bool operator==(const write&) const = default;
};

struct update {
    std::int64_t password_size = 0;  // the files' lengths before the update
    std::int64_t index_size = 0;
    std::vector<write> writes;
    bool operator==(const update&) const = default;
};

std::string encode(const update& u);
// The update, or none when the bytes are not a whole journal (cut short, damaged, or empty).
std::optional<update> decode(std::string_view bytes);

}  // namespace kestle::accounts::journal
