// Group membership: whether a caller's groups meet the group list of a forum, a file area or an
// extern entry.
#pragma once

#include <string_view>

namespace kestle::users {

// True when any number of the wanted list equals any number of the caller's list. Both lists
// are group numbers separated by commas, blanks or tabs. An item that is not a number stands for
// no group, so that a mistyped list lets nobody in instead of everybody.
bool in_groups(std::string_view wanted, std::string_view member_of);
// A list that names no group at all (empty, or separators only).
bool no_groups(std::string_view list);

}  // namespace kestle::users
