// Start-up in its order, the command line, and the end of every run.
#include "node/run.h"

#include <cstdlib>

#include "comm/console_keys.h"
#include "comm/modem.h"
#include "config/text.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/line.h"
#include "core/output.h"
#include "core/startup.h"
#include "core/time_limits.h"
#include "extern/schedule.h"
#include "mail/addresses.h"
#include "messages/forums.h"
#include "messages/headers.h"
#include "node/node.h"
#include "shell/commands.h"
#include "system/platform/child_process.h"
#include "system/platform/signals.h"

namespace kestle {
namespace {

[[noreturn]] void serve_online(node& n, const std::vector<std::string>& args) {
    std::size_t i = 1;
    unsigned speed = 0;
    if (i < args.size() && core::is_speed(args[i]))
        speed = static_cast<unsigned>(std::atol(args[i++].c_str()));
    if (speed) {
        n.call.line_handed_over = true;
        core::tt_open(n);
        n.call.port_idle = 0;
        n.call.local_call = 0;
        n.call.connect_speed = speed;
    } else {
        n.call.port_idle = 1;
        n.call.local_call = 1;
    }
    if (i < args.size() && config::same_word(args[i], "limit")) {
        ++i;
        n.call.minutes_limit = i < args.size() ? std::atoi(args[i++].c_str()) : 0;
    }
    if (n.call.connect_speed) {
        core::console_printf(n, "[online %d", static_cast<int>(n.call.connect_speed));
        if (n.call.minutes_limit)
            core::console_printf(n, ", limit %d minutes", n.call.minutes_limit);
        core::console_print(n, "]\n");
        core::line_set_speed(n, n.call.connect_speed);
    }
    std::optional<std::string> preset;
    if (i < args.size()) preset = args[i];
    serve_call(n, preset);
}

[[noreturn]] void act_on_command_line(node& n, const std::vector<std::string>& args) {
    if (args.empty() || config::same_word(args[0], "term")) {
        if (!args.empty()) comm::terminal_mode(n);
        // An event due now (or missed while the program was not running) ends the run with
        // the cron code before the line is taken; then the wait for a modem call, and the call
        // it brings (a local one when the sysop chose it there).
        externs::check_schedule(n);
        comm::await_call(n);
        serve_call(n, std::nullopt);
    }
    if (config::same_word(args[0], "local")) serve_call(n, std::nullopt);
    if (config::same_word(args[0], "online")) serve_online(n, args);
    core::console_printf(n, "[invalid option, %s]\n", args[0].c_str());
    core::terminate(n, n.call.exit_code);
}

}  // namespace

// Every ending of the run arrives here. An ending that unwinds while another is being carried
// out (the line dropping during the logout text, say) lets the first one finish; only a
// terminate takes over.
int finish_run(node& n, core::run_ending e) {
    using kind = core::run_ending::kind;
    // First what the parts must finish of a call that ended in the middle of their work (the
    // read positions of a reading command, say), while the caller's record is still unsaved
    // and his home directory still there. Work that prints may meet the lost line and end the
    // call once more: the ending being carried out stays, and the next part's work goes on.
    if (e.what != kind::terminate) {
        for (const auto& work : n.up.call_end) {
            if (e.what == kind::terminate) break;
            try {
                if (work) work();
            } catch (const core::run_ending& again) {
                if (again.what == kind::terminate) e = again;
            }
        }
    }
    for (int pass = 0; pass < 8 && e.what != kind::terminate; ++pass) {
        try {
            if (e.what == kind::end_call) core::write_logout_record(n, e.reason);
            core::hang_up(n);
            if (n.cfg.modem_trace) core::console_print(n, "*MODEM: dropped dead\n");
            e = core::run_ending{kind::terminate, {}, n.call.exit_code};
        } catch (const core::run_ending& again) {
            if (again.what == kind::terminate) e = again;
        }
    }
    int code = e.what == kind::terminate ? e.code : n.call.exit_code;
    core::close_down(n);
    return code;
}

void start_up(node& n, const run_options& options) {
    core::load_static_file(n, options.static_file);
    core::derive_working_settings(n);
    core::check_system_access(n);
    // The node's number comes before everything that is per node: the console's file and
    // socket and the scheduler's files are named by it.
    core::claim_node_number(n, options.claim, options.handed_over);
    // The parts' own start-up, in this order: the disabled commands, the forums, the
    // system aliases, the scheduled events (read by the editor's file reader, once it has
    // its size).
    shell::disable_commands(n);
    messages::load_forums(n);
    mail::load_system_aliases(n);
    messages::init_headers(n);  // the ignore and alter lists, the editor's size
    externs::load_schedule(n);
    core::open_run_files(n);
}

int run(node& n, const std::vector<std::string>& args, const run_options& given) {
    bool handed_over = core::hands_over_line(args);
    run_options options = given;
    options.claim = core::node_claim_for(args);
    options.handed_over = handed_over;
    try {
        if (options.open_console) {
            platform::install_signal_handlers();
            // What a call's programs leave behind (jobs, daemons in sessions of their own) is
            // handed to this run, and ends with the call.
            if (platform::become_subreaper()) n.ext.children.sweep_orphans(true);
            core::open_early_console(n, handed_over);
        }
        start_up(n, options);
        core::check_environment(n, options.open_console, handed_over);
        comm::reset_console_window(n);
        core::show_status_line(
            n, core::format_text(128, "%ld Last caller: %s", static_cast<long>(n.chan.call_number),
                                 n.chan.last_caller.c_str()));
        act_on_command_line(n, args);
    } catch (const core::run_ending& e) {
        return finish_run(n, e);
    }
}

}  // namespace kestle
