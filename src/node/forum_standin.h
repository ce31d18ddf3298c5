// Forums until the forum configuration part exists: the names of the configured forums and the
// current one, selection by name, and the %N and %B escapes. The forum part replaces this file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestle {

struct node;

struct forum_list {
    std::vector<std::string> names;
    std::string current;
};

// Each forum file is opened as start-up requires, and the first word of each of its lines is
// taken as a forum's name; "general" defaults to the first.
void load_forum_names(node& n);
// Selects a forum by name; false when there is none of that name (and one is current already).
bool select_forum(node& n, std::string_view name);
void install_forum_standin(node& n);

}  // namespace kestle
