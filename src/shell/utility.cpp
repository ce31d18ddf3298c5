// The small commands: term, date, node, version, memory, chat, echo, prompt, baud, list,
// events, show, poof.
#include "shell/utility.h"

#include <string>

#include "config/line_split.h"
#include "config/text.h"
#include "config/version.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "shell/context.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/process.h"

namespace kestle::shell {
namespace {

constexpr int operator_privilege = 6;  // the logs are for privilege 6 and up

int minutes_on(const context& n) {
    return static_cast<int>((n.now() - n.call.login_time) / 60);
}

// The number the arguments start with: the count of the log commands.
int rest_number(const context& n) {
    return static_cast<int>(config::leading_number(n.in.rest_of_line));
}

}  // namespace

void term_command(context& n) {
    if (n.in.arg_count < 1) {
        show_menu(n, "terminals");
        return;
    }
    const std::string& word = n.in.line_words[1];
    users::user_record* u = n.call.current_user ? &*n.call.current_user : nullptr;
    if (config::same_word(word, "normal")) {
        n.in.case_mode = 0;
    } else if (config::same_word(word, "lower")) {
        n.in.case_mode = 1;
    } else if (config::same_word(word, "wolverine")) {
        n.in.case_mode = 2;
    } else if (config::same_word(word, "slow")) {
        if (u) users::set_flag(*u, users::flag::no_pager, 1);
    } else if (config::same_word(word, "fast")) {
        if (u) users::set_flag(*u, users::flag::no_pager, 0);
    } else if (core::set_terminal_type(n, word)) {
        if (u) u->terminal = word.substr(0, 8);
        core::caller_printf(n, "\nTerminal set to %s\n", word.c_str());
    } else {
        show_menu(n, "terminals");
    }
}

void date_command(context& n) {
    std::string now = core::date_text(n, 3, -1);
    if (!n.call.current_user) {
        core::caller_printf(n, "\n%s\n", now.c_str());
        return;
    }
    int on = minutes_on(n);
    core::caller_printf(n, "\n%s, on for %d minutes, %d left\n", now.c_str(), on,
                        n.call.time_limit - on);
}

void node_command(context& n) {
    core::caller_printf(n, "\n%s\n", n.cfg.node.c_str());
}

void version_command(context& n) {
    std::string line(version_line);
    core::caller_printf(n, "\n%s\n\n%s\n%s\n\n%s\n\n%s\n%s\n", line.c_str(),
                        "A bulletin-board system for Linux: forums, mail, files and doors,",
                        "for callers by modem, telnet or SSH.",
                        "One run serves one line; the nodes share plain files.",
                        "Type ? for the commands, HELP for help topics,",
                        "INFO about this system.");
}

// The PC's figures are given the nearest meaning this system has: the memory the machine can
// still give (the heap a DOS program had left), the console's kind for the video mode (3 for a
// terminal with cursor and colours, 7 for a plain stream), and the pages of memory the node
// holds resident for the active page.
void memory_command(context& n) {
    platform::result<platform::memory_figures> m = platform::memory_in_use();
    if (!m) core::log_failure(n, "memory", m.error());
    const platform::memory_figures figures = m.value_or({});
    core::caller_printf(n, "\nMemory: %ld\n\n", static_cast<long>(figures.available_bytes));
    core::caller_printf(n, "Display mode: %d\n", n.console->is_screen() ? 3 : 7);
    core::caller_printf(n, "Screen: %d by %d\n", n.out.screen_columns, n.out.screen_rows);
    core::caller_printf(n, "Active page: %d\n", static_cast<int>(figures.resident_pages));
    static constexpr const char* adapters[] = {"MONO", "CGA", "EGA", "VGA", "BIOS"};
    const int adapter = n.out.adapter_class;
    core::caller_printf(n, "Video Adapter: %s\n\n",
                        adapter >= 0 && adapter <= 4 ? adapters[adapter] : "");
    core::caller_printf(n, "Sharing: ");
    const auto& s = n.share;
    if (s.windows_active) core::caller_printf(n, "WINDOWS ");
    if (s.desqview_active) core::caller_printf(n, "DESQVIEW ");
    if (s.share_active) core::caller_printf(n, "DOS ");
    if (s.netware_active) core::caller_printf(n, "NOVELL ");
    if (!s.windows_active && !s.desqview_active && !s.share_active && !s.netware_active)
        core::caller_printf(n, "NONE");
    core::caller_printf(n, "\n");
    if (std::optional<std::string> id = system::network_login_name(s))
        core::console_printf(n, "Novell ID: %s\n\n", id->c_str());
    // The descriptor a file opened now gets: the lowest one free.
    platform::result<platform::file> f =
        core::open_shared(n, n.cfg.data_file, platform::open_mode::read);
    if (f)
        core::caller_printf(n, "Next file descriptor: %d\n", f->descriptor());
    else
        core::caller_printf(n, "Error - out of file handles\n");
}

bool sysop_at_console(const context& n) {
    return n.console->has_keyboard() && !n.console->keyboard_closed();
}

void chat_command(context& n) {
    n.in.yes_answer = 1;
    if (show_text(n, "chat")) core::prompt_and_read(n, nullptr);
    n.call.chat_request = n.in.yes_answer != 0;
    if (!sysop_at_console(n)) {
        show_text(n, "excuse");
    } else if (n.call.chat_request && n.call.level_index >= n.cfg.chat_ok &&
               users::test_flag(n.user(), users::flag::uf_chat)) {
        for (int i = 1; i <= n.cfg.beeps; ++i) {
            core::send_char(n, '\a');
            core::wait_hundredths(n, 25);
        }
    }
    core::refresh_status_line(n);
}

void echo_command(context& n) {
    if (!n.in.rest_of_line.empty()) expand_template(n, n.in.rest_of_line, nullptr, 0);
}

void prompt_command(context& n) {
    n.call.prompt_template = n.in.rest_of_line.empty() ? n.cfg.prompt : n.in.rest_of_line;
}

void baud_command(context& n) {
    n.call.speed_text = n.in.rest_of_line.substr(0, 5);
}

void list_command(context& n) {
    core::show_log(n, "callers", n.in.arg_count >= 1 ? rest_number(n) : -1);
}

void events_command(context& n) {
    if (n.call.privilege < operator_privilege) return core::insufficient_privilege(n);
    if (n.call.privilege == 9 && n.in.arg_count >= 1 &&
        config::same_word(n.in.line_words[1], "add")) {
        std::string_view rest = n.in.rest_of_line;
        std::size_t at = rest.find_first_not_of(" \t,", 3);
        std::string text =
            at == std::string_view::npos ? std::string() : std::string(rest.substr(at));
        core::log_event(n, "%s", text.c_str());
        return;
    }
    core::show_log(n, "events", n.in.arg_count >= 1 ? rest_number(n) : -1);
}

// show [count] name: alone, the last word is the command's own, which names no log.
void show_command(context& n) {
    if (n.call.privilege < operator_privilege) return core::insufficient_privilege(n);
    std::string name = n.in.line_words[static_cast<std::size_t>(n.in.arg_count)];
    int count = n.in.arg_count >= 2 ? rest_number(n) : -1;
    core::show_log(n, name, count);
}

void poof_command(context& n) {
    const users::user_record* u = n.user();
    if (!u || n.call.level_index < n.cfg.poof_ok || !users::test_flag(u, users::flag::poof)) return;
    // A last call at time 0 is none at all, not one made now: this is the first call.
    const bool called_today = u->last_login != 0 && core::same_day(n, u->last_login, 0);
    if (n.call.privilege == 0 && !called_today) {
        core::caller_printf(n, "Unable to POOF: This is your first call today.\n");
        return;
    }
    core::end_call(n, "POOF");
}

}  // namespace kestle::shell
