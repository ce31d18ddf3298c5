// One run of the program from the command line to its exit code: start-up in its order, the
// command line's choice of call, the call driver and the command loop, and every ending.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ending.h"
#include "core/node_number.h"

namespace kestle {

struct node;

struct run_options {
    // Open the console and the line on the program's own terminal and standard streams. Tests
    // that give the node a console of their own turn this off.
    bool open_console = true;
    // Where the static file is when KESTLE is not set and the /etc names are not wanted (tests).
    std::string static_file;
    // The node number the run takes when `nodes` is set (run() sets it from the command line),
    // and whether the call was handed over on the standard streams.
    core::node_claim claim = core::node_claim::none;
    bool handed_over = false;
};

// Runs the program for the arguments after its name and returns the exit code.
int run(node& n, const std::vector<std::string>& args, const run_options& options = {});

// The start-up steps of a run, in their order, for tests and tools.
void start_up(node& n, const run_options& options);

// Carries out how the run ended: the parts' call-end work, the logout record (for an ended
// call), the hang-up and the close; gives the exit code.
int finish_run(node& n, core::run_ending e);

// One call: the entry text and call number, login, the steps after it and the command loop.
// The login command comes back to the login prompt; every other ending unwinds out of here.
[[noreturn]] void serve_call(node& n, std::optional<std::string> preset);
[[noreturn]] void command_loop(node& n);

}  // namespace kestle
