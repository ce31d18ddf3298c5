// Join lists: the forums a caller's new-scan walks and the last article read in each, in the
// file "join" of the caller's home directory; the join and unjoin commands.
#pragma once

#include <string>
#include <string_view>

namespace kestle::messages {

struct context;

// 0 when the caller has no join list (the last-read values stay), else 1 (joined mode). A list
// that is there but cannot be read whole is reported and joins nothing (1); until a later load
// reads a list whole (or finds none), save_join_list leaves it alone.
int load_join_list(context& n);
void save_join_list(context& n);
void join_command(context& n);

// The path of a file in the caller's home directory, the directory made when it is missing;
// empty when nobody is logged in or the login name cannot name a directory.
std::string home_file(context& n, std::string_view name);
// Where the caller's join list lives (the directory is not made); empty as above.
std::string join_list_path(const context& n);
// "Currently JOINED to newsgroups:" and a line for each joined forum with its new articles.
void list_joined(context& n);

}  // namespace kestle::messages
