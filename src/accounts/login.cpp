// Logging a caller in: the login prompt with its password check and limits, automatic login for
// a preset user, account conversions, special shells, and the signup of a new user through the
// question file.
#include "accounts/login.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/admin.h"
#include "accounts/context.h"
#include "accounts/guesses.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "accounts/status.h"
#include "accounts/user_list.h"
#include "config/line_split.h"
#include "config/text.h"
#include "core/call.h"
#include "core/channel.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "extern/externs.h"
#include "shell/commands.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

constexpr int max_attempts = 3;
constexpr std::int64_t login_deadline_seconds = 300;
constexpr std::size_t signup_line_limit = 84;
constexpr std::size_t max_extra_answers = 32;

bool is_hang_up_word(std::string_view answer) {
    for (const char* w : {"bye", "logoff", "logout", "off", "quit"})
        if (config::same_word(answer, w)) return true;
    return false;
}

// Blanks and the characters that mean something elsewhere never make a login name.
bool has_bad_name_character(std::string_view answer) {
    return answer.find_first_of(" ?,.;*%#<>\"'&") != std::string_view::npos;
}

// Trailing blanks and control characters do not count.
std::string trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return std::string(s);
}

bool in_list(const config::word_list& list, std::string_view word) {
    return config::list_has(list, word);
}

// A command line for an entry of _system, from the template after its first character (the
// "!", "+" or "$" that says how it runs): every value in it quoted for the system's shell, so
// that what a caller's record holds stays data.
std::string command_text(context& n, std::string_view tmpl) {
    return externs::expand_command_line(n, tmpl.size() > 1 ? tmpl.substr(1) : std::string_view());
}

void note_login_time(context& n) {
    n.call.login_time = n.now();
    n.call.login_time_text = core::date_text(n, 1, n.call.login_time);
}

// Account conversion: false sends the caller back to the login prompt.
bool convert_account(context& n, users::user_record& r) {
    std::string text = r.shell.substr(1);
    core::split_line(n, text);
    std::string verb = n.in.line_words[0], a = n.in.line_words[1], b = n.in.line_words[2];
    std::string rest = n.in.rest_of_line;
    if (config::same_word(verb, "new")) {
        shell::show_text(n, "change");
        core::caller_printf(n, "    Login: %s\n    Password: ", a.c_str());
        {
            // The new password is the caller's to read: its copies (the console, when the caller
            // is remote, and the echo file) get stars.
            struct masked {
                int& flag;
                ~masked() { flag = 0; }
            } shown{n.out.secret_output = 1};
            core::caller_printf(n, "%s", b.c_str());
        }
        core::caller_printf(n, "\n");
        core::log_event(n, "Account Conversion %s -> %s", r.name.c_str(), a.c_str());
        return false;
    }
    if (config::same_word(verb, "type")) {
        shell::show_file(n, rest);
        return false;
    }
    if (config::same_word(verb, "drop")) {
        if (!rest.empty()) shell::show_file(n, rest);
        core::hang_up_and_exit(n);
    }
    if (config::same_word(verb, "exit")) {
        r.last_login = static_cast<std::int32_t>(n.now());
        savepw(n, r);
        core::terminate(n, static_cast<int>(config::leading_number(a)));
    }
    return false;
}

