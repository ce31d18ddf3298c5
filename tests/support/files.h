// Files for the tests: a temporary directory of their own, whole files written and read, and
// whether a file's lock is held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/platform/temporary_directory.h"

namespace kestle::testing {

// A directory under the system's temporary directory, removed with everything in it.
class temp_dir {
  public:
    explicit temp_dir(const std::string& prefix = "kestle-test")
        : dir_(prefix), path_(dir_.path()) {}
    const std::filesystem::path& path() const { return path_; }

  private:
    platform::temporary_directory dir_;
    std::filesystem::path path_;
};

// Writes a whole file, making its directory; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view text);
// A whole file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Whether some open file holds the lock on bytes 0..3 of the file (as a node holds its node
// lock file): the test tries to take it itself, and lets it go at once. A missing file is not
// held.
bool lock_held(const std::filesystem::path& path);

// A program found in PATH or in the sbin directories, which a user's PATH often lacks.
std::optional<std::string> find_program(const std::string& name);

}  // namespace kestle::testing
