// The kestle program: the command line goes to a node with every part in place, and the run's
// exit code comes back.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/version.h"
#include "node/node.h"
#include "node/run.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/process.h"

namespace {

constexpr const char* usage_text =
    "usage: kestle                       wait for a call on the modem\n"
    "       kestle local                 a call at the console\n"
    "       kestle online <speed> [limit <minutes>] [user]\n"
    "                                    take over a call handed over on standard input\n"
    "                                    and output (telnetd, sshd, mgetty, inetd)\n"
    "       kestle online [user]         a local call, optionally for a preset user\n"
    "       kestle term                  terminal mode\n"
    "       kestle --help | --version\n"
    "The static file is named by KESTLE, else /etc/kestle.con, else /etc/kestle.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace kestle;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        if (args[0] == "--help")
            std::fputs(usage_text, stdout);
        else
            std::printf("%.*s\n", static_cast<int>(version_line.size()), version_line.data());
        return 0;
    }
    // What callers type (their passwords among it) is never left in a core file. Should the
    // system refuse, the run goes on: there is nobody to tell before the console is open.
    (void)platform::disable_core_dumps();
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    return run(n, args);
}
