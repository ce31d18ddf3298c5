// Shared files as the call core and the parts above it open and lock them: the sharing layer's
// retry policy and four-byte lock, with its messages going to the caller.
#pragma once

#include <cstdio>
#include <string>

namespace kestle {
struct node;

namespace core {

std::FILE* open_shared(node& n, const std::string& path, const char* mode);
void lock_shared(node& n, std::FILE* f);
void unlock_shared(node& n, std::FILE* f);

// Cuts a shared file to a length (after an in-place rewrite under its lock).
bool truncate_shared(std::FILE* f, long length);

// Appends text to a shared file: open, lock, write, unlock, close. False when the file could
// not be opened.
bool append_shared_text(node& n, const std::string& path, std::string_view text);
// Appends one line (a line feed is added) to a shared file: open, lock, write, unlock, close.
// False when the file could not be opened.
bool append_shared_line(node& n, const std::string& path, std::string_view line);

}  // namespace core
}  // namespace kestle
