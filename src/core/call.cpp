// The per-call driver and the command loop.
#include "core/call.h"

#include <fstream>

#include "core/channel.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/node.h"
#include "core/output.h"
#include "core/time_limits.h"

namespace kestle::core {
namespace {

constexpr int max_commands_per_call = 255;

// Lines of the caller's own start-up file run as if typed; a missing file is no error.
void run_personal_startup(node& n) {
    const auto& u = *n.call.current_user;
    std::string path = n.cfg.user + "/" + u.name.substr(0, 8) + "/kestle";
    std::ifstream in(path);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        n.hooks.clear_header_work_area(n);
        n.hooks.dispatch_line(n, line);
    }
}

[[noreturn]] void after_login(node& n) {
    n.call.login_time = n.now();
    set_terminal_type(n, n.call.current_user->terminal);
    refresh_status_line(n);
    n.hooks.run_login_extern(n);
    n.hooks.show_text(n, "welcome");
    n.hooks.announce_mail(n);
    n.call.login_time_text = date_text(n, 1, n.call.login_time);
    n.call.prompt_template = n.cfg.prompt;
    if (!n.hooks.select_forum(n, n.cfg.general)) {
        caller_printf(n, "kestle -- Cannot set initial newsgroup \"%s\"\n", n.cfg.general.c_str());
        hang_up_and_exit(n);
    }
    run_personal_startup(n);
    command_loop(n);
}

}  // namespace

void per_call_reset(node& n) {
    n.in.wrap_carry.clear();
    n.in.word_wrap = false;
    n.in.echo_mode = 0;
    n.in.case_mode = 0;
    n.in.console_busy = 0;
    n.out.output_break_mode = 0;
    n.out.highlight_depth = 0;
    n.call.command_count = 0;
    n.call.speed_text.clear();
    n.call.posted_this_call = 0;
    n.call.chat_request = false;
    n.call.privilege = 0;
    n.call.sysop = false;
    n.hooks.clear_header_work_area(n);
    n.hooks.reset_call_marks(n);
}

void serve_call(node& n, std::optional<std::string> preset) {
    per_call_reset(n);
    n.call.current_user.reset();
    if (n.cfg.auto_login) preset = system::network_login_name(n.share);
    if (!preset) {
        clear_screen(n);
        update_counter_file(n, take_call_number);
        n.hooks.show_text(n, "entry");
    } else {
        ++n.call.captive;
    }
    n.call.relogin_armed = 0;
    // The login command comes back here: the steps above are not run again.
    for (;;) {
        try {
            per_call_reset(n);
            n.hooks.login(n, preset);
            after_login(n);
        } catch (const run_ending& e) {
            if (e.what != run_ending::kind::relogin) throw;
            preset.reset();
        }
    }
}

void command_loop(node& n) {
    for (;;) {
        send_char(n, '\n');
        check_time(n);
        n.in.console_busy = 0;
        n.hooks.clear_header_work_area(n);
        n.hooks.expand_template(n, n.call.prompt_template, nullptr, 0);
        prompt_and_read(n, nullptr);
        if (++n.call.command_count > max_commands_per_call) end_call(n, "SiN");
        if (!n.in.line_words[0].empty() && n.hooks.select_forum(n, n.in.line_words[0])) {
            if (n.call.prompt_template.find("%B") == std::string::npos) {
                n.hooks.expand_template(n, n.cfg.boardname, nullptr, 0);
                send_char(n, '\n');
            }
            continue;
        }
        std::string line = n.in.line_buffer;
        n.hooks.dispatch_line(n, line);
    }
}

}  // namespace kestle::core
