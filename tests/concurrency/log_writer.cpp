// log_writer: one node over a system tree that writes numbered lines to the events log, or holds
// the lock on a log for a while, so that tests can run several of them side by side.
//
//   log_writer write <static-file> <tag> <count>     count lines "<tag> <number> <tag...>"
//   log_writer hold <static-file> <log> <seconds>    lock admin/<log>, say "locked", wait, unlock
//
// The node starts as a run does: the static file, the derived settings, the program clock and
// the sharing environment. Its console is standard output, so the caller's messages ("File
// locked, retrying..") can be read there. The exit code is the run's ending code, 0 when done.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "core/startup.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/sharing.h"

namespace {

using namespace kestle;

int usage() {
    std::fprintf(stderr,
                 "usage: log_writer write <static-file> <tag> <count>\n"
                 "       log_writer hold <static-file> <log> <seconds>\n");
    return 2;
}

void start_node(node& n, const char* static_file) {
    core::start_system(n, static_file);
    core::console_print(n, n.share.share_active ? "sharing on\n" : "sharing off\n");
}

// Each line's text repeats the tag, so a line torn apart or mixed with another shows at once.
void write_lines(node& n, const std::string& tag, long count) {
    std::string filler;
    for (int i = 0; i < 20; ++i)
        filler += tag;
    for (long i = 0; i < count; ++i)
        core::log_line(n, "events",
                       core::format_text(128, "%s %06ld %s", tag.c_str(), i, filler.c_str()));
    core::console_print(n, "done\n");
}

void hold_lock(node& n, const std::string& log, long seconds) {
    platform::result<platform::file> f =
        core::open_shared(n, n.cfg.kestle + "/admin/" + log, platform::open_mode::append);
    if (!f) {
        core::console_print(n, "cannot open the log\n");
        core::terminate(n, 1);
    }
    core::shared_lock lock(n, *f);
    core::console_print(n, "locked\n");
    timespec pause{static_cast<time_t>(seconds), 0};
    while (nanosleep(&pause, &pause) != 0) {
    }
    lock.release();
    core::console_print(n, "released\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    std::string mode = argv[1];
    if (mode != "write" && mode != "hold") return usage();
    long number = std::strtol(argv[4], nullptr, 10);
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    try {
        start_node(n, argv[2]);
        if (mode == "write")
            write_lines(n, argv[3], number);
        else
            hold_lock(n, argv[3], number);
    } catch (const core::run_ending& e) {
        n.console->flush();
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
    n.console->flush();
    return 0;
}
