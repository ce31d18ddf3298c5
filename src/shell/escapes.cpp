// The escape table, and the values of the escapes the shell gives: the caller's record, the
// call, the channel file and the settings. An escape that needs a caller gives nothing while
// nobody is logged in.
#include "shell/escapes.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "config/version.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/time_limits.h"
#include "shell/context.h"
#include "shell/template_expansion.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

// Maps single letters to functions that give template text. install_escapes fills the table once,
// and the providers run later, when value is asked for a letter, so a template shows the state of
// that moment and not of installation. They hold the context by reference, and it must stay in
// place as long as they can be called. Case matters: %c and %C are different escapes. A letter may
// be listed here without having a provider.
constexpr std::string_view escape_letters = "ABCDFGLMNOPRSTUVWZabcdefijlmnoprstuvx!$#@?[]=+";

std::string number(long v) {
    return core::format_text(escape_value_limit + 1, "%ld", v);
}

// The working directory as the templates show it: lower case, "/" for "\", no drive letter.
std::string current_directory() {
    // "C:\BBS\FILES" loses its first two characters and comes out as "/bbs/files".
    std::string d = platform::current_directory();
    if (d.size() >= 2 && d[1] == ':') d = d.substr(2);
    for (char& c : d) {
        if (c == '\\') c = '/';
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // above 127 can have.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return d;
}

}  // namespace

bool is_escape_letter(char c) {
    return c != 0 && escape_letters.find(c) != std::string_view::npos;
}

// All three checks come before the assignment, so a refused call leaves the table as it was. The
// letter is checked first because the slot is indexed by it without another test. Installing the
// same set twice throws at its first letter.
void escape_table::provide(char letter, escape_provider provider) {
    if (!is_escape_letter(letter))
        throw std::logic_error(std::string("\"%") + letter + "\" is not an escape of templates");
    auto& slot = providers_[static_cast<unsigned char>(letter)];
    if (slot) throw std::logic_error(std::string("\"%") + letter + "\" has its provider already");
    // An empty function has to be refused, since value takes an empty slot to mean that the letter
    // has no provider.
    if (!provider) throw std::logic_error(std::string("an empty provider for \"%") + letter + "\"");
    slot = std::move(provider);
}

// No result means that nothing provides the letter; a provider with nothing to say gives a value
// with empty text instead. The unsigned cast keeps a character above 127 from becoming a negative
// index.
std::optional<escape_value> escape_table::value(char letter) const {
    auto i = static_cast<unsigned char>(letter);
    if (i >= providers_.size() || !providers_[i]) return std::nullopt;
    return providers_[i]();
}

void install_escapes(context& n) {
    auto& t = n.shell.escapes;
    // A value of the caller's record; nothing while nobody is logged in.
    auto user = [&n, &t](char letter, auto field) {
        // The field function is copied into the provider, which outlives this call. The record is
        // fetched at each use, so a login or logout after installation is followed.
        t.provide(letter, [&n, field]() -> escape_value {
            const users::user_record* u = n.user();
            return u ? escape_value{field(*u)} : escape_value{};
        });
    };
    // For values that need no caller: these are worked out even while nobody is logged in.
    auto value = [&t](char letter, auto f) {
        t.provide(letter, [f]() { return escape_value{f()}; });
    };
    using users::user_record;
    user('A', [](const user_record& u) { return u.name; });
    user('F', [](const user_record& u) { return u.first_name; });
    user('G', [](const user_record& u) { return u.groups; });
    user('L', [](const user_record& u) { return u.fake_level; });
    user('R', [](const user_record& u) { return u.comment; });
    user('W', [](const user_record& u) { return u.identity; });
    user('e', [](const user_record& u) { return u.editor; });
    user('t', [](const user_record& u) { return u.terminal; });
    user('#', [](const user_record& u) { return u.phone; });
    user('U', [](const user_record& u) { return number(u.recno); });
    user('a', [](const user_record& u) { return number(u.access_level); });
    user('c', [](const user_record& u) { return number(u.total_calls); });
    user('p', [](const user_record& u) { return number(u.posted); });
    user('r', [](const user_record& u) { return number(u.kb_uploaded); });
    user('s', [](const user_record& u) { return number(u.kb_downloaded); });
    user('v', [](const user_record& u) { return number(u.vote_index); });
    // The record itself is not used; going through the user helper is what keeps this empty while
    // nobody is logged in.
    user('O', [&n](const user_record&) { return number(core::minutes_left(n)); });
    user('S', [&n](const user_record&) {
        // Whole minutes, rounded down: 59 seconds give 0 and 150 give 2.
        return number(static_cast<long>((n.now() - n.call.login_time) / 60));
    });
    user('m', [&n](const user_record& u) {
        long fresh = static_cast<long>(n.chan.message_counter) - u.last_message;
        // A counter of 1200 and a last_message of 1180 give 20. A last_message beyond the counter
        // would give a negative number and shows as 0.
        return number(fresh < 0 ? 0 : fresh);
    });
    user('@', [&n](const user_record& u) { return core::date_text(n, 2, u.last_login); });

    value('D', [&n] { return core::date_text(n, 2, -1); });
    value('T', [&n] {
        std::string now = core::twelve_hour(n, core::date_text(n, 1, -1));
        // Takes off a single leading blank, so " 9:05" would become "9:05".
        if (!now.empty() && now[0] == ' ') now.erase(0, 1);
        return now;
    });
    value('M', [&n] { return number(n.call.command_count); });
    value('P', [&n] { return number(n.call.privilege); });
    value('V', [] { return std::string(version_number); });
    value('b', [&n] {
        return n.call.local_call
                   ? std::string("LOCAL")
                   : core::format_text(escape_value_limit + 1, "%lu",
                                       static_cast<unsigned long>(n.call.connect_speed));
    });
    value('d', [&n] { return number(n.cfg.device); });
    value('f', [] { return current_directory(); });
    value('l', [&n] { return n.chan.last_caller; });
    value('n', [&n] { return n.cfg.node; });
    value('o', [&n] { return n.cfg.organ; });
    value('u', [&n] { return n.cfg.uucpname; });
    value('x', [&n] { return std::string(1, n.call.protocol_letter); });
    value('!', [&n] { return number(n.chan.call_number); });
    value('$', [&n] { return number(n.chan.message_counter); });
    value('?', [&n] { return std::string(n.call.chat_request ? "[chat]" : ""); });
    t.provide('i', [&n] {
        // The pointer is read at each expansion, so whoever sets it must keep the string alive and
        // put the pointer back to null before the string goes; until then it hides the command
        // word.
        if (n.shell.extern_argument) return escape_value{*n.shell.extern_argument, {}, true};
        return escape_value{n.shell.command_word, n.shell.command_word_secret
                                                      ? escape_value::shown::secret
                                                      : escape_value::shown::plain};
    });
}

}  // namespace kestle::shell
