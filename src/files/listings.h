// Listings of the file areas: a directory with its descriptions, the master and new-files
// listings, the search, and the dates typed for new files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestle::files {

struct context;

// The entries of the current area matching the pattern, directories first; since > 0 leaves
// out older ones. The number of entries listed.
int list_files(context& n, std::string_view pattern, std::int64_t since);
void master_list(context& n, std::int64_t since);
void find_files(context& n, std::string_view pattern);

// A date typed for N ("12-Mar-95"): midnight at the start of that day, local time; none when
// it is not written so.
std::optional<std::int64_t> parse_new_files_date(context& n, std::string_view text);

}  // namespace kestle::files
