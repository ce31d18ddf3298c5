// Programs started side by side for the concurrency tests: each one's output goes to a file of
// its own, each is waited for by its process id, and any still running at the end is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace kestle::testing {

class child_process {
  public:
    // Starts path with args; standard input is /dev/null, standard output and error go to output.
    child_process(const std::string& path, const std::vector<std::string>& args,
                  const std::filesystem::path& output);
    ~child_process();  // kills and reaps the child when it still runs
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    bool started() const { return pid_ > 0; }
    // Reaps the child if it has ended; the status says how it ended, or that it still runs.
    exit_status poll();
    // Waits until the child ends or the deadline passes.
    exit_status wait_until(std::chrono::steady_clock::time_point deadline);
    void kill();
    const std::filesystem::path& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    exit_status status_;
    std::filesystem::path output_;
};

// Waits until the file holds the text or the deadline passes.
bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace kestle::testing
