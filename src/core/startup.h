// The call core's share of start-up: the static file and the settings derived from it, the
// start-up files, the console, and the files that stay open for the run. The node at the top
// runs these steps in their order, with the parts' own steps between them.
#pragma once

#include <string>
#include <vector>

#include "core/node_number.h"

namespace kestle::core {

struct context;

// A speed on the command line: a non-zero decimal number and nothing else.
bool is_speed(const std::string& arg);
// "online <speed> ...": the caller's call was handed over on the standard streams.
bool hands_over_line(const std::vector<std::string>& args);

// Before the static file is read the console is the program's standard output, unless that is
// the caller's line: then standard error, or nothing yet.
void open_early_console(context& n, bool handed_over);

// Reads the static file: the given path, or KESTLE, /etc/kestle.con or /etc/kestle. Unwinds with
// the fail code when it cannot be read or is not sound.
void load_static_file(context& n, const std::string& path);
// The derived settings and the checks of the start-up files.
void derive_working_settings(context& n);
// The files every call updates (the channel file, the password file and its index) can be
// written by the user the program runs as; else the run ends with the fail code, saying why.
void check_system_access(context& n);
// With `nodes` set, the node number of the run, before anything that is per node is opened.
// All busy: the console says so, a handed-over caller is told on the line and the line is
// dropped, and the run ends with the fail code.
void claim_node_number(context& n, node_claim claim, bool handed_over);
// The console's file when the call was handed over on standard input, output and error alike:
// admin/console, or admin/console<N> for a node that took its number, so that the consoles of
// nodes side by side do not run into one another.
std::string console_file_path(const context& n);
// The channel file, the echo file and the logger file, after the parts have started.
void open_run_files(context& n);
// The console of the run, the screen size, the program clock and the sharing environment.
void check_environment(context& n, bool open_console, bool handed_over);

// Starts a context over the system of a static file as a run does (settings, start-up files,
// program clock, sharing), without taking over a console or a line: for tools that work on a
// system beside the running nodes. Unwinds on failure like start-up.
void start_system(context& n, const std::string& static_file);

// Flushes and closes what the run kept open: the caller's line, the echo and logger files.
void close_down(context& n);

}  // namespace kestle::core
