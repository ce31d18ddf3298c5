// The term command: case mode, pager and terminal type.
#include "shell/utility.h"

#include <cctype>
#include <string>

#include "config/text.h"
#include "core/node.h"
#include "core/output.h"
#include "shell/text_display.h"

namespace kestle::shell {
void term_command(node& n) {
    if (n.in.arg_count < 1) {
        show_menu(n, "terminals");
        return;
    }
    const std::string& word = n.in.line_words[1];
    auto* u = n.call.current_user ? &*n.call.current_user : nullptr;
    if (config::same_word(word, "normal")) {
        n.in.case_mode = 0;
    } else if (config::same_word(word, "lower")) {
        n.in.case_mode = 1;
    } else if (config::same_word(word, "wolverine")) {
        n.in.case_mode = 2;
    } else if (config::same_word(word, "slow")) {
        if (u) accounts::set_flag(*u, accounts::flag::no_pager, 1);
    } else if (config::same_word(word, "fast")) {
        if (u) accounts::set_flag(*u, accounts::flag::no_pager, 0);
    } else if (core::set_terminal_type(n, word)) {
        if (u) u->terminal = word.substr(0, 8);
        core::caller_printf(n, "\nTerminal set to %s\n", word.c_str());
    } else {
        show_menu(n, "terminals");
    }
}

}  // namespace kestle::shell