// The checks and settings of an accepted login; false when an account conversion sends the
// caller back to the prompt.
bool accept_login(context& n, users::user_record r) {
    std::string port = n.device_name();
    if (!n.call.local_call && users::test_flag(&r, users::flag::uf_local_only)) {
        core::log_event(n, "Remote access on %s denied: %s", port.c_str(), r.name.c_str());
        core::hang_up_and_exit(n);
    }
    if (users::test_flag(&r, users::flag::uf_inform_events))
        core::log_event(n, "Login on %s: %s", port.c_str(), r.name.c_str());
    if (users::test_flag(&r, users::flag::uf_splash)) shell::show_text(n, r.name);
    if (!r.shell.empty() && r.shell[0] == '#') {
        if (!convert_account(n, r)) return false;
    }

    core::per_call_reset(n);
    r.identity = config::strip_controls(trimmed(r.identity));
    n.call.current_user = r;
    core::update_counter_file(n, core::record_last_caller);
    // The login time is kept here, before any shell runs: the callers log and the day's minutes
    // count from it.
    note_login_time(n);
    refresh_derived_settings(n);

    users::user_record& u = *n.call.current_user;
    n.call.minutes_before = 0;
    if (core::same_day(n, u.last_login, 0)) {
        int calls = n.cfg.calls[static_cast<std::size_t>(n.call.level_index)];
        if (u.access_level > 0 && u.calls_today >= calls && !n.call.sysop) {
            core::caller_printf(n, "You have already called %d time(s) today..\n", calls);
            core::hang_up_and_exit(n);
        }
        n.call.minutes_before = u.minutes_today;
    }
    n.call.time_limit =
        n.call.minutes_limit
            ? n.call.minutes_limit
            : n.cfg.times[static_cast<std::size_t>(n.call.level_index)] - n.call.minutes_before;
    if (n.call.time_limit <= 1 && !n.call.sysop && !n.call.local_call) {
        shell::show_text(n, "time");
        core::hang_up_and_exit(n);
    }
    core::refresh_status_line(n);

    std::string shell = u.shell;
    char first = shell.empty() ? ' ' : shell[0];
    if (first == '!' || first == '+' || first == '$') {
        u.last_login = static_cast<std::int32_t>(n.now());
        savepw(n, u);
        std::string command = command_text(n, shell);
        if (first == '$') {
            // A stale execute.bat (another caller's) is never run in place of this one.
            if (externs::write_execute_file(n, command) == 0)
                externs::run_extern(n, "_system", "execute", command, "", true,
                                    externs::argument_use::command_line);
        } else {
            externs::run_extern(n, "_system", "command", command, "", first == '+',
                                externs::argument_use::command_line);
        }
        core::hang_up_and_exit(n);
    }
    if (trimmed(shell).empty()) return true;
    shell::dispatch_line(n, shell);
    if (n.call.current_user && n.call.current_user->access_level < -1) core::hang_up_and_exit(n);
    core::end_call(n, "EXIT");
}

// ---- signup ----

enum keyword {
    k_print,
    k_confirm,
    k_ask,
    k_identity,
    k_name,
    k_phone,
    k_password,
    k_first,
    k_age,
    k_require,
    k_comment,
    k_do
};
constexpr const char* keywords[] = {"print",    "confirm", "ask", "identity", "name",    "phone",
                                    "password", "first",   "age", "require",  "comment", "do"};

struct answers {
    std::string name, identity, phone, password, first, comment;
    int age = 0;
    std::vector<std::string> extra;
};

// A line of the question file or the refuse list; the rest of a longer line is not a line of
// its own.
bool read_signup_line(platform::line_reader& r, std::string& line) {
    return r.next_line(line, signup_line_limit + 1);
}

void refuse_check(context& n, std::string_view text) {
    std::string path = n.cfg.kestle + "/system/refuse";
    if (!platform::is_regular_file(path)) return;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return;
    platform::line_reader reader(*f);
    std::string line, lower = config::lower_case(text);
    bool refused = false;
    while (!refused && read_signup_line(reader, line))
        if (!line.empty() && lower.find(config::lower_case(line)) != std::string::npos)
            refused = true;
    if (refused) {
        std::string shown(text);
        core::log_event(n, "Entry Refused - %s", shown.c_str());
        core::hang_up_and_exit(n);
    }
}

bool name_rules(context& n, std::string& name) {
    if (name.size() > 8) name.resize(8);
    name = config::lower_case(name);
    if (std::string problem = name_problem(name); !problem.empty()) {
        core::caller_printf(n, "\n%s\n", problem.c_str());
        return false;
    }
    // A name that mail already delivers to (a user, a system alias) is taken.
    const bool recipient = lookpw(n, name) != 0 ||
                           (n.mail_names.recipient_known && n.mail_names.recipient_known(name));
    if (recipient || in_list(n.cfg.new_, name) || config::same_word(name, "LOGIN") ||
        config::same_word(name, "ORPHAN")) {
        core::caller_printf(n, "\n( That name is already in use. )\n");
        return false;
    }
    refuse_check(n, name);
    return true;
}

