// A fresh sample system for each scenario: installed by the real setup tool into a temporary
// directory, with helpers to read its logs and to break its static file on purpose.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/pty_session.h"

namespace kestle::testing {

// The programs under test and the source tree, as the build knows them.
std::string kestle_program();
std::string setup_program();
std::filesystem::path source_dir();

class sample_system {
  public:
    // Runs `kestle-setup sample <source>/share/sample <dir>`; throws when it fails.
    sample_system();
    // Removes the whole temporary directory.
    ~sample_system();
    sample_system(const sample_system&) = delete;
    sample_system& operator=(const sample_system&) = delete;

    // The installed system, and a scratch directory beside it for the test's own files.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path scratch(std::string_view name) const { return work_ / name; }
    std::filesystem::path static_file() const { return root_ / "static"; }
    std::filesystem::path kestle_dir() const { return root_ / "kestle"; }

    // The kestle program with KESTLE naming this system's static file.
    program kestle(std::vector<std::string> args) const;

    // Adds an account as a copy of "default" through kestle-setup add (options such as
    // "--level", "9"); with a password when one is given, else none is asked at login.
    void add_account(const std::string& name, const std::vector<std::string>& options = {},
                     const std::string& password = "") const;

    // Files relative to the root of the system.
    std::string read(const std::filesystem::path& relative) const;
    std::vector<std::string> lines(const std::filesystem::path& relative) const;
    void write(const std::filesystem::path& relative, std::string_view text) const;
    void remove(const std::filesystem::path& relative) const;

    // Static file edits. A keyword line is one the reader takes as setting that keyword (case
    // ignored); comments are left alone.
    int remove_keyword(std::string_view keyword) const;  // how many lines went
    void add_static_line(std::string_view line) const;

    // The lines of kestle/admin/callers (none when it does not exist).
    std::vector<std::string> callers_log() const;
    // The call number: line 1 of the channel file kestle/system/data.
    long call_number() const;

  private:
    void run_setup(const std::vector<std::string>& args, std::string_view input = "") const;

    temp_dir dir_;
    std::filesystem::path work_;
    std::filesystem::path root_;
};

// The reason column of a callers log line: the text after the last blank.
std::string callers_reason(std::string_view line);

}  // namespace kestle::testing
