// The kestle program: the command line goes to a node wired with every part, and the run's
// exit code comes back.
#include <memory>
#include <string>
#include <vector>

#include "accounts/login.h"
#include "core/node.h"
#include "core/startup.h"
#include "shell/commands.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

int main(int argc, char** argv) {
    using namespace kestle;
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    shell::install(n);
    accounts::install(n);
    return core::run(n, std::vector<std::string>(argv + 1, argv + argc));
}
