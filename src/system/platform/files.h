// The few file operations that need the system's own calls.
#pragma once

#include <cstddef>
#include <string>

namespace kestle::platform {

// Opens a file for appending (created if missing, readable by the owner's group); -1 on failure.
int open_for_append(const std::string& path);

// Reads exactly length bytes at an offset, without moving the descriptor; false otherwise.
bool read_at(int fd, long offset, void* buffer, std::size_t length);
// The size of an open file in bytes, -1 when it cannot be told.
long file_size(int fd);

}  // namespace kestle::platform
