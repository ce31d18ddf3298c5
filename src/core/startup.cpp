// Start-up, the command line, and the end of every run.
#include "core/startup.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/static_file.h"
#include "config/text.h"
#include "core/call.h"
#include "core/channel.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/line.h"
#include "core/node.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "system/platform/files.h"
#include "system/platform/raw_mode.h"
#include "system/platform/signals.h"

namespace kestle::core {
namespace {

// A speed on the command line is a non-zero decimal number and nothing else.
bool is_speed(const std::string& arg) {
    if (arg.empty() || arg.size() > 9) return false;
    for (char c : arg)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::atol(arg.c_str()) != 0;
}

bool hands_over_line(const std::vector<std::string>& args) {
    return args.size() >= 2 && config::same_word(args[0], "online") && is_speed(args[1]);
}

bool stderr_is_the_line() {
    return platform::same_file(2, 0) || platform::same_file(2, 1);
}

// Before the static file is read the console is the program's standard output, unless that is
// the caller's line: then the sysop reads standard error, or nothing yet.
void open_early_console(node& n, bool handed_over) {
    if (!handed_over)
        n.console = platform::make_stream_console(-1, 1, false);
    else if (!stderr_is_the_line())
        n.console = platform::make_stream_console(-1, 2, false);
    else
        n.console = platform::make_stream_console(-1, -1, false);
}

// The console of the run: the terminal the program runs in, or plain streams when standard
// input is not a terminal. When the caller's call was handed over on the standard streams the
// console is detached: its output goes to standard error, or to admin/console when standard
// error is the caller's line too, and it has no keyboard.
void open_run_console(node& n, bool handed_over) {
    if (handed_over) {
        if (!stderr_is_the_line()) {
            n.console = platform::make_stream_console(-1, 2, false);
        } else {
            int fd = platform::open_for_append(n.cfg.kestle + "/admin/console");
            n.console = platform::make_stream_console(-1, fd, true);
        }
    } else if (platform::is_terminal(0) && platform::is_terminal(1)) {
        int columns = 0, rows = 0;
        platform::terminal_size(1, columns, rows);
        if (columns > 0 && columns < 80) {
            console_print(n, "Run in 80 columns only.\n");
            terminate(n, n.cfg.fail);
        }
        n.console = platform::make_terminal_console(0, 1);
    } else {
        n.console = platform::make_stream_console(0, 1, false);
    }
}

void open_echo_file(node& n) {
    std::string device = n.device_name();
    for (const auto& entry : n.cfg.echo) {
        std::size_t colon = entry.find(':');
        std::string file;
        if (colon != std::string::npos && colon >= 2) {
            if (!config::same_word(entry.substr(0, colon), device)) continue;
            file = entry.substr(colon + 1);
        } else {
            file = entry;
        }
        n.out.echo_file = std::fopen(file.c_str(), "a");
        return;
    }
}

void fail_startup_file(node& n, const std::string& path) {
    console_print(n, "Cannot locate startup files -- check configuration\n");
    console_print(n, "or file protections of 'KESTLE' directory in static file.\n\n");
    console_printf(n, "File in question -- %s\n", path.c_str());
    terminate(n, n.cfg.fail);
}

void check_environment(node& n, const run_options& options, bool handed_over) {
    n.out.adapter_class = config::list_has(n.cfg.video, "BIOS") ? 4 : 3;
    n.out.console_ansi = config::list_has(n.cfg.video, "ANSI") ? 1 : 0;
    if (options.open_console) open_run_console(n, handed_over);
    n.out.screen_columns = n.console->columns();
    n.out.screen_rows = n.console->rows();
    n.clock_offset = program_clock_offset(n, n.clock->now());
    system::detect_multitasker(n.share, n.cfg.multitask);
}

[[noreturn]] void serve_online(node& n, const std::vector<std::string>& args) {
    std::size_t i = 1;
    unsigned speed = 0;
    if (i < args.size() && is_speed(args[i]))
        speed = static_cast<unsigned>(std::atol(args[i++].c_str()));
    if (speed) {
        n.call.line_handed_over = true;
        tt_open(n);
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
        console_printf(n, "[online %d", static_cast<int>(n.call.connect_speed));
        if (n.call.minutes_limit) console_printf(n, ", limit %d minutes", n.call.minutes_limit);
        console_print(n, "]\n");
        line_set_speed(n, n.call.connect_speed);
    }
    std::optional<std::string> preset;
    if (i < args.size()) preset = args[i];
    serve_call(n, preset);
}

[[noreturn]] void act_on_command_line(node& n, const std::vector<std::string>& args) {
    if (args.empty() || config::same_word(args[0], "term")) {
        if (!args.empty()) n.hooks.terminal_mode(n);
        n.hooks.run_due_events(n);
        n.hooks.await_call(n);
        serve_call(n, std::nullopt);
    }
    if (config::same_word(args[0], "local")) serve_call(n, std::nullopt);
    if (config::same_word(args[0], "online")) serve_online(n, args);
    console_printf(n, "[invalid option, %s]\n", args[0].c_str());
    terminate(n, n.call.exit_code);
}

void close_down(node& n) {
    flush_output(n);
    if (n.out.echo_file) std::fclose(n.out.echo_file);
    if (n.out.logger_file) std::fclose(n.out.logger_file);
    n.out.echo_file = n.out.logger_file = nullptr;
    tt_close(n);
}

// Every ending of the run arrives here. An ending that unwinds while another is being carried
// out (the line dropping during the logout text, say) lets the first one finish; only a
// terminate takes over.
int finish_run(node& n, run_ending e) {
    for (int pass = 0; pass < 8 && e.what != run_ending::kind::terminate; ++pass) {
        try {
            if (e.what == run_ending::kind::end_call) write_logout_record(n, e.reason);
            hang_up(n);
            if (n.cfg.modem_trace) console_print(n, "*MODEM: dropped dead\n");
            e = run_ending{run_ending::kind::terminate, {}, n.call.exit_code};
        } catch (const run_ending& again) {
            if (again.what == run_ending::kind::terminate) e = again;
        }
    }
    int code = e.what == run_ending::kind::terminate ? e.code : n.call.exit_code;
    close_down(n);
    return code;
}

}  // namespace

void load_static_file(node& n, const run_options& options) {
    std::string path = options.static_file;
    if (path.empty())
        path = config::locate_static_file([](const char* v) { return std::getenv(v); },
                                          [](const std::string& p) {
                                              std::error_code ec;
                                              return std::filesystem::exists(p, ec);
                                          });
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path)) {
        console_print(n, "Environment variable KESTLE must point to configuration file\n");
        terminate(n, 100);  // nothing has been read, so the built-in fail code
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    config::static_result r = config::read_static_text(text, n.cfg);
    for (const auto& m : r.messages)
        console_print(n, m);
    if (!r.ok) terminate(n, n.cfg.fail);
}

