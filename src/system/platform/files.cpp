// File operations through POSIX calls.
#include "system/platform/files.h"

#include <fcntl.h>

namespace kestle::platform {

int open_for_append(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

}  // namespace kestle::platform
