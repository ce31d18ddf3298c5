// Running outside programs through extern files: by name (the program's own hooks), from a
// menu (the foreign commands), the rights check, the shell command and execute.bat.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extern/context.h"
#include "extern/extern_file.h"

namespace kestle::externs {

// The program's status (0 or more), or -1 when the file is missing or empty, the entry is
// absent or refused, or the input file is missing. input may be empty (none): otherwise it is
// the standard input of the program. redirect gives a remote caller's line to the program.
int run_extern(context& n, std::string_view group, std::string_view entry,
               std::string_view argument, std::string_view input, bool redirect,
               argument_use use = argument_use::data);
// An entry of that name whose access level the caller (if any) reaches.
bool extern_exists(context& n, std::string_view group, std::string_view entry);
// The foreign command: the menu of the group's file, and the entry chosen from it.
void extern_menu(context& n, std::string_view group);
// Carries out an entry with the extern argument of n.ext; path is the extern file's.
int run_entry(context& n, const extern_entry& e, bool redirect, const std::string& path);
// argv[0] names the program: a bare name is one of the bin directory. A negative status when
// the program cannot be started.
int spawn_program(context& n, bool redirect, const std::vector<std::string>& argv);
// The command line through /bin/sh -c; the shell's status.
int run_command_line(context& n, bool redirect, const std::string& command);
// The level, privilege and group gate, with its message on refusal.
bool check_rights(context& n, int level, int priv, std::string_view groups);
// The shell command: the sysop's system shell, or one command line in it.
void shell_command(context& n);
// Writes bin/execute.bat: the text and a newline. 0, or -1 (reported as "execute").
int write_execute_file(context& n, std::string_view text);
// A template expanded into a command line for the system's shell: the value of every escape
// in it quoted, so that whatever a caller's text holds it stays one piece of data.
std::string expand_command_line(context& n, std::string_view tmpl);

}  // namespace kestle::externs
