// The outside programs' context: the command shell's, with what one run of an extern entry
// keeps (its argument, its standard input, the children still alive), and the schedule.
#pragma once

#include <string>

#include "extern/children.h"
#include "extern/schedule.h"
#include "shell/context.h"
#include "system/platform/files.h"

namespace kestle::externs {

// What the extern argument is to the command of an entry run through the system's shell.
enum class argument_use {
    data,          // text to hand over (a caller's words, a file name): %i gives it quoted
    command_line,  // a command line made for the shell (the shell command's, a login shell's):
                   // %i gives it as it is, its own values quoted when it was made
};

struct state {
    std::string argument;  // the extern argument: what the %i escape gives while an entry runs
    argument_use use = argument_use::data;
    platform::file input;   // the standard input of what is started now (not open: none)
    int depth = 0;          // entries running inside one another (a kestle entry's command)
    int last_error = 0;     // the system's error number when the last program could not start
    child_groups children;  // the process groups of the children started in this call
    // A program with the whole screen runs (a screen entry): the console's status row is its.
    bool whole_screen = false;
    // The carrier-loss endings tried on the child now relayed to the caller.
    int carrier_actions = 0;
    // The scheduled events of this run: the names and the schedule read at start-up.
    schedule_state schedule;
};

struct context : virtual shell::context {
    externs::state ext;
};

// Gives the shell its fallback for a command word that names an extern file, binds the shell
// command, and ends every child's group when a call ends.
void install(context& n);

}  // namespace kestle::externs
