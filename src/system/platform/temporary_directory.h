// A directory of its own under the system's temporary directory, removed with everything in it
// when the object goes: for the tests, the benchmarks and the tools.
#pragma once

#include <string>

namespace kestle::platform {

class temporary_directory {
  public:
    // prefix names the directory ("kestle-test" gives /tmp/kestle-test-XXXXXX); throws
    // std::runtime_error when none can be made.
    explicit temporary_directory(const std::string& prefix = "kestle");
    ~temporary_directory();
    temporary_directory(const temporary_directory&) = delete;
    temporary_directory& operator=(const temporary_directory&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Removes a file or a directory with everything in it; missing is fine.
void remove_tree(const std::string& path);

}  // namespace kestle::platform