bool accepted(context& n, keyword k, const std::string& answer, answers& a) {
    std::size_t len = answer.size();
    switch (k) {
        case k_print:
        case k_do:
            return true;
        case k_confirm:
            return true;
        case k_ask:
            if (len && a.extra.size() < max_extra_answers) a.extra.push_back(answer);
            return true;
        case k_identity:
            if (len < 4) return false;
            refuse_check(n, answer);
            a.identity = answer.substr(0, 21);
            return true;
        case k_name: {
            if (len < 2) return false;
            std::string name = answer;
            if (!name_rules(n, name)) return false;
            a.name = name;
            return true;
        }
        case k_phone:
            if (len < 6 && answer[0] != '+') return false;
            a.phone = answer.substr(0, 21);
            return true;
        case k_password:
            if (len < 4 || answer[0] == '*') return false;
            a.password = config::lower_case(answer.substr(0, 9));
            return true;
        case k_first:
            if (len < 2) return false;
            a.first = answer.substr(0, 21);
            return true;
        case k_age: {
            long age = static_cast<long>(config::leading_number(answer));
            if (len < 1 || age == 0) return false;
            a.age = static_cast<int>(age & 0xFF);
            return true;
        }
        case k_require:
            if (len < 1) return false;
            if (a.extra.size() < max_extra_answers) a.extra.push_back(answer);
            return true;
        case k_comment:
            if (len < 2) return false;
            a.comment = answer.substr(0, 64);
            return true;
    }
    return true;
}

void run_do(context& n, const std::string& keyword_line, const users::user_record& def) {
    // The copy of "default" is the current user only while the command runs: a call that ends
    // inside it (the line lost) must not log "default" out or save it as the caller.
    struct acting_user {
        context& n;
        ~acting_user() { n.call.current_user.reset(); }
    } acting{n};
    n.call.current_user = def;
    std::string tmpl = keyword_line.size() > 4 ? keyword_line.substr(4) : "";
    // Whether it runs through the system's shell is told by the template's own first
    // character, before any value is in it: no value can make a command line of itself.
    if (!tmpl.empty() && (tmpl[0] == '!' || tmpl[0] == '+')) {
        std::string command = command_text(n, tmpl);
        externs::run_extern(n, "_system", "command", command, "", tmpl[0] == '+',
                            externs::argument_use::command_line);
    } else {
        std::string command;
        shell::expand_template(n, tmpl, &command, 256);
        shell::dispatch_line(n, command);
    }
}

// Prints the question's text and reads its answer until the keyword's rule takes it.
void ask(context& n, platform::line_reader& f, keyword k, const std::string& keyword_line,
         answers& a, const users::user_record& def) {
    bool reads = k != k_print && k != k_do;
    for (;;) {
        std::int64_t start = f.position();
        std::string line;
        while (read_signup_line(f, line)) {
            std::size_t tilde = line.find('~');
            if (tilde == std::string::npos) {
                core::caller_printf(n, "%s\n", line.c_str());
                continue;
            }
            std::string prompt = line.substr(0, tilde);
            core::caller_printf(n, "%s", prompt.c_str());
            break;
        }
        std::string answer;
        if (reads) {
            if (k == k_password) n.in.echo_mode = -1;  // a password is not shown on any screen
            core::prompt_and_read(n, nullptr);
            if (is_hang_up_word(n.in.line_buffer)) core::hang_up_and_exit(n);
            answer = config::strip_controls(trimmed(n.in.line_buffer));
        }
        std::int64_t after = f.position();
        f.seek(start);
        if (k == k_do) run_do(n, keyword_line, def);
        if (accepted(n, k, answer, a)) {
            f.seek(after);
            return;
        }
    }
}

