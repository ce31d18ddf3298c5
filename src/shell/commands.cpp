// The 73 commands of the main prompt in their order, the matcher and the dispatcher, with the
// fallbacks to the words collection and to extern commands.
#include "shell/commands.h"

#include <stdexcept>
#include <string>

#include "config/text.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/output.h"
#include "shell/context.h"
#include "shell/home_files.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "shell/topics.h"
#include "shell/utility.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

// Turns a typed line into an action. dispatch_line splits the line and match_command looks its
// first word up in the table; run_row then calls the row's own handler, or the one another part
// has bound, or says that the command is not there yet. A word that fits no row is tried as a
// topic in the words collection, then as an extern command, and at last gets the configured error
// text.
void nothing(context&) {}
void logout(context& n) {
    core::end_call(n, "BYE");
}
void login_again(context& n) {
    core::relogin(n);
}
void clear(context& n) {
    core::clear_screen(n);
}
void help(context& n) {
    browse_topics(n, "help", n.in.rest_of_line, "");
}
void info(context& n) {
    browse_topics(n, "info", n.in.rest_of_line, "");
}
void main_menu(context& n) {
    show_menu(n, "main");
}
void forums_help(context& n) {
    // Dispatching a new line splits it into n.in, which is where help finds "forums" as its
    // rest_of_line. It also means that disabling help takes this route away from the * command.
    dispatch_line(n, "help forums");
}
void welcome(context& n) {
    show_text(n, "welcome");
}

// Commands whose parts are not built yet name what they will be.
constexpr const char* sysop_admin = "administration";
constexpr const char* browser = "the forum browser";
constexpr const char* home_files = "the files of your home directory";
constexpr const char* cookies = "the cookie jar";
constexpr const char* aliases = "the expansion of mail aliases";
constexpr const char* finger = "finger";
constexpr const char* feedback = "feedback to the sysop";
constexpr const char* file_section = "the files section";
constexpr const char* journal = "the journal";
constexpr const char* joining = "joining forums";
constexpr const char* mail = "mail";
constexpr const char* new_scan = "the new-message scan";
constexpr const char* posting = "posting";
constexpr const char* plans = "plan files";
constexpr const char* prefs = "preferences";
constexpr const char* reader = "the forum reader";
constexpr const char* scanner = "the forum scan";
constexpr const char* shell_escape = "the system shell";
constexpr const char* status = "the status screen";
constexpr const char* sysmail = "the system mailbox";
constexpr const char* user_list = "the user list";
constexpr const char* validation = "validation of new users";