void derive_working_settings(node& n) {
    auto& s = n.cfg;
    config::derive_settings(s);

    if (s.numlist + 2 < 0 || s.buflines < 0) {
        console_print(n, "kestle -- Out of memory..!\n");
        if (s.buflines > 750)
            console_printf(n, "kestle -- parameter \"buflines\" is high: %d", s.buflines);
        terminate(n, s.fail);
    }
    n.buffers.address_list.assign(static_cast<std::size_t>(s.numlist + 2), {});
    n.buffers.editor_lines.assign(static_cast<std::size_t>(s.buflines), {});
    n.buffers.editor_flags.assign(static_cast<std::size_t>(s.buflines) + 2, 0);
    n.hooks.prepare_header_table(n);

    std::error_code ec;
    for (const std::string* f : {&s.data_file, &s.password_file, &s.index_file})
        if (!std::filesystem::exists(*f, ec)) fail_startup_file(n, *f);

    n.hooks.disable_commands(n);
    n.hooks.load_forums(n);
    n.hooks.load_aliases(n);
    n.hooks.load_schedule(n);
    if (!read_channel_file(n)) {
        console_printf(n, "kestle -- error reading %s file\n", s.data_file.c_str());
        terminate(n, s.fail);
    }
    open_echo_file(n);
    if (!s.logger.empty()) n.out.logger_file = std::fopen(s.logger.c_str(), "a");

    n.out.char_mask = s.charsize;
    n.out.normal_colour = s.colors[0];
    n.out.window_colour = s.colors[1];
    n.out.status_colour = s.colors[2];
    n.call.exit_code = s.exit;
}

void start_system(node& n, const std::string& static_file) {
    run_options options;
    options.open_console = false;
    options.static_file = static_file;
    load_static_file(n, options);
    derive_working_settings(n);
    n.clock_offset = program_clock_offset(n, n.clock->now());
    system::detect_multitasker(n.share, n.cfg.multitask);
}

int run(node& n, const std::vector<std::string>& args, const run_options& options) {
    bool handed_over = hands_over_line(args);
    try {
        if (options.open_console) {
            platform::install_signal_handlers();
            open_early_console(n, handed_over);
        }
        load_static_file(n, options);
        derive_working_settings(n);
        check_environment(n, options, handed_over);
        show_status_line(
            n, format_text(128, "%ld Last caller: %s", static_cast<long>(n.chan.call_number),
                           n.chan.last_caller.c_str()));
        act_on_command_line(n, args);
    } catch (const run_ending& e) {
        return finish_run(n, e);
    }
}

}  // namespace kestle::core