void signup(context& n) {
    std::optional<users::user_record> def = namepw(n, "default");
    if (!def) {
        core::caller_printf(n, "Cannot find a \"default\" account -- sorry\n");
        core::hang_up_and_exit(n);
    }
    std::string path = n.cfg.kestle + "/system/signup";
    platform::result<platform::file> file =
        platform::is_regular_file(path)
            ? platform::file::open(path, platform::open_mode::read)
            : platform::result<platform::file>(platform::failure{"open", path, ENOENT});
    if (!file) {
        core::log_error(n, "signup", path, file.error().error);
        core::hang_up_and_exit(n);
    }
    platform::line_reader f(*file);
    answers a;
    for (;;) {
        f.seek(0);
        a = answers{};
        n.in.yes_answer = 0;
        std::string line;
        while (read_signup_line(f, line)) {
            if (line.empty() || line[0] != '*') continue;
            std::string_view after = std::string_view(line).substr(1);
            int match = -1;
            for (int k = 0; k < 12; ++k) {
                std::string_view kw = keywords[k];
                if (after.size() >= kw.size() && config::same_word(after.substr(0, kw.size()), kw))
                    match = k;
            }
            if (match < 0) {
                core::caller_printf(n, "kestle -- SIGNUP file malconfigured: %s\n", line.c_str());
                core::terminate(n, n.cfg.fail);
            }
            ask(n, f, static_cast<keyword>(match), line, a, *def);
        }
        if (n.in.yes_answer) break;
    }
    if (a.name.empty() || a.identity.empty()) core::hang_up_and_exit(n);

    if (a.identity.size() >= 2 && std::isupper(static_cast<unsigned char>(a.identity[0])) &&
        std::isupper(static_cast<unsigned char>(a.identity[1]))) {
        a.identity = a.identity.substr(0, 1) + config::lower_case(a.identity.substr(1));
        if (!a.first.empty())
            a.first = a.first.substr(0, 1) + config::lower_case(a.first.substr(1));
    }

    // The record is made whole first and then becomes an account in one step: a crash leaves it
    // there complete, or not at all.
    users::user_record r = *def;
    std::int32_t now = static_cast<std::int32_t>(n.now());
    r.recno = 0;
    r.name = a.name;
    r.identity = a.identity;
    r.phone = a.phone;
    set_password(r, a.password);
    r.first_name = a.first;
    if (!a.comment.empty()) r.comment = a.comment;
    r.first_login = r.last_newscan = r.created_a = r.created_b = r.last_login = now;
    r.privilege = 0;
    r.age = static_cast<std::uint8_t>(a.age);
    r.last_message = n.chan.message_counter;
    int made = create_account(n, r);
    if (made == password_file_full)
        core::caller_printf(n, "\nSorry, the account file is full: no new accounts can be made.\n");
    if (made == account_files_failed) core::terminate(n, n.cfg.fail);  // as newpw's full disk
    if (made != 0) core::hang_up_and_exit(n);  // full, or the name taken meanwhile on another line

    std::string request =
        core::format_text(256, "\n%s - %s (%s)\n", core::date_text(n, 0, -1).c_str(),
                          r.name.c_str(), r.identity.c_str());
    request += core::format_text(256, "%s - %s\n", r.phone.c_str(), r.first_name.c_str());
    if (!a.extra.empty()) {
        request += "\n";
        for (const auto& x : a.extra)
            request += core::format_text(256, "> %s\n", x.c_str());
    }
    if (platform::status s = core::append_shared_text(n, n.cfg.kestle + "/admin/requests", request);
        !s)
        core::log_failure(n, "signup", s.error());
    freepw(n, &r);

    std::optional<users::user_record> me = namepw(n, a.name);
    if (!me) {
        core::log_event(n, "login: CAN'T ASSUME (%s)", a.name.c_str());
        core::hang_up_and_exit(n);
    }
    core::per_call_reset(n);
    n.call.current_user = *me;
    note_login_time(n);
    refresh_derived_settings(n);
    n.call.time_limit = n.cfg.times[static_cast<std::size_t>(n.call.level_index)];
    n.call.minutes_before = 0;
    core::update_counter_file(n, core::record_last_caller);
    core::refresh_status_line(n);
    if (platform::status s =
            core::append_shared_text(n, n.cfg.kestle + "/system/validate", a.name + "\n");
        !s)
        core::log_failure(n, "validate", s.error());
    if (externs::extern_exists(n, "_system", "newuser"))
        externs::run_extern(n, "_system", "newuser", a.name, "", false);
    // The new user's password is the text's argument: ~%i shows it in "newusers".
    n.shell.command_word = a.password;
    n.shell.command_word_secret = true;
    shell::show_text(n, "newusers");
    n.shell.command_word_secret = false;
    n.shell.command_word.clear();
}

}  // namespace

void refresh_derived_settings(context& n) {
    const users::user_record& u = *n.call.current_user;
    n.call.level_index = users::level_index_of(u);
    n.call.privilege = u.privilege;
    n.call.sysop = u.privilege == 9;
    n.call.protocol_letter = u.protocol ? u.protocol : 'X';
    core::set_page_length(n);
}

