// The few file operations that need the system's own calls.
#pragma once

#include <string>

namespace kestle::platform {

// Opens a file for appending (created if missing, readable by the owner's group); -1 on failure.
int open_for_append(const std::string& path);

}  // namespace kestle::platform
