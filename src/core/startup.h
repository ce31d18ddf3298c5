// Start-up and the run as a whole: the static file and its derived settings, the checks of the
// environment, the console, and the command line; every ending of the run comes back here.
#pragma once

#include <string>
#include <vector>

namespace kestle {
struct node;

namespace core {

struct run_options {
    // Open the console and the line on the program's own terminal and standard streams. Tests
    // that give the node a console of their own turn this off.
    bool open_console = true;
    // Where the static file is when KESTLE is not set and the /etc names are not wanted (tests).
    std::string static_file;
};

// Runs the program for the arguments after its name and returns the exit code.
int run(node& n, const std::vector<std::string>& args, const run_options& options = {});

// Starts a node over the system of a static file as a run does (settings, start-up files,
// program clock, sharing), without taking over a console or a line: for tools and helpers
// that work on a system beside the running nodes. Unwinds on failure like start-up.
void start_system(node& n, const std::string& static_file);

// The start-up steps, exposed for tests; both end the run by unwinding on failure.
void load_static_file(node& n, const run_options& options);
void derive_working_settings(node& n);

}  // namespace core
}  // namespace kestle