void login(context& n, const std::optional<std::string>& preset) {
    if (preset) {
        std::optional<users::user_record> r = namepw(n, *preset);
        if (!r || is_barred(*r)) {
            shell::show_text(n, "failed");
            core::hang_up_and_exit(n);
        }
        if (accept_login(n, *r)) return;
    }
    std::int64_t start = n.now();
    int attempts = 0;
    for (;;) {
        n.call.current_user.reset();
        n.call.time_limit = n.call.minutes_limit ? n.call.minutes_limit : n.cfg.times[0];
        if (!n.call.local_call && n.call.connect_speed &&
            n.call.connect_speed <
                static_cast<std::uint32_t>(static_cast<std::uint16_t>(n.cfg.slow))) {
            core::caller_printf(n, "\nYou need at least %u bps to access the system.\n",
                                static_cast<unsigned>(static_cast<std::uint16_t>(n.cfg.slow)));
            core::hang_up_and_exit(n);
        }
        shell::expand_template(n, n.cfg.login, nullptr, 0);
        if (n.now() - start > login_deadline_seconds) core::hang_up_and_exit(n);
        core::prompt_and_read(n, nullptr);
        std::string answer = n.in.line_buffer;
        if (answer.empty() || answer[0] == ' ') continue;
        if (is_hang_up_word(answer)) core::hang_up_and_exit(n);
        if (in_list(n.cfg.new_, answer)) {
            signup(n);
            return;
        }
        if (has_bad_name_character(answer) || config::same_word(answer, "LOGIN")) {
            shell::show_text(n, "loghelp");
            continue;
        }
        std::string name = config::lower_case(answer);
        std::optional<users::user_record> r = namepw(n, name);
        bool ok = r && r->password.empty();
        if (!ok) {
            n.in.echo_mode = -1;
            core::prompt_and_read(n, "Password: ");
            std::string typed = n.in.line_buffer;
            // Each password that failed in a row for this name makes the next answer wait
            // longer, on every node; known and unknown names alike, right password or wrong.
            if (int delay = guess_delay_seconds(failures_of(n, name)); delay > 0)
                core::wait_hundredths(n, 100 * delay);
            if (r) {
                password_check c = check_password(*r, typed);
                ok = c != password_check::wrong;
                if (c == password_check::right_converted) savepw(n, *r);
            } else {
                // As long as a known name's check takes: the answer's time tells no stranger
                // which names exist.
                check_password_of_nobody(typed);
            }
            if (ok)
                clear_failures(n, name);
            else
                record_failure(n, name);
        }
        if (!ok) {
            shell::show_text(n, "logwarn");
            ++attempts;
            core::log_line(n, "logfail",
                           core::format_text(64, "#%d  > %-10.10s", attempts, answer.c_str()));
            if (r) freepw(n, &*r);
            if (attempts >= max_attempts) {
                shell::show_text(n, "failed");
                core::hang_up_and_exit(n);
            }
            continue;
        }
        if (accept_login(n, *r)) return;
    }
}

void install(context& n) {
    n.up.save_user = [&n](users::user_record& r) { savepw(n, r); };
    // After an outside program: what it wrote into the account files takes effect. A record
    // that cannot be read again leaves the one in hand as it was.
    n.up.reload_user = [&n] {
        if (!n.call.current_user || n.call.current_user->recno <= 0) return;
        int number = n.call.current_user->recno;
        freepw(n, &*n.call.current_user);
        if (std::optional<users::user_record> r = loadpw(n, number)) {
            n.call.current_user = *r;
            refresh_derived_settings(n);
        }
    };
    n.shell.commands.bind(shell::command::admin, [&n] { admin_command(n); });
    n.shell.commands.bind(shell::command::prefs, [&n] { prefs_command(n); });
    n.shell.commands.bind(shell::command::validate, [&n] { validate_command(n); });
    n.shell.commands.bind(shell::command::users, [&n] { users_command(n); });
    n.shell.commands.bind(shell::command::u, [&n] { users_command(n); });
    n.shell.commands.bind(shell::command::status, [&n] { status_command(n); });
}

}  // namespace kestle::accounts