// Each row has either a handler of the shell's own or, with nullptr in its place, the text for
// not_yet, which shows only while no part has bound the row. The one-letter rows make their letter
// an exact match: without the row l, that letter would begin list, login, logoff and logout and be
// ambiguous.
constexpr command_entry table[] = {
    {command::blank, "", nothing, nullptr},
    {command::hash, "#", nothing, nullptr},
    {command::semicolon, ";", nothing, nullptr},
    {command::admin, "admin", nullptr, sysop_admin},
    {command::baud, "baud", baud_command, nullptr},
    {command::browse, "browse", nullptr, browser},
    {command::bye, "bye", logout, nullptr},
    {command::c, "c", chat_command, nullptr},
    {command::cd, "cd", nullptr, home_files},
    {command::chat, "chat", chat_command, nullptr},
    {command::clear, "clear", clear, nullptr},
    {command::cookie, "cookie", nullptr, cookies},
    {command::date, "date", date_command, nullptr},
    {command::delete_, "delete", nullptr, home_files},
    {command::dir, "dir", nullptr, home_files},
    {command::echo, "echo", echo_command, nullptr},
    {command::edit, "edit", nullptr, home_files},
    {command::events, "events", events_command, nullptr},
    {command::exit, "exit", logout, nullptr},
    {command::expand, "expand", nullptr, aliases},
    {command::f, "f", nullptr, finger},
    {command::feedback, "feedback", nullptr, feedback},
    {command::finger, "finger", nullptr, finger},
    {command::files, "files", nullptr, file_section},
    {command::h, "h", help, nullptr},
    {command::help, "help", help, nullptr},
    {command::home, "home", nullptr, home_files},
    {command::info, "info", info, nullptr},
    {command::j, "j", nullptr, journal},
    {command::join, "join", nullptr, joining},
    {command::journal, "journal", nullptr, journal},
    {command::l, "l", list_command, nullptr},
    {command::list, "list", list_command, nullptr},
    {command::login, "login", login_again, nullptr},
    {command::logoff, "logoff", logout, nullptr},
    {command::logout, "logout", logout, nullptr},
    {command::m, "m", nullptr, mail},
    {command::mail, "mail", nullptr, mail},
    {command::memory, "memory", memory_command, nullptr},
    {command::n, "n", nullptr, new_scan},
    {command::new_, "new", nullptr, new_scan},
    {command::node, "node", node_command, nullptr},
    {command::off, "off", logout, nullptr},
    {command::oreo, "oreo", nullptr, cookies},
    {command::p, "p", nullptr, posting},
    {command::page, "page", clear, nullptr},
    {command::path, "path", nullptr, home_files},
    {command::plan, "plan", nullptr, plans},
    {command::poof, "poof", poof_command, nullptr},
    {command::post, "post", nullptr, posting},
    {command::prefs, "prefs", nullptr, prefs},
    {command::prompt, "prompt", prompt_command, nullptr},
    {command::r, "r", nullptr, reader},
    {command::read, "read", nullptr, reader},
    {command::rename, "rename", nullptr, home_files},
    {command::rn, "rn", nullptr, scanner},
    {command::scan, "scan", nullptr, scanner},
    {command::shell, "shell", nullptr, shell_escape},
    {command::show, "show", show_command, nullptr},
    {command::status, "status", nullptr, status},
    {command::sysmail, "sysmail", nullptr, sysmail},
    {command::tail, "tail", nullptr, home_files},
    {command::term, "term", term_command, nullptr},
    {command::time, "time", date_command, nullptr},
    {command::type, "type", nullptr, home_files},
    {command::u, "u", nullptr, user_list},
    {command::unjoin, "unjoin", nullptr, joining},
    {command::users, "users", nullptr, user_list},
    {command::validate, "validate", nullptr, validation},
    {command::version, "version", version_command, nullptr},
    {command::welcome, "welcome", welcome, nullptr},
    {command::menu, "?", main_menu, nullptr},
    {command::forums, "*", forums_help, nullptr},
};

// The rows stand in the order of their identities, one for each.
constexpr bool in_order() {
    std::size_t i = 0;
    for (const auto& e : table)
        if (static_cast<std::size_t>(e.id) != i++) return false;
    // The loop finds a swapped or missing row by its identity, but a table cut short at the end
    // would pass it; the count catches that. Code that indexes the table by identity depends on
    // both.
    return i == command_count;
}
static_assert(in_order(), "the command table and its identities differ");

void not_yet(context& n, const char* what) {
    core::caller_printf(n, "\nSorry, %s is not available yet.\n", what);
}

void run_row(context& n, int row) {
    const command_entry& e = table[row];
    if (e.handler) return e.handler(n);
    // The bound handler is asked for only when the table has none. A row that reaches the last
    // line has its text set, because the rows without a handler carry one.
    if (const auto* h = n.shell.commands.handler(e.id)) return (*h)();
    not_yet(n, e.later);
}

// A disabled row reads as its name with a blank for the first letter, which no word matches.
bool name_equals(const context& n, int row, std::string_view word) {
    return !n.shell.commands.disabled(table[row].id) && config::same_word(table[row].name, word);
}

bool name_begins(const context& n, int row, std::string_view word) {
    std::string_view name = table[row].name;
    // Compares only as much of the name as was typed: "memo" is held against the first four
    // letters of "memory". A word longer than the name cannot be its abbreviation and fails on the
    // size test.
    return !n.shell.commands.disabled(table[row].id) && name.size() >= word.size() &&
           config::same_word(name.substr(0, word.size()), word);
}

