// The per-call driver and the command loop: the one place that calls every part in turn.
#include "accounts/login.h"
#include "core/call.h"
#include "core/channel.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "extern/externs.h"
#include "mail/mailbox.h"
#include "messages/forums.h"
#include "node/node.h"
#include "node/run.h"
#include "shell/commands.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle {
namespace {

// Carries one call from the entry text to its end. serve_call prepares the call and logs the
// caller in, after_login sets up the terminal, the mail notice and the first forum, and
// command_loop then reads and runs lines. None of these three returns: a call leaves as a thrown
// core::run_ending, and only the relogin kind is caught here, to go round to the login again.
constexpr int max_commands_per_call = 255;

// Lines of the caller's own start-up file run as if typed; a missing file is no error, and
// anything but a plain file (a pipe, a device) is not read.
void run_personal_startup(node& n) {
    const auto& u = *n.call.current_user;
    // The directory takes at most the first eight characters of the name: christopher reads
    // christop/kestle.
    std::string path = n.cfg.user + "/" + u.name.substr(0, 8) + "/kestle";
    if (!platform::is_regular_file(path)) return;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return;
    platform::line_reader reader(*f);
    std::string line;
    // These lines go straight to dispatch_line, so they do not count towards
    // max_commands_per_call, and a bare forum name selects nothing here.
    while (reader.next_line(line, 511))
        shell::dispatch_line(n, line);
}

// Needs current_user set by accounts::login, since it is dereferenced without a test.
[[noreturn]] void after_login(node& n) {
    n.call.login_time = n.now();
    core::set_terminal_type(n, n.call.current_user->terminal);
    core::set_page_length(n);
    core::refresh_status_line(n);
    if (externs::extern_exists(n, "_system", "login"))
        externs::run_extern(n, "_system", "login", "", "", true);
    shell::show_text(n, "welcome");
    mail::announce_mail(n, n.call.current_user->name);
    n.call.login_time_text = core::date_text(n, 1, n.call.login_time);
    n.call.prompt_template = n.cfg.prompt;
    if (!messages::select_forum(n, n.cfg.general)) {
        core::caller_printf(n, "kestle -- Cannot set initial newsgroup \"%s\"\n",
                            n.cfg.general.c_str());
        core::hang_up_and_exit(n);
    }
    run_personal_startup(n);
    command_loop(n);
}

}  // namespace

void serve_call(node& n, std::optional<std::string> preset) {
    core::per_call_reset(n);
    n.call.current_user.reset();
    // With auto_login the network's name replaces whatever preset was passed in.
    if (n.cfg.auto_login) preset = system::network_login_name(n.share);
    if (!preset) {
        core::clear_screen(n);
        core::update_counter_file(n, core::take_call_number);
        shell::show_text(n, "entry");
    } else {
        ++n.call.captive;
    }
    n.call.relogin_armed = 0;
    // The login command comes back here: the steps above are not run again.
    for (;;) {
        try {
            core::per_call_reset(n);
            accounts::login(n, preset);
            after_login(n);
        } catch (const core::run_ending& e) {
            if (e.what != core::run_ending::kind::relogin) throw;
            // Without this the next round would hand the same preset to the login again.
            preset.reset();
        }
    }
}

void command_loop(node& n) {
    for (;;) {
        core::send_char(n, '\n');
        core::check_time(n);
        n.in.console_busy = 0;
        shell::expand_template(n, n.call.prompt_template, nullptr, 0);
        core::prompt_and_read(n, nullptr);
        if (++n.call.command_count > max_commands_per_call) core::end_call(n, "SiN");
        // Forums are tried before commands, so a forum named like a command hides it at this
        // prompt.
        if (!n.in.line_words[0].empty() && messages::select_forum(n, n.in.line_words[0])) {
            if (n.call.prompt_template.find("%B") == std::string::npos) {
                shell::expand_template(n, n.cfg.boardname, nullptr, 0);
                core::send_char(n, '\n');
            }
            continue;
        }
        // dispatch_line fills line_buffer afresh from its argument, so it must not be given a view
        // of that same buffer.
        std::string line = n.in.line_buffer;
        shell::dispatch_line(n, line);
    }
}

}  // namespace kestle
