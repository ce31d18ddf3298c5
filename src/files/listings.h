// Listings of the file areas: a directory with its descriptions, the master and new-files
// listings, the search, and the dates typed for new files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestle::files {

struct context;

// The entries of the current area matching the pattern, directories first, each pass in name
// order; since > 0 leaves out older ones (and counts the directories without showing them).
// The number of entries listed. A full listing ("*.*", no date) purges the description lines
// of files that are gone.
int list_files(context& n, std::string_view pattern, std::int64_t since);
void master_list(context& n, std::int64_t since);
void find_files(context& n, std::string_view pattern);

// A date typed for N ("12-Mar-95": a day, a dash, a month name in any case, a dash, a year):
// midnight at the start of that day, local time. None when it is not written so, and none
// when no month name follows the first dash (it is as malformed as a missing dash). Two-digit
// years are read as every date text of the system is written: 70..99 are 19xx, 00..69 20xx.
std::optional<std::int64_t> parse_new_files_date(context& n, std::string_view text);

}  // namespace kestle::files
