// The dispatcher. Until the command table is built, only the logout and login commands, term and
// a few display commands are known; every other word gets the unknown-command template.
#include "shell/dispatch.h"

#include <cctype>
#include <string>

#include "config/text.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/node.h"
#include "core/output.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "shell/utility.h"

namespace kestle::shell {
// Splits a typed line into words, compares the first one in lower case with a short fixed list,
// and hands what is left over to command_error. That function must store the word, in upper case
// and cut to 88 characters, before it expands the template, because %i reads it from there.
// install puts the dispatcher and the display functions into the node's hooks.
void command_error(node& n, std::string_view tmpl) {
    if (n.call.prompt_template.find("%|") != std::string::npos) core::send_char(n, '\n');
    std::string word = n.in.line_words[0];
    for (char& c : word)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    n.shell.command_word = word.substr(0, 88);
    expand_template(n, tmpl, nullptr, 0);
}

void dispatch_line(node& n, std::string_view text) {
    core::split_line(n, text);
    const std::string& line = n.in.line_buffer;
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    std::string word = config::lower_case(n.in.line_words[0]);
    // Comes before the name tests, so a word with a dot, a slash or a leading underscore never
    // reaches them. An empty word is fine here: word[0] is then the null character.
    if (word.find_first_of("./") != std::string::npos || word[0] == '_') {
        command_error(n, "\"%i\" forbidden by Act of Congress\n");
        return;
    }
    if (word == "#" || word == ";") return;
    if (word == "bye" || word == "exit" || word == "logoff" || word == "logout" || word == "off")
        core::end_call(n, "BYE");
    if (word == "login") return core::relogin(n);
    if (word == "welcome") {
        show_text(n, "welcome");
        return;
    }
    if (word == "?") return show_menu(n, "main");
    if (word == "clear" || word == "page") return core::clear_screen(n);
    if (word == "term") return term_command(n);
    command_error(n, n.cfg.error);
}

void install(node& n) {
    auto& h = n.hooks;
    h.expand_template = expand_template;
    // Wrapped because the hook gives a plain yes or no, where show_text gives a value to compare
    // with 0.
    h.show_text = [](node& nd, std::string_view name) { return show_text(nd, name) != 0; };
    h.show_menu = show_menu;
    h.dispatch_line = dispatch_line;
}

}  // namespace kestle::shell
