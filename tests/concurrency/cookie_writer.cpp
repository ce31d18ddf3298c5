// cookie_writer: one node over a system tree whose caller adds numbered cookies to the jar, so
// that tests can run several of them side by side.
//
//   cookie_writer <static-file> <tag> <count>     count cookies "<tag> cookie <number>"
//
// The node starts as a run does (the static file, the derived settings, the sharing
// environment); its caller types his cookies at a console in memory. It prints "done" when all
// are added; the exit code is the run's ending code, 0 when done.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/ending.h"
#include "core/startup.h"
#include "node/node.h"
#include "shell/cookies.h"
#include "system/platform/clock.h"
#include "system/platform/memory_console.h"
#include "users/user_record.h"

int main(int argc, char** argv) {
    using namespace kestle;
    if (argc != 4) {
        std::fprintf(stderr, "usage: cookie_writer <static-file> <tag> <count>\n");
        return 2;
    }
    const std::string tag = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    auto console = std::make_unique<platform::memory_console>();
    platform::memory_console* keys = console.get();
    node n(std::make_unique<platform::system_clock>(), std::move(console));
    try {
        core::start_system(n, argv[1]);
        std::printf(n.share.share_active ? "sharing on\n" : "sharing off\n");
        users::user_record u;
        u.name = tag;
        u.identity = "writer " + tag;
        users::set_flag(u, users::flag::uf_cookies, 1);
        n.call.current_user = u;
        n.call.level_index = 0;
        n.cfg.cookie_ok = 0;
        for (long i = 0; i < count; ++i) {
            keys->type(tag + " cookie " + std::to_string(i) + "\r");
            shell::add_cookie(n, "cookies");
        }
    } catch (const core::run_ending& e) {
        std::printf("%s\n", keys->screen.c_str());
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
    std::printf("done\n");
    return 0;
}
