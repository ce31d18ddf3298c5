// A folder's two files read back by the concurrency tests without the system's own code: the
// letters in their order, each checked to sit where its record says, with the separators and
// the rest of the files where they must be; and the purger's rounds counted from its report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestle::testing {

// The letters of the folder whose files are box.f and box.i; a broken layout is a test failure
// (and the letters read until then).
std::vector<std::string> folder_letters(const std::filesystem::path& box);

// The purger writes "round <letters> <marked>" for each round: the rounds that marked letters.
int purging_rounds(const std::string& purger_output);

}  // namespace kestle::testing
