// The call core's share of start-up.
#include "core/startup.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/static_file.h"
#include "config/text.h"
#include "core/channel.h"
#include "core/context.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "system/platform/attach_console.h"
#include "system/platform/process.h"
#include "system/platform/raw_mode.h"

namespace kestle::core {
namespace {

bool stderr_is_the_line() {
    return platform::same_file(2, 0) || platform::same_file(2, 1);
}

void open_echo_file(context& n) {
    std::string device = n.device_name();
    for (const auto& entry : n.cfg.echo) {
        std::size_t colon = entry.find(':');
        std::string name;
        if (colon != std::string::npos && colon >= 2) {
            if (!config::same_word(entry.substr(0, colon), device)) continue;
            name = entry.substr(colon + 1);
        } else {
            name = entry;
        }
        if (auto f = platform::file::open(name, platform::open_mode::append))
            n.out.echo_file = std::move(*f);
        return;
    }
}

// Why a file of the system cannot be used, as the sysop needs to hear it: the path, the
// system's reason and the user the program runs as (sshd or inetd may run it as an account of
// its own that the system tree is not open to). Said on the console and, once the system's
// directory is known and its errors log takes it, there too.
void explain(context& n, const std::string& path, const std::string& reason) {
    std::string who = platform::user_name();
    console_printf(n, "kestle -- %s: %s (running as %s)\n", path.c_str(), reason.c_str(),
                   who.c_str());
    if (!n.cfg.kestle.empty())
        log_line(n, "errors",
                 format_text(256, "startup: %s, %s (running as %s)", reason.c_str(), path.c_str(),
                             who.c_str()));
}

std::string reason_of(const platform::failure& f) {
    return std::strerror(f.error);
}

// The reason this user cannot read (or update) a file, or nothing when it can.
std::optional<std::string> unusable(const std::string& path, bool for_writing) {
    if (platform::status s = platform::check_access(path, for_writing); !s)
        return reason_of(s.error());
    return std::nullopt;
}

[[noreturn]] void fail_startup_file(context& n, const std::string& path,
                                    const std::string& reason) {
    console_print(n, "Cannot locate startup files -- check configuration\n");
    console_print(n, "or file protections of 'KESTLE' directory in static file.\n\n");
    console_printf(n, "File in question -- %s\n", path.c_str());
    explain(n, path, reason);
    terminate(n, n.cfg.fail);
}

// The console of a call handed over on the standard streams, which it cannot share with the
// caller: its output goes to standard error, or to admin/console when standard error is the
// caller's line too, and the sysop reaches it through the node's socket in the system
// directory (kestle-console). Should the socket not be made, the console stays detached, and
// says why.
std::unique_ptr<platform::console> open_handed_over_console(context& n) {
    std::unique_ptr<platform::console> detached;
    if (!stderr_is_the_line()) {
        detached = platform::make_stream_console(-1, 2, false);
    } else {
        auto f = platform::file::open(console_file_path(n), platform::open_mode::append);
        detached = platform::make_stream_console(-1, f ? f->release() : -1, true);
    }
    std::string path = platform::console_socket_path(n.cfg.kestle + "/system", n.cfg.device);
    platform::failure why;
    if (auto listener = platform::listen_for_viewers(path, n.cfg.kestle)) {
        auto attachable = platform::make_attachable_console(std::move(*listener), detached);
        if (attachable) return std::move(*attachable);
        why = attachable.error();
    } else {
        why = listener.error();
    }
    std::string text = why.text();
    detached->write("kestle -- the console cannot be attached: " + text + "\r\n");
    return detached;
}

// The console of the run: the terminal the program runs in, or plain streams when standard
// input is not a terminal, or, for a call handed over on the standard streams, a detached
// console that the sysop can attach to.
void open_run_console(context& n, bool handed_over) {
    if (handed_over) {
        n.console = open_handed_over_console(n);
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

}  // namespace

bool is_speed(const std::string& arg) {
    if (arg.empty() || arg.size() > 9) return false;
    for (char c : arg)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::atol(arg.c_str()) != 0;
}

bool hands_over_line(const std::vector<std::string>& args) {
    return args.size() >= 2 && config::same_word(args[0], "online") && is_speed(args[1]);
}

void open_early_console(context& n, bool handed_over) {
    if (!handed_over)
        n.console = platform::make_stream_console(-1, 1, false);
    else if (!stderr_is_the_line())
        n.console = platform::make_stream_console(-1, 2, false);
    else
        n.console = platform::make_stream_console(-1, -1, false);
}

void load_static_file(context& n, const std::string& given) {
    std::string path = given;
    if (path.empty())
        path = config::locate_static_file([](const char* v) { return std::getenv(v); },
                                          [](const std::string& p) { return platform::exists(p); });
    platform::result<std::string> text =
        platform::kind_of(path) == platform::file_kind::regular
            ? platform::read_file(path)
            : platform::result<std::string>(platform::failure{"open", path, EISDIR});
    if (!text) {
        console_print(n, "Environment variable KESTLE must point to configuration file\n");
        if (!path.empty())
            explain(n, path, unusable(path, false).value_or(reason_of(text.error())));
        terminate(n, 100);  // nothing has been read, so the built-in fail code
    }
    config::static_result r = config::read_static_text(*text, n.cfg);
    for (const auto& m : r.messages)
        console_print(n, m);
    if (!r.ok) terminate(n, n.cfg.fail);
}

void derive_working_settings(context& n) {
    auto& s = n.cfg;
    config::derive_settings(s);

    // The work areas of the editor and the address list are sized from these; a negative size
    // is what the system reports as running out of memory.
    if (s.numlist + 2 < 0 || s.buflines < 0) {
        console_print(n, "kestle -- Out of memory..!\n");
        if (s.buflines > 750)
            console_printf(n, "kestle -- parameter \"buflines\" is high: %d", s.buflines);
        terminate(n, s.fail);
    }
    for (const std::string* f : {&s.data_file, &s.password_file, &s.index_file})
        if (auto why = unusable(*f, false)) fail_startup_file(n, *f, *why);
}

void check_system_access(context& n) {
    // Every call takes a call number and logs its caller in through the account files: a run
    // that may read them but not write them could only drop its caller.
    for (const std::string* f : {&n.cfg.data_file, &n.cfg.password_file, &n.cfg.index_file})
        if (auto why = unusable(*f, true)) fail_startup_file(n, *f, *why);
}

std::string console_file_path(const context& n) {
    if (n.node_lock.is_open())
        return format_text(512, "%s/admin/console%d", n.cfg.kestle.c_str(), n.cfg.device);
    return n.cfg.kestle + "/admin/console";
}

void claim_node_number(context& n, node_claim claim, bool handed_over) {
    platform::failure why;
    node_taken t = take_node_number(n, claim, why);
    if (t == node_taken::failed) {
        console_print(n, "kestle -- cannot take a node number\n");
        explain(n, why.path, reason_of(why));
        terminate(n, n.cfg.fail);
    }
    if (t != node_taken::all_busy) return;
    // The run console is not open yet. When standard error is the caller's line too, the
    // sysop hears of it in the console file that no node owns.
    if (handed_over && stderr_is_the_line()) {
        auto f = platform::file::open(console_file_path(n), platform::open_mode::append);
        n.console = platform::make_stream_console(-1, f ? f->release() : -1, true);
    }
    if (claim == node_claim::own_device) {
        console_printf(n, "kestle -- node %d is busy: another run holds it\n", n.cfg.device);
        log_event(n, "Node %d busy: run ended", static_cast<int>(n.cfg.device));
    } else {
        console_printf(n, "kestle -- all %d nodes are busy\n", n.cfg.nodes);
        log_event(n, "All %d nodes busy: call turned away", static_cast<int>(n.cfg.nodes));
    }
    if (handed_over) {
        // The caller hears why before the line drops, rather than a silent hang-up.
        tt_open(n);
        n.call.port_idle = 0;
        n.call.local_call = 0;
        for (char c :
             std::string_view("\r\nSorry, every line is busy. Please call again later.\r\n"))
            line_put(n, static_cast<unsigned char>(c));
        flush_output(n);
        hang_up(n);
    }
    terminate(n, n.cfg.fail);
}

void open_run_files(context& n) {
    auto& s = n.cfg;
    // Only a plain file is read: a pipe there would never give its lines.
    bool plain = platform::is_regular_file(s.data_file);
    if (!plain || !read_channel_file(n)) {
        console_printf(n, "kestle -- error reading %s file\n", s.data_file.c_str());
        explain(
            n, s.data_file,
            unusable(s.data_file, false).value_or(plain ? "cannot be read" : "not a plain file"));
        terminate(n, s.fail);
    }
    open_echo_file(n);
    if (!s.logger.empty())
        if (auto f = platform::file::open(s.logger, platform::open_mode::append))
            n.out.logger_file = std::move(*f);

    n.out.char_mask = s.charsize;
    n.out.normal_colour = s.colors[0];
    n.out.window_colour = s.colors[1];
    n.out.status_colour = s.colors[2];
    n.call.exit_code = s.exit;
}

void check_environment(context& n, bool open_console, bool handed_over) {
    n.out.adapter_class = config::list_has(n.cfg.video, "BIOS") ? 4 : 3;
    n.out.console_ansi = config::list_has(n.cfg.video, "ANSI") ? 1 : 0;
    if (open_console) open_run_console(n, handed_over);
    n.out.screen_columns = n.console->columns();
    n.out.screen_rows = n.console->rows();
    set_page_length(n);
    n.clock_offset = program_clock_offset(n, n.clock->now());
    system::detect_multitasker(n.share, n.cfg.multitask);
}

void start_system(context& n, const std::string& static_file) {
    load_static_file(n, static_file);
    derive_working_settings(n);
    open_run_files(n);
    n.clock_offset = program_clock_offset(n, n.clock->now());
    system::detect_multitasker(n.share, n.cfg.multitask);
}

void close_down(context& n) {
    flush_output(n);
    n.out.echo_file = platform::file();
    n.out.logger_file = platform::file();
    tt_close(n);
}

}  // namespace kestle::core
