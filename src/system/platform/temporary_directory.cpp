// Temporary directories through mkdtemp, removed through the C++ library's tree removal.
#include "system/platform/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kestle::platform {

// A throw here leaves no object behind, so the destructor never runs on an empty path_.
temporary_directory::temporary_directory(const std::string& prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the name it chose over the six X's, so pattern holds the real path only after
    // it succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
}

temporary_directory::~temporary_directory() {
    remove_tree(path_);
}

// The error_code overload keeps filesystem errors from being thrown out of the destructor.
void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace kestle::platform
