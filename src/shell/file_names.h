// The names callers give for files: the file-name check, the caller's home directory and the
// resolving of a name a caller types into a path.
#pragma once

#include <string>
#include <string_view>

namespace kestle::shell {

struct context;

// Only letters, digits and " *_-./\" (a sysop also "@" and ":"): the character rule alone.
bool filename_characters_ok(const context& n, std::string_view name);
// The whole check, with its message to the caller on refusal: a non-sysop may name no path
// ("/", "\", ".."), no character outside the set, and no device. is_device, when given, tells
// whether the name is a character device or a FIFO (a sysop may name one). On this system a
// non-sysop's name (each word of it, and every name a wildcard word matches in the current
// directory) also never begins with "." or "@", never leads out of the current directory
// through a symbolic link, and is no character device or FIFO behind a link either.
bool check_filename(context& n, std::string_view name, bool* is_device = nullptr);
// A name of a directory against a DOS-style pattern: "*" any run of characters, "?" any one,
// case ignored; a pattern ending in ".*" also takes a name without a dot ("*.*" takes every
// name). A name that begins with "." is only taken by a pattern that begins with one.
bool wildcard_match(std::string_view pattern, std::string_view name);
// The same without the rule for names that begin with ".".
bool pattern_match(std::string_view pattern, std::string_view name);
bool has_wildcards(std::string_view pattern);
// The caller's home directory (user directory and the first 8 letters of the login name),
// made when missing; empty when nobody is logged in or the name cannot name a directory.
std::string home_directory(const context& n);
// A file of that name in the caller's home directory (the directory made when missing); empty
// as above.
std::string home_path(context& n, std::string_view name);
// The path a caller's name for a file stands for, or empty when it is refused: a sysop's name
// is taken as it is (relative to the current directory), anyone else's must pass the check and
// lies in his home directory, and there it leads (through any link, or the names a wildcard
// matches) to nothing outside the home and to no device or FIFO. A name with a blank gives
// "Single files only.".
std::string resolve_user_file(context& n, std::string_view name);
// Whether a name of the caller's home directory (the plan, say) stays in it as above; the
// refusal is told to the caller.
bool stays_in_home(context& n, std::string_view name);
// The same for a name of any directory (another user's home, say), told to nobody.
bool stays_in(const std::string& directory, std::string_view name);

}  // namespace kestle::shell
