// A check of the account index for corruption: every name reachable by a search, keys in order,
// parents right, no node visited twice.
#pragma once

#include <string>
#include <vector>

namespace kestle::accounts {

struct index_report {
    std::vector<std::string> problems;  // empty when the index is sound
    int names = 0;                      // names reachable from the root
    int nodes = 0;                      // nodes in the file
};

index_report check_index_file(const std::string& path);
index_report check_index_bytes(const std::string& bytes);

}  // namespace kestle::accounts
