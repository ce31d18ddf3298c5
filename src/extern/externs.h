// Running outside programs through extern files: by name (the program's own hooks), from a
// menu (the foreign commands), the rights check, the shell command and execute.bat.
#pragma once

#include <string>
#include <string_view>

#include "extern/extern_file.h"

namespace kestle::externs {

struct context;

// The program's status (0 or more), or -1 when the file is missing or empty, the entry is
// absent or refused, or the input file is missing. input may be empty (none).
int run_extern(context& n, std::string_view group, std::string_view entry,
               std::string_view argument, std::string_view input, bool redirect);
bool extern_exists(context& n, std::string_view group, std::string_view entry);
void extern_menu(context& n, std::string_view group);
int run_entry(context& n, const extern_entry& e, bool redirect, const std::string& path);
// A negative status when the program cannot be started.
int spawn_program(context& n, bool redirect, const std::vector<std::string>& argv);
int run_command_line(context& n, bool redirect, const std::string& command);
bool check_rights(context& n, int level, int priv, std::string_view groups);
void shell_command(context& n);
// Writes bin/execute.bat: the text and a newline. 0, or -1 (reported as "execute").
int write_execute_file(context& n, std::string_view text);

}  // namespace kestle::externs