// Strips blanks, tabs and commas from both ends and keeps those between words: ", modem  setup ,"
// becomes "modem  setup". Text made only of separators gives an empty string.
std::string trimmed(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t,");
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(" \t,");
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

std::span<const command_entry, command_count> command_table() {
    return std::span<const command_entry, command_count>(table);
}

std::size_t command_bindings::index(command row) {
    auto i = static_cast<std::size_t>(row);
    // An identity cast from a number outside the table throws here, before bind or handler can use
    // it as an index.
    if (i >= command_count) throw std::logic_error("a command handler names no row of the table");
    return i;
}

// Gives a row its handler, once. A row the shell handles itself is refused because run_row would
// never reach the bound one; a second handler and an empty one are refused too. Each refusal is a
// logic_error, so a clash between parts shows when they are installed and not when a caller types
// the command.
void command_bindings::bind(command row, std::function<void()> handler) {
    std::size_t i = index(row);
    std::string name(table[i].name);
    if (table[i].handler)
        throw std::logic_error("the shell handles \"" + name + "\" itself: no part may bind it");
    if (handlers_[i]) throw std::logic_error("\"" + name + "\" has a handler already");
    if (!handler) throw std::logic_error("an empty handler for \"" + name + "\"");
    handlers_[i] = std::move(handler);
}

// The pointer leads into the bindings' own storage and is null while nothing is bound, which
// run_row takes as the sign to print the notice.
const std::function<void()>* command_bindings::handler(command row) const {
    const auto& h = handlers_[index(row)];
    return h ? &h : nullptr;
}

// An exact name wins at once, whatever else it begins; otherwise the word must begin exactly one
// enabled row. "logi" finds login, while "logo" begins both logoff and logout and is ambiguous.
// Disabled rows do not count, so with logout disabled "logo" would mean logoff. The row number is
// -1 unless a row was found.
command_match match_command(const context& n, std::string_view word) {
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

void command_error(context& n, std::string_view tmpl) {
    if (n.call.prompt_template.find("%|") != std::string::npos) core::send_char(n, '\n');
    // Stored before the expansion so that the template can draw on it, and cut to 88 characters to
    // bound what a long word can add to the message.
    n.shell.command_word = config::upper_case(n.in.line_words[0]).substr(0, 88);
    expand_template(n, tmpl, nullptr, 0);
}

void dispatch_line(context& n, std::string_view text) {
    core::split_line(n, text);
    const std::string& line = n.in.line_buffer;
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    const std::string word = n.in.line_words[0];
    if (word.empty()) return;  // a line of separators only
    // The word becomes a file name under words/ and extern/ further down; refusing dots and
    // slashes here keeps something like ../x from naming a path elsewhere. The leading underscore
    // keeps names such as _system, which after_login runs, from being typed as commands.
    if (word.find_first_of("./") != std::string::npos || word[0] == '_') {
        command_error(n, "\"%i\" forbidden by Act of Congress\n");
        return;
    }
    command_match m = match_command(n, word);
    if (m.what == command_match::kind::row) return run_row(n, m.row);
    if (m.what == command_match::kind::ambiguous) return command_error(n, "%i ambiguous\n");
    // A lone ? or * has already matched its own row unless that is disabled. Other words holding
    // these characters get the error text without a file lookup.
    if (word.find_first_of("?*") != std::string::npos) return command_error(n, n.cfg.error);

    std::string lower = config::lower_case(word);
    // Files are looked up by the whole word in lower case, so FAQ finds words/faq but an
    // abbreviation finds nothing. A name present in both places shows the topic, since words comes
    // before extern.
    if (platform::exists(n.cfg.kestle + "/words/" + lower)) {
        std::string rest = n.in.rest_of_line, whole = trimmed(line);
        show_topic(n, "words", rest, whole);
        return;
    }
    if (platform::exists(n.cfg.kestle + "/extern/" + lower)) {
        // The hook may be unset, and calling an empty std::function would throw.
        if (n.shell.extern_command)
            n.shell.extern_command(lower);
        else
            not_yet(n, "running extern commands");
        return;
    }
    command_error(n, n.cfg.error);
}

// Takes whole names only and ignores words that fit no row. Each row is disabled by itself:
// disabling "mail" leaves "m" working, and disabling "bye" leaves exit and logout. The word of a
// disabled row still goes on to the words and extern lookups.
void disable_commands(context& n) {
    for (const auto& word : n.cfg.disable)
        for (const auto& e : table)
            if (config::same_word(e.name, word)) n.shell.commands.disable(e.id);
}

// Fills the hooks through which other code reaches the shell's templates, texts and menus. They
// are stored in n and refer back to it, so the context has to stay at its address: a copy would
// carry hooks that still act on the first one.
void install(context& n) {
    n.up.expand_template = [&n](std::string_view t, std::string* out, std::size_t limit) {
        return expand_template(n, t, out, limit);
    };
    n.up.show_text = [&n](std::string_view name) { return show_text(n, name) != 0; };
    n.up.show_menu = [&n](std::string_view name) { show_menu(n, name); };
    install_escapes(n);
    install_home_commands(n);
}

}  // namespace kestle::shell
