// The running process itself: the user it runs as, what that user may reach, its core dumps,
// and the memory it holds and the machine has left.
#pragma once

#include <cstdint>
#include <string>

#include "system/platform/result.h"

namespace kestle::platform {

// A node holds what callers type (passwords among it): it leaves no core dump behind, and no
// other program of the same user may read its memory.
[[nodiscard]] status disable_core_dumps();

// The name of the user the program runs as (its number when it has no name).
std::string user_name();

// Whether this user may read (and, with for_writing, also write) the file or directory at path:
// a failure names the path and the system's reason (no such file, permission denied).
[[nodiscard]] status check_access(const std::string& path, bool for_writing);

// The memory of the process (its resident pages and the size of a page) and what the machine
// could still give it without swapping (MemAvailable of /proc/meminfo), in bytes.
struct memory_figures {
    std::int64_t resident_pages = 0;
    std::int64_t page_size = 0;
    std::int64_t available_bytes = 0;
};
[[nodiscard]] result<memory_figures> memory_in_use();

}  // namespace kestle::platform
