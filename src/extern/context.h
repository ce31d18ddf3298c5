// The outside programs' context: the command shell's, with what one run of an extern entry
// keeps (its argument, the children still alive).
#pragma once

#include <string>

#include "extern/children.h"
#include "shell/context.h"

namespace kestle::externs {

struct state {
    std::string argument;   // the extern argument: what the %i escape gives while an entry runs
    child_groups children;  // the process groups of the children started in this call
};

struct context : virtual shell::context {
    externs::state ext;
};

// Gives the shell its fallback for a command word that names an extern file, binds the shell
// command, and ends every child's group when a call ends.
void install(context& n);

}  // namespace kestle::externs
