// The status command: the status text with the caller's password masked, then the change menu
// (editor, level text, rank or comment, name, password, terminal) until an answer that is none
// of them saves the record.
#include "accounts/status.h"

#include <string>
#include <string_view>

#include "accounts/context.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "config/text.h"
#include "core/input.h"
#include "core/output.h"
#include "extern/externs.h"
#include "shell/text_display.h"

namespace kestle::accounts {
namespace {

constexpr int never_changeable = 10;  // a ch_ setting of 10 or more offers no change
constexpr std::size_t comment_size = 64, level_text_size = 6, identity_size = 21,
                      word_size = 8;  // editor, password and terminal

bool comment_is_rank(const context& n) {
    return config::lower_case(n.cfg.comment).find("level") != std::string::npos;
}

void show_status(context& n, const users::user_record& u) {
    // The %i of the text: one asterisk for each character of the password.
    n.shell.command_word = std::string(u.password.size(), '*');
    n.shell.command_word_secret = false;
    shell::show_text(n, "status");
}

// The answer to a question, as text others may see is kept.
std::string ask(context& n, const char* question) {
    core::prompt_and_read(n, "%s", question);
    return config::strip_controls(n.in.line_buffer);
}

// An answer to change a text others see; an empty one leaves it as it was.
void change_text(context& n, int allowed_from, const char* question, std::string& field,
                 std::size_t size, bool tell_cut) {
    users::user_record& u = *n.call.current_user;
    if (u.access_level < allowed_from) {
        core::caller_printf(n, "No authorizado. Quo Vadis?\n");
        return;
    }
    std::string answer = ask(n, question);
    if (answer.empty()) return;
    if (tell_cut && answer.size() > size) core::caller_printf(n, "Note: TRUNCATED\n");
    field = answer.substr(0, size);
}

void change_editor(context& n, users::user_record& u) {
    shell::show_menu(n, "editors");
    std::string answer = ask(n, "...preferred Editor? ");
    if (answer.empty()) return;
    std::string word = answer.substr(0, word_size);
    // "line" is the built-in editor as "none" is: the editor part takes either.
    if (config::same_word(word, "none") || config::same_word(word, "line") ||
        externs::extern_exists(n, "_editors", word))
        u.editor = word;
    else
        core::caller_printf(n, "\n%s is not currently available.\n", word.c_str());
}

void change_password(context& n, users::user_record& u) {
    n.in.echo_mode = -1;  // as at login: shown on no screen
    core::prompt_and_read(n, "...new Password? ");
    std::string typed = n.in.line_buffer;
    if (typed.empty() || typed[0] == '*') return;
    if (!set_password(u, typed.substr(0, word_size)))
        core::caller_printf(n, "\nThe password could not be changed.\n");
}

void change_terminal(context& n, users::user_record& u) {
    shell::show_menu(n, "terminals");
    core::prompt_and_read(n, "\n...new Terminal Type? ");
    std::string answer = n.in.line_buffer;
    if (!answer.empty() && core::set_terminal_type(n, answer))
        u.terminal = answer.substr(0, word_size);
}

}  // namespace

void status_command(context& n) {
    if (!n.call.current_user) return;
    users::user_record& u = *n.call.current_user;
    show_status(n, u);
    while (u.access_level >= 0) {
        core::caller_printf(n, "\nchange Editor ");
        if (n.cfg.ch_level < never_changeable) core::caller_printf(n, "Level ");
        if (!n.cfg.comment.empty() && n.cfg.ch_rank < never_changeable)
            core::caller_printf(n, comment_is_rank(n) ? "Rank " : "Comment ");
        if (n.cfg.ch_name < never_changeable) core::caller_printf(n, "Name ");
        const bool may_change_password = users::test_flag(&u, users::flag::uf_change_password);
        if (may_change_password) core::caller_printf(n, "Password ");
        core::prompt_and_read(n, "Terminal? ");
        switch (n.in.first_letter) {
            case '?':
                show_status(n, u);
                continue;
            case 'C':
            case 'R':
                change_text(n, n.cfg.ch_rank, "...replacement? ", u.comment, comment_size, true);
                continue;
            case 'E':
                change_editor(n, u);
                continue;
            case 'L':
                change_text(n, n.cfg.ch_level, "...new Level? ", u.fake_level, level_text_size,
                            false);
                continue;
            case 'N':
                change_text(n, n.cfg.ch_name, "...your Name? ", u.identity, identity_size, false);
                continue;
            case 'P':
                if (!may_change_password) break;
                change_password(n, u);
                continue;
            case 'T':
                change_terminal(n, u);
                continue;
            default:
                break;
        }
        savepw(n, u);
        return;
    }
}

}  // namespace kestle::accounts
