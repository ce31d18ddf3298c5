// A node for unit tests: a temporary system tree, a memory console, a scripted line and a fake
// clock, so that a test can type keys and read back what the caller and the console saw.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/ending.h"
#include "node/node.h"
#include "support/files.h"
#include "system/platform/clock.h"
#include "system/platform/memory_console.h"
#include "system/platform/scripted_line.h"

namespace kestle::testing {

// Runs f and gives back how the call or the run ended, or nothing when f came back.
template <class F>
std::optional<core::run_ending> ending_of(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const core::run_ending& e) {
        return e;
    }
    return std::nullopt;
}

class test_node {
  public:
    // A local call at the console with settings for a system tree under a temporary root
    // (kestle/, user/, spool/, with the start-up files in place).
    test_node();

    // Puts a remote caller on the scripted line at the given speed.
    void go_remote(unsigned speed = 2400);
    // The same on a line of the test's own; line() is then not available.
    void go_remote(std::unique_ptr<platform::line_port> port, unsigned speed = 2400);
    // Logs in a fresh user record with this name.
    void log_in(const std::string& name);
    // Opens an echo file in the temporary tree and makes it the node's echo file; echo_text()
    // gives what it holds so far.
    void open_echo_file();
    std::string echo_text();

    node& n() { return *node_; }
    platform::memory_console& console() { return *console_; }
    platform::scripted_line& line() { return *line_; }
    platform::fake_clock& clock() { return *clock_; }
    const std::filesystem::path& root() const { return root_.path(); }

  private:
    temp_dir root_;
    platform::memory_console* console_;
    platform::scripted_line* line_ = nullptr;
    platform::fake_clock* clock_;
    std::filesystem::path echo_path_;
    std::unique_ptr<node> node_;
};

}  // namespace kestle::testing
