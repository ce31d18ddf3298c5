// The 73 commands of the main prompt in their order, the matcher and the dispatcher, with the
// fallbacks to the words collection and to extern commands.
#include "shell/commands.h"

#include <filesystem>
#include <string>

#include "config/text.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/node.h"
#include "core/output.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "shell/topics.h"
#include "shell/utility.h"

namespace kestle::shell {
namespace {

void nothing(node&) {}
void logout(node& n) {
    core::end_call(n, "BYE");
}
void login_again(node& n) {
    core::relogin(n);
}
void clear(node& n) {
    core::clear_screen(n);
}
void help(node& n) {
    browse_topics(n, "help", n.in.rest_of_line, "");
}
void info(node& n) {
    browse_topics(n, "info", n.in.rest_of_line, "");
}
void main_menu(node& n) {
    show_menu(n, "main");
}
void forums_help(node& n) {
    dispatch_line(n, "help forums");
}
void welcome(node& n) {
    show_text(n, "welcome");
}

// Commands whose parts are not built yet name what they will be.
const char* const sysop_admin = "administration";
const char* const browser = "the forum browser";
const char* const paging = "paging the sysop";
const char* const home_files = "the files of your home directory";
const char* const cookies = "the cookie jar";
const char* const aliases = "the expansion of mail aliases";
const char* const finger = "finger";
const char* const feedback = "feedback to the sysop";
const char* const file_section = "the files section";
const char* const journal = "the journal";
const char* const joining = "joining forums";
const char* const mail = "mail";
const char* const memory = "the memory report";
const char* const new_scan = "the new-message scan";
const char* const posting = "posting";
const char* const plans = "plan files";
const char* const prefs = "preferences";
const char* const reader = "the forum reader";
const char* const scanner = "the forum scan";
const char* const shell_escape = "the system shell";
const char* const status = "the status screen";
const char* const sysmail = "the system mailbox";
const char* const user_list = "the user list";
const char* const validation = "validation of new users";

constexpr command_entry table[command_count] = {
    {"", nothing, nullptr},
    {"#", nothing, nullptr},
    {";", nothing, nullptr},
    {"admin", nullptr, sysop_admin},
    {"baud", baud_command, nullptr},
    {"browse", nullptr, browser},
    {"bye", logout, nullptr},
    {"c", nullptr, paging},
    {"cd", nullptr, home_files},
    {"chat", nullptr, paging},
    {"clear", clear, nullptr},
    {"cookie", nullptr, cookies},
    {"date", date_command, nullptr},
    {"delete", nullptr, home_files},
    {"dir", nullptr, home_files},
    {"echo", echo_command, nullptr},
    {"edit", nullptr, home_files},
    {"events", events_command, nullptr},
    {"exit", logout, nullptr},
    {"expand", nullptr, aliases},
    {"f", nullptr, finger},
    {"feedback", nullptr, feedback},
    {"finger", nullptr, finger},
    {"files", nullptr, file_section},
    {"h", help, nullptr},
    {"help", help, nullptr},
    {"home", nullptr, home_files},
    {"info", info, nullptr},
    {"j", nullptr, journal},
    {"join", nullptr, joining},
    {"journal", nullptr, journal},
    {"l", list_command, nullptr},
    {"list", list_command, nullptr},
    {"login", login_again, nullptr},
    {"logoff", logout, nullptr},
    {"logout", logout, nullptr},
    {"m", nullptr, mail},
    {"mail", nullptr, mail},
    {"memory", nullptr, memory},
    {"n", nullptr, new_scan},
    {"new", nullptr, new_scan},
    {"node", node_command, nullptr},
    {"off", logout, nullptr},
    {"oreo", nullptr, cookies},
    {"p", nullptr, posting},
    {"page", clear, nullptr},
    {"path", nullptr, home_files},
    {"plan", nullptr, plans},
    {"poof", poof_command, nullptr},
    {"post", nullptr, posting},
    {"prefs", nullptr, prefs},
    {"prompt", prompt_command, nullptr},
    {"r", nullptr, reader},
    {"read", nullptr, reader},
    {"rename", nullptr, home_files},
    {"rn", nullptr, scanner},
    {"scan", nullptr, scanner},
    {"shell", nullptr, shell_escape},
    {"show", show_command, nullptr},
    {"status", nullptr, status},
    {"sysmail", nullptr, sysmail},
    {"tail", nullptr, home_files},
    {"term", term_command, nullptr},
    {"time", date_command, nullptr},
    {"type", nullptr, home_files},
    {"u", nullptr, user_list},
    {"unjoin", nullptr, joining},
    {"users", nullptr, user_list},
    {"validate", nullptr, validation},
    {"version", version_command, nullptr},
    {"welcome", welcome, nullptr},
    {"?", main_menu, nullptr},
    {"*", forums_help, nullptr},
};

void not_yet(node& n, const char* what) {
    core::caller_printf(n, "\nSorry, %s is not available yet.\n", what);
}

void run_row(node& n, int row) {
    const command_entry& e = table[row];
    if (e.handler) return e.handler(n);
    auto it = n.hooks.commands.find(std::string(e.name));
    if (it != n.hooks.commands.end()) return it->second(n);
    not_yet(n, e.later);
}

// A disabled row reads as its name with a blank for the first letter, which no word matches.
bool name_equals(const node& n, int row, std::string_view word) {
    return !n.shell.disabled[static_cast<std::size_t>(row)] &&
           config::same_word(table[row].name, word);
}

bool name_begins(const node& n, int row, std::string_view word) {
    std::string_view name = table[row].name;
    return !n.shell.disabled[static_cast<std::size_t>(row)] && name.size() >= word.size() &&
           config::same_word(name.substr(0, word.size()), word);
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string trimmed(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t,");
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(" \t,");
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

const command_entry* command_table() {
    return table;
}

command_match match_command(const node& n, std::string_view word) {
    int matches = 0, last = -1;
    for (int row = 0; row < static_cast<int>(command_count); ++row) {
        if (name_equals(n, row, word)) return {command_match::kind::row, row};
        if (name_begins(n, row, word)) {
            ++matches;
            last = row;
        }
    }
    if (matches > 1) return {command_match::kind::ambiguous, -1};
    if (matches == 1) return {command_match::kind::row, last};
    return {command_match::kind::none, -1};
}

void command_error(node& n, std::string_view tmpl) {
    if (n.call.prompt_template.find("%|") != std::string::npos) core::send_char(n, '\n');
    n.shell.command_word = config::upper_case(n.in.line_words[0]).substr(0, 88);
    expand_template(n, tmpl, nullptr, 0);
}

void dispatch_line(node& n, std::string_view text) {
    core::split_line(n, text);
    const std::string& line = n.in.line_buffer;
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    const std::string word = n.in.line_words[0];
    if (word.empty()) return;  // a line of separators only
    if (word.find_first_of("./") != std::string::npos || word[0] == '_') {
        command_error(n, "\"%i\" forbidden by Act of Congress\n");
        return;
    }
    command_match m = match_command(n, word);
    if (m.what == command_match::kind::row) return run_row(n, m.row);
    if (m.what == command_match::kind::ambiguous) return command_error(n, "%i ambiguous\n");
    if (word.find_first_of("?*") != std::string::npos) return command_error(n, n.cfg.error);

    std::string lower = config::lower_case(word);
    if (file_exists(n.cfg.kestle + "/words/" + lower)) {
        std::string rest = n.in.rest_of_line, whole = trimmed(line);
        show_topic(n, "words", rest, whole);
        return;
    }
    if (file_exists(n.cfg.kestle + "/extern/" + lower)) {
        not_yet(n, "running extern commands");
        return;
    }
    command_error(n, n.cfg.error);
}

void disable_commands(node& n) {
    for (const auto& word : n.cfg.disable)
        for (int row = 0; row < static_cast<int>(command_count); ++row)
            if (config::same_word(table[row].name, word))
                n.shell.disabled[static_cast<std::size_t>(row)] = true;
}

void install(node& n) {
    auto& h = n.hooks;
    h.expand_template = expand_template;
    h.show_text = [](node& nd, std::string_view name) { return show_text(nd, name) != 0; };
    h.show_menu = show_menu;
    h.show_file = [](node& nd, std::string_view path) { show_file(nd, std::string(path)); };
    h.dispatch_line = dispatch_line;
    h.disable_commands = disable_commands;
}

}  // namespace kestle::shell
