// Reading forum configuration files.
#include "config/forum_file.h"

namespace kestle::config {

// Stand-in until the forum file reader is written: every file is an empty set.
forum_file_result parse_forum_file(std::string_view file_name, const std::vector<std::string>&) {
    forum_file_result r;
    r.set.emplace();
    r.set->defaults.name = std::string(file_name);
    return r;
}

void parse_forum_options(std::string_view, forum_entry&) {}

bool switch_value(std::string_view) {
    return false;
}

}  // namespace kestle::config
