// The cookie jar and the other files of its form (sayings each ended by "|"), the voting
// notice, and the cookie command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/platform/files.h"

namespace kestle::shell {

struct context;

// Where each try of random_cookie starts reading: a number below the length it is given, or
// none when no random number can be had.
using cookie_offsets = std::function<std::optional<std::uint64_t>(std::uint64_t length)>;

// One saying of a cookie file, as random_cookie shows it: at most eight tries, each reading on
// from a random offset to the next "|", passing over the one character after it and taking
// what comes up to the next "|" (or the end). None when every try ran off the end first.
std::optional<std::string> pick_cookie(const platform::file& jar, const cookie_offsets& offsets);
// What random_cookie shows: the saying and a line feed, or "Huzzah!" when none was found; none
// while cookies are off or when the file (system/name) cannot be read.
std::optional<std::string> cookie_text(context& n, std::string_view name);
// Shows a saying of system/name to the caller.
void random_cookie(context& n, std::string_view name);
// The sayings of system/name from its first "|" on, or the last count of them.
void list_cookies(context& n, std::string_view name, int count);
// Asks the caller for a saying and adds it to system/name under the file lock.
void add_cookie(context& n, std::string_view name);
// Whether the voting topic of vote/current is newer than the last one the caller saw.
bool voting_topic_is_new(context& n);

void cookie_command(context& n);

// The cookie, the zippy and the voting escapes of templates.
void install_cookie_escapes(context& n);

}  // namespace kestle::shell
