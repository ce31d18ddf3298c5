// accounts_writer: one node over a system tree that adds accounts, so that tests can run several
// of them side by side on one account database.
//
//   accounts_writer create <static-file> <tag> <count> [<order>]
//                                       copies of "default" by create_account; a name another
//                                       writer took first is reported as "taken <name> <record>"
//   accounts_writer signup <static-file> <tag> <count>   new users through the login prompt
//   accounts_writer hold <static-file> <release-file>    lock the index, say "locked", wait
//                                                         until the release file exists
//
// The names are "n<number><tag>" with the numbers 000 to count-1 taken in a shuffled order (the
// tag's own, or the order word's when one is given), so that writers with different tags put
// neighbouring names into the same nodes at the same time, and writers with one tag but
// different orders race for the same names.
//
// The node starts as a run does: the static file, the derived settings, the program clock and
// the sharing environment. Its console is standard output. For each account it writes
// "made <name> <record number>" there; the last line is "done". The exit code is the run's
// ending code, 0 when done.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/admin.h"
#include "accounts/login.h"
#include "accounts/pass.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/output.h"
#include "core/startup.h"
#include "node/node.h"
#include "shell/commands.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/sharing.h"

namespace {

using namespace kestle;

int usage() {
    std::fprintf(stderr,
                 "usage: accounts_writer create <static-file> <tag> <count> [<order>]\n"
                 "       accounts_writer signup <static-file> <tag> <count>\n"
                 "       accounts_writer hold <static-file> <release-file>\n");
    return 2;
}

void start_node(node& n, const char* static_file) {
    core::start_system(n, static_file);
    core::console_print(n, n.share.share_active ? "sharing on\n" : "sharing off\n");
}

// The numbers 0..count-1 in an order of their own for each tag, the same on every run.
std::vector<long> shuffled(long count, const std::string& tag) {
    std::vector<long> order;
    for (long i = 0; i < count; ++i)
        order.push_back(i);
    unsigned long state = 2166136261u;
    for (char c : tag)
        state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    for (long i = count - 1; i > 0; --i) {
        state = state * 6364136223846793005ul + 1442695040888963407ul;
        long j = static_cast<long>((state >> 33) % static_cast<unsigned long>(i + 1));
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    }
    return order;
}

std::string name_of(long number, const std::string& tag) {
    return core::format_text(16, "n%03ld%s", number, tag.c_str());
}

void report(node& n, const std::string& name) {
    int number = accounts::lookpw(n, name);
    core::console_print(n, core::format_text(64, "made %s %d\n", name.c_str(), number));
}

// Copies of "default", made the way the administration commands make them.
void create_accounts(node& n, const std::string& tag, long count, const std::string& order) {
    std::optional<users::user_record> def = accounts::namepw(n, "default");
    if (!def) {
        core::console_print(n, "no default account\n");
        core::terminate(n, 1);
    }
    for (long number : shuffled(count, order)) {
        users::user_record r = *def;
        r.recno = 0;
        r.name = name_of(number, tag);
        r.identity = "Writer " + order;  // whose copy a record is
        int result = accounts::create_account(n, r);
        if (result == accounts::user_exists) {
            // Its number is told, to be looked at: a lost attempt takes no record.
            core::console_print(n, core::format_text(64, "taken %s %d\n", r.name.c_str(), r.recno));
            continue;
        }
        if (result != 0) {
            core::console_print(n,
                                core::format_text(64, "create %s: %d\n", r.name.c_str(), result));
            core::terminate(n, 1);
        }
        core::console_print(n, core::format_text(64, "made %s %d\n", r.name.c_str(), r.recno));
    }
}

// New users as a caller at the console signs up: "new" at the login prompt, then the answers
// to the sample system's questions, typed on a keyboard that is a pipe filled beforehand.
void sign_up(node& n, const std::string& tag, long count) {
    std::string keys;
    for (long number : shuffled(count, tag)) {
        std::string name = name_of(number, tag);
        keys +=
            "new\r" + name + "\rSigned Up " + tag + "\rSigner\r555-0100\rsecret" + tag + "\r\ry\r";
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        core::console_print(n, "no pipe\n");
        core::terminate(n, 1);
    }
    // The answers for a hundred signups fit in the pipe's buffer: written at once, then closed.
    if (write(pipe_fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        core::console_print(n, "cannot fill the keyboard\n");
        core::terminate(n, 1);
    }
    close(pipe_fds[1]);
    n.console = platform::make_stream_console(pipe_fds[0], 1, false);
    for (long number : shuffled(count, tag)) {
        accounts::login(n, std::nullopt);
        std::string name = name_of(number, tag);
        if (!n.call.current_user || n.call.current_user->name != name) {
            core::console_print(n, "signup of " + name + " did not log it in\n");
            core::terminate(n, 1);
        }
        report(n, name);
    }
}

// The index lock as every index operation takes it, held until the test lets it go (a minute
// at most, so that a test that fails to let go does not leave it behind for long).
void hold_index(node& n, const std::string& release_file) {
    accounts::openpw(n, "r+b");
    core::console_print(n, "locked\n");
    n.console->flush();
    for (int waited = 0; waited < 6000 && access(release_file.c_str(), F_OK) != 0; ++waited)
        n.clock->wait_readable({}, 10);
    accounts::closepw(n);
    core::console_print(n, "released\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    std::string mode = argv[1];
    if (mode == "hold"     ? argc != 4
        : mode == "create" ? argc != 5 && argc != 6
                           : mode != "signup" || argc != 5)
        return usage();
    long count = mode == "hold" ? 0 : std::strtol(argv[4], nullptr, 10);
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    try {
        start_node(n, argv[2]);
        if (mode == "create")
            create_accounts(n, argv[3], count, argc == 6 ? argv[5] : argv[3]);
        else if (mode == "signup")
            sign_up(n, argv[3], count);
        else
            hold_index(n, argv[3]);
        core::console_print(n, "done\n");
    } catch (const core::run_ending& e) {
        n.console->flush();
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
    n.console->flush();
    return 0;
}
