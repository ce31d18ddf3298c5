// The commands on the files of the caller's home directory that the shell itself can do: type,
// delete, rename, home and tail; with the cookie jar's, they are bound here.
#pragma once

#include <string>
#include <string_view>

namespace kestle::shell {

struct context;

void type_command(context& n);
void delete_command(context& n);
void rename_command(context& n);
void home_command(context& n);
void tail_command(context& n);

// A path as the events log and the caller see it: lower case, "/" between the names.
std::string shown_path_of(std::string_view path);

// Binds the commands above and the cookie jar's, and provides the cookie and voting escapes.
void install_home_commands(context& n);

}  // namespace kestle::shell
