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

// The index as above, and against the password file: each name's record is in the file and
// holds that name, no record has two names, and no record is half made (a "+unused+" record
// that an account never got, as an interrupted add of an older run leaves).
index_report check_account_files(const std::string& index_path, const std::string& password_path);
index_report check_account_bytes(const std::string& index, const std::string& password);

}  // namespace kestle::accounts
