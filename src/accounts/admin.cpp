// The account editor and the administrative commands.
#include "accounts/admin.h"

#include <vector>

#include "accounts/context.h"
#include "accounts/login.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "config/line_split.h"
#include "config/text.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

// Creates, copies, deletes and edits accounts by command, lets a caller set a few flags of their
// own, and works through the queue of names awaiting validation. The editors run on lists of item
// numbers: display_item prints a list, home_cursor goes back to the top, and edit_item asks for
// the same items over the same rows. Answers change the record in memory and set
// n.pass.admin_changed, the shared mark by which the editors decide to save and run_admin decides
// to log. It is cleared before an editing pass begins, and a new entry point must do the same.
constexpr int admin_privilege = 7;
// Shares one number space with the fields and flags: negative items are field ids, the others
// flags, and 1 is taken for a blank row. A flag numbered 1 could therefore not be put on a screen.
constexpr int empty_line = 1;

// The letter is what run_admin passes to edit_screen; the items appear, and are asked for, in the
// order given here.
struct screen {
    char letter;
    std::vector<int> items;
    const char* title;
};

// The order of the rows counts: profile_items takes the sixth by its index, and '*' goes through
// them from first to last. A new letter also needs a case in run_admin, or it is refused before it
// gets here.
const std::vector<screen>& screens() {
    using namespace users::flag;
    static const std::vector<screen> s = {
        {'S',
         {-5, -13, -24, -12, -3, -8, empty_line, uf_inform_events, uf_change_password, uf_no_traces,
          uf_time_limits, uf_local_only, uf_splash},
         "Security"},
        {'F',
         {-2, -20, -21, empty_line, uf_files, uf_upload, uf_download, uf_ratios, uf_file_manager},
         "Files section"},
        {'N',
         {-17, -26, -22, empty_line, uf_mail_local, uf_mail_network, uf_post_local, uf_post_usenet,
          uf_post_moderated, uf_join_kill},
         "News and mail"},
        {'T',
         {-9, -10, -25, -11, empty_line, uf_no_pager, uf_lowercase, uf_wolverine, uf_line_noise},
         "Terminal & Editor"},
        {'R',
         {uf_chat, uf_cookies, uf_feedback, uf_journal, uf_poof, uf_plan, uf_user_dir},
         "Restrictions"},
        {'E', {-1, -6, -23, -7, -13, -24, -16}, "Edit Profile"},
        {'M', {-27, -15, -28, -19}, "Miscellanous"},
    };
    return s;
}

// Index 5 is the 'E' row. A row put in before it would change what edit_profile asks, for new
// accounts and validated ones alike.
const std::vector<int>& profile_items() {
    return screens()[5].items;
}
// These three flags are what a caller may change without any privilege, so adding one here gives
// it to everybody with an account.
const std::vector<int> prefs_items = {users::flag::uf_no_pager, users::flag::uf_lowercase,
                                      users::flag::uf_wolverine};

// run_admin asks for a text only when the result is negative. A new result code needs a case here,
// or it is announced with the cheerful default.
const char* result_message(int code) {
    switch (code) {
        case not_admin_command:
            return "Not an ADMIN command";
        case too_few_arguments:
            return "Insufficient arguments";
        case no_such_user:
            return "No such user";
        case user_exists:
            return "User already exists";
        case no_default_account:
            return "No default account";
        case password_file_full:
            return "The account file is full";
        case account_files_failed:
            return "The account files could not be written";
        default:
            return "Most excellent";
    }
}

// A field's member, by the field id of the editors.
std::string* string_field(users::user_record& r, int id) {
    // A null pointer means the id is no string field. value_text and store_answer use the result
    // unchecked, so an entry the field table calls a string must have a case here.
    switch (id) {
        case -1:
            return &r.name;
        case -3:
            return &r.groups;
        case -5:
            return &r.password;
        case -6:
            return &r.identity;
        case -7:
            return &r.phone;
        case -8:
            return &r.shell;
        case -9:
            return &r.editor;
        case -10:
            return &r.console_editor;
        case -16:
            return &r.comment;
        case -23:
            return &r.first_name;
        case -24:
            return &r.fake_level;
        case -25:
            return &r.terminal;
        default:
            return nullptr;
    }
}

// Widens members of different sizes and signs to one long, so value_text needs a single path. An
// id without a case reads as 0.
long number_field(const users::user_record& r, int id) {
    switch (id) {
        case -4:
            return r.account;
        case -11:
            return r.page_length;
        case -12:
            return r.privilege;
        case -13:
            return r.access_level;
        case -14:
            return r.total_calls;
        case -15:
            return r.last_login;
        case -17:
            return r.posted;
        case -18:
            return r.last_message;
        case -19:
            return r.vote_index;
        case -20:
            return r.kb_uploaded;
        case -21:
            return r.kb_downloaded;
        case -22:
            return r.last_mail;
        case -26:
            return r.last_newscan;
        case -27:
            return r.first_login;
        case -28:
            return r.minutes_today;
        default:
            return 0;
    }
}

// The counterpart of number_field; a numeric field needs a case in both. The casts narrow without
// a range check: 300 for the page length is stored as 300 - 256 = 44, and 70000 for the posted
// count as 70000 - 65536 = 4464.
void set_number_field(users::user_record& r, int id, long v) {
    switch (id) {
        case -4:
            r.account = static_cast<std::int32_t>(v);
            break;
        case -11:
            r.page_length = static_cast<std::uint8_t>(v);
            break;
        case -12:
            r.privilege = static_cast<std::int8_t>(v);
            break;
        case -13:
            r.access_level = static_cast<std::int8_t>(v);
            break;
        case -14:
            r.total_calls = static_cast<std::uint16_t>(v);
            break;
        case -15:
            r.last_login = static_cast<std::int32_t>(v);
            break;
        case -17:
            r.posted = static_cast<std::uint16_t>(v);
            break;
        case -18:
            r.last_message = static_cast<std::int32_t>(v);
            break;
        case -19:
            r.vote_index = static_cast<std::uint16_t>(v);
            break;
        case -20:
            r.kb_uploaded = static_cast<std::uint16_t>(v);
            break;
        case -21:
            r.kb_downloaded = static_cast<std::uint16_t>(v);
            break;
        case -22:
            r.last_mail = static_cast<std::uint16_t>(v);
            break;
        case -26:
            r.last_newscan = static_cast<std::int32_t>(v);
            break;
        case -27:
            r.first_login = static_cast<std::int32_t>(v);
            break;
        case -28:
            r.minutes_today = static_cast<std::uint16_t>(v);
            break;
        default:
            break;
    }
}

// The field table's type, not the member's, decides how a number looks: a 16-bit count of 65535
// shows as 65535 when typed unsigned_word, but as -1 when typed signed_word.
std::string value_text(context& n, users::user_record& r, const users::field_entry& f) {
    if (f.id == -5) return "";  // a password is never shown
    switch (f.type) {
        case users::field_type::string:
            return *string_field(r, f.id);
        case users::field_type::signed_byte:
            return core::format_text(
                16, "%d", static_cast<int>(static_cast<std::int8_t>(number_field(r, f.id))));
        case users::field_type::signed_word:
            return core::format_text(
                16, "%d", static_cast<int>(static_cast<std::int16_t>(number_field(r, f.id))));
        case users::field_type::unsigned_word:
            return core::format_text(16, "%u", static_cast<unsigned>(number_field(r, f.id)));
        case users::field_type::long_word:
            return core::format_text(24, "%ld", number_field(r, f.id));
        // The id plays no part here: a field of the character type stands for the protocol letter,
        // in store_answer as well.
        case users::field_type::character:
            return std::string(1, r.protocol);
        case users::field_type::time:
            return core::date_text(n, 0, number_field(r, f.id));
    }
    return "";
}

// Expects an answer that is not empty, since the character case reads its first byte; edit_item
// returns before calling when nothing was typed. Only the record in memory changes, and saving is
// left to the editor that called.
void store_answer(context& n, users::user_record& r, const users::field_entry& f,
                  const std::string& answer) {
    // Must come before the switch: string_field maps -5 to the stored password, so the string case
    // would write the typed text there as it is.
    if (f.id == -5) {
        set_password(r, answer);  // stored through the hash, never in the clear
        return;
    }
    switch (f.type) {
        case users::field_type::string: {
            // An answer of blanks alone ends as an empty string, which is how a text field can be
            // cleared, as an empty answer leaves it unchanged.
            std::string v = config::strip_controls(answer);
            while (!v.empty() && v.back() == ' ')
                v.pop_back();
            if (v.size() > static_cast<std::size_t>(f.max_length))
                v.resize(static_cast<std::size_t>(f.max_length));
            *string_field(r, f.id) = v;
            break;
        }
        case users::field_type::signed_byte:
        case users::field_type::signed_word:
        case users::field_type::unsigned_word:
        case users::field_type::long_word:
            // The table's type does not limit the value; set_number_field cuts it to the width of
            // the member.
            set_number_field(r, f.id, static_cast<long>(config::leading_number(answer)));
            break;
        case users::field_type::character:
            r.protocol = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
            break;
        case users::field_type::time:
            set_number_field(r, f.id, static_cast<long>(core::read_date_time_text(n.cfg, answer)));
            break;
    }
}

void display_item(context& n, users::user_record& r, int item) {
    // Tested first, because 1 is positive and would otherwise be looked up as a flag.
    if (item == empty_line) {
        core::caller_printf(n, "\n");
    } else if (item < 0) {
        const users::field_entry* f = users::find_field(item);
        if (!f) return;
        // The label is padded or cut to exactly 32 columns, and edit_item uses the same width. Its
        // prompt thus falls on the printed label and stops where the old value begins, leaving
        // that value in view while the answer is typed.
        std::string label(f->label), value = value_text(n, r, *f);
        core::caller_printf(n, "%32.32s   %s\n", label.c_str(), value.c_str());
    } else if (const users::flag_entry* fl = users::find_flag(item); fl && !fl->hidden) {
        std::string label(fl->label);
        // The '+' column shows the bit stored in the record and the Y/N column what test_flag
        // answers for it; the two are asked separately.
        core::caller_printf(n, "%32.32s %c %c\n", label.c_str(),
                            users::stored_flag_bit(&r, item) ? '+' : ' ',
                            users::test_flag(&r, item) ? 'Y' : 'N');
    }
}

// Has to move down one row for an item whenever display_item did, or the prompts after it would
// land beside the wrong values. That is why blank rows are printed again, and unknown or hidden
// items are skipped in both.
void edit_item(context& n, users::user_record& r, int item) {
    if (item == empty_line) {
        core::caller_printf(n, "\n");
        return;
    }
    if (item < 0) {
        const users::field_entry* f = users::find_field(item);
        if (!f) return;
        // A field with attribute 1 can't be edited; it is printed again, rather than skipped, to
        // keep the rows in step.
        if (f->attribute == 1) return display_item(n, r, item);
        std::string label(f->label);
        if (f->id == -5) n.in.echo_mode = -1;
        core::prompt_and_read(n, "%32.32s   ", label.c_str());
        std::string answer = n.in.line_buffer;
        // Enter alone keeps the old value and leaves the mark unset, so going through a screen
        // with Enter saves nothing.
        if (answer.empty()) return;
        store_answer(n, r, *f, answer);
        // Set by an answer even when it equals the old value; nothing is compared.
        n.pass.admin_changed = true;
        return;
    }
    const users::flag_entry* fl = users::find_flag(item);
    if (!fl || fl->hidden) return;
    std::string label(fl->label);
    core::prompt_and_read(n, "%32.32s %c ", label.c_str(),
                          users::stored_flag_bit(&r, item) ? '+' : ' ');
    char c = n.in.first_letter;
    // Anything else, Enter included, leaves the flag as it was.
    if (c == 'Y' || c == 'N') {
        users::set_flag(r, item, c == 'Y');
        n.pass.admin_changed = true;
    }
}

void home_cursor(context& n) {
    // A terminal without ANSI gets a single control byte instead, and only when the caller is
    // remote; a local call is served by the console move below.
    if (n.out.ansi_terminal)
        core::send_control(n, "\x1b[H");
    else if (!n.call.local_call)
        core::line_put(n, 25);
    n.console->move_cursor(0, 1);
}

// Editing works on a separate record, so a sysop who edits their own account would go on with the
// old settings until the next login. The record is read back by its number, and only then are the
// status line and the derived settings renewed from it. If the read fails, the session keeps what
// it had.
void reload_if_current(context& n, const users::user_record& r) {
    if (!n.call.current_user || !config::same_word(n.call.current_user->name, r.name)) return;
    if (std::optional<users::user_record> fresh = loadpw(n, n.call.current_user->recno)) {
        n.call.current_user = *fresh;
        core::refresh_status_line(n);
        refresh_derived_settings(n);
    }
}

// No bounds are checked: line_words must have an entry for indexes up to 3, the highest
// admin_command asks for, even when fewer words were typed.
std::string word(const context& n, int i) {
    return n.in.line_words[static_cast<std::size_t>(i)];
}

}  // namespace

// Returns an empty string for an acceptable name, otherwise the text to show. "bob.smith" gives (
// Illegal character: "." ), and an empty name gets the complaint about the first character. Length
// is not judged here.
std::string name_problem(std::string_view name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return "( First character must be a-z. )";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return core::format_text(32, "( Illegal character: \"%c\" )", c);
    return "";
}

// Turns createpw's codes into those result_message knows. The two particular failures are tested
// before the general negative one, so that they keep messages of their own.
int create_account(context& n, users::user_record& r) {
    int result = createpw(n, r);
    if (result == name_exists) return user_exists;
    if (result == records_full) return password_file_full;
    if (result < 0) return account_files_failed;
    n.pass.admin_changed = true;
    return admin_ok;
}

// A new account starts as a copy of the one named "default", which must exist, and its profile is
// asked for once the record has been created.
int add_account(context& n, const std::string& name) {
    if (name.empty()) return too_few_arguments;
    if (lookpw(n, name) != 0) return user_exists;
    std::optional<users::user_record> r = namepw(n, "default");
    if (!r) return no_default_account;
    // Names are stored with at most 10 characters: "christopher" becomes "christophe". lookpw was
    // asked about the uncut name, so the cut one is left for createpw to judge.
    r->name = name.substr(0, 10);
    int result = create_account(n, *r);
    if (result == 0) {
        edit_profile(n, *r);
        savepw(n, *r);
    }
    // A record obtained from namepw is handed to freepw on the failing path too; copy_account,
    // edit_screen and validate_command keep to this as well.
    freepw(n, &*r);
    return result;
}

// The target is looked up before the source, so when the new name is taken and the old one
// unknown, the answer is user_exists. Only the name is changed before the record goes to
// create_account.
int copy_account(context& n, const std::string& name, const std::string& new_name) {
    if (name.empty() || new_name.empty()) return too_few_arguments;
    if (lookpw(n, new_name) != 0) return user_exists;
    std::optional<users::user_record> r = namepw(n, name);
    if (!r) return no_such_user;
    r->name = new_name.substr(0, 10);
    int result = create_account(n, *r);
    freepw(n, &*r);
    return result;
}

int delete_account(context& n, const std::string& name) {
    if (name.empty()) return too_few_arguments;
    int result = removepw(n, name);
    // -1 alone means the name was not found; it has to be tested before the other negative codes,
    // which count as file failures.
    if (result == -1) return no_such_user;
    if (result < 0) return account_files_failed;
    n.pass.admin_changed = true;
    return admin_ok;
}

// Displays and asks for the 'E' items and saves by itself when something was answered. The mark is
// left set afterwards, so the caller can still see that there was a change.
void edit_profile(context& n, users::user_record& r) {
    n.pass.admin_changed = false;
    core::clear_screen(n);
    for (int item : profile_items())
        display_item(n, r, item);
    home_cursor(n);
    for (int item : profile_items())
        edit_item(n, r, item);
    if (n.pass.admin_changed) savepw(n, r);
}

// Relies on run_admin having cleared admin_changed. With '*' the screens follow one another on the
// same record, and nothing is written until the last of them is done.
int edit_screen(context& n, char letter, const std::string& name) {
    std::optional<users::user_record> r = namepw(n, name);
    if (!r) return no_such_user;
    for (const screen& s : screens()) {
        if (letter != '*' && s.letter != letter) continue;
        core::clear_screen(n);
        core::caller_printf(n, "\n%s (%s)\n\n", s.title, r->name.c_str());
        for (int item : s.items)
            display_item(n, *r, item);
        home_cursor(n);
        // Printing the title again at the top covers the first one and brings the cursor down to
        // the row of the first item, where the prompts must start.
        core::caller_printf(n, "\n%s (%s)\n\n", s.title, r->name.c_str());
        for (int item : s.items)
            edit_item(n, *r, item);
    }
    if (n.pass.admin_changed) {
        savepw(n, *r);
        // Comes after savepw, because it reads the account back from the files.
        reload_if_current(n, *r);
    }
    freepw(n, &*r);
    return admin_ok;
}

int run_admin(context& n, const std::string& command, std::string a, std::string b) {
    n.pass.admin_changed = false;
    // Built before the names are put in lower case, so the log shows them as typed.
    std::string text =
        core::format_text(128, "admin %s %s %s", command.c_str(), a.c_str(), b.c_str());
    a = config::lower_case(a);
    b = config::lower_case(b);
    int result = admin_ok;
    // Only the first letter counts, in either case: "add", "A" and "account" all add an account.
    char c = command.empty()
                 ? 0
                 : static_cast<char>(std::toupper(static_cast<unsigned char>(command[0])));
    switch (c) {
        // An empty line at the Admin prompt does nothing and is no error.
        case 0:
            break;
        case 'A':
            result = add_account(n, a);
            break;
        case 'C':
            result = copy_account(n, a, b);
            break;
        case 'D':
            result = delete_account(n, a);
            break;
        case 'S':
        case 'F':
        case 'N':
        case 'T':
        case 'R':
        case 'E':
        case 'M':
        case '*':
            result = edit_screen(n, c, a);
            break;
        case '?':
        case 'H':
            shell::show_menu(n, "admin");
            break;
        default:
            result = not_admin_command;
            break;
    }
    // Failed commands and visits without an answer are not logged. The entry holds the command and
    // its names, not the values entered.
    if (n.pass.admin_changed) core::log_event(n, "%s", text.c_str());
    if (result < 0) core::caller_printf(n, "\n%s\n", result_message(result));
    return result;
}

void admin_command(context& n) {
    if (n.call.privilege < admin_privilege) return core::insufficient_privilege(n);
    if (n.in.arg_count >= 1) {
        // Word 0 is the command that led here, so the admin command starts at word 1; at the
        // prompt below it starts at word 0. The result can be ignored, as run_admin has already
        // shown any error.
        run_admin(n, word(n, 1), word(n, 2), word(n, 3));
        return;
    }
    for (;;) {
        core::prompt_and_read(n, "\nAdmin> ");
        // Tested before run_admin, which has no 'Q' case and would call it an unknown command.
        if (n.in.first_letter == 'Q') return;
        run_admin(n, word(n, 0), word(n, 1), word(n, 2));
    }
}

void prefs_command(context& n) {
    if (!n.call.current_user) return;
    // A reference to the session's own record, not a copy, so changes hold at once and no reload
    // is needed after saving.
    users::user_record& r = *n.call.current_user;
    n.pass.admin_changed = false;
    for (int item : prefs_items)
        display_item(n, r, item);
    home_cursor(n);
    for (int item : prefs_items)
        edit_item(n, r, item);
    if (n.pass.admin_changed) savepw(n, r);
}

void validate_command(context& n) {
    if (n.call.privilege < admin_privilege) return core::insufficient_privilege(n);
    core::send_char(n, '\n');
    std::string queue = n.cfg.kestle + "/system/validate";
    int validated = 0, killed = 0;
    // A queue that is missing or no regular file becomes a failed result without being opened; the
    // command then just reports zero users.
    platform::result<platform::file> in =
        platform::is_regular_file(queue)
            ? platform::file::open(queue, platform::open_mode::read)
            : platform::result<platform::file>(platform::failure{"open", queue, ENOENT});
    if (in) {
        platform::line_reader reader(*in);
        std::string kept;  // the names that stay in the queue, in their order
        bool keep_rest = false;
        std::string name;
        // The loop reads to the end even after 'Q', so that the position taken afterwards covers
        // the whole queue as it was read. With ann, bob and cat answered y, n and q, kept is
        // "bob\ncat\n".
        while (reader.next_line(name, 127)) {
            if (keep_rest) {
                kept += name + "\n";
                continue;
            }
            std::optional<users::user_record> r = namepw(n, name);
            if (!r) continue;  // an account gone since: it leaves the queue
            core::prompt_and_read(n, "Validate %s (%s) %s at %s - y/n/kill? ", r->name.c_str(),
                                  r->identity.c_str(), r->first_name.c_str(), r->phone.c_str());
            // A validated or killed name leaves the queue simply by not being added to kept.
            if (n.in.yes_answer) {
                ++validated;
                edit_profile(n, *r);
            } else if (n.in.first_letter == 'K') {
                ++killed;
                delete_account(n, r->name);
            } else if (n.in.first_letter == 'Q') {
                kept += name + "\n";
                keep_rest = true;
            } else {
                kept += name + "\n";
            }
            freepw(n, &*r);
        }
        // Has to be taken while the file is still open. It marks where the names already dealt
        // with end.
        std::int64_t done = reader.position();
        in = platform::failure{};  // closed
        if (validated || killed)
            core::log_event(n, "Validated %d user(s), %d killed", validated, killed);
        // Names another line appended while the queue was being worked through stay in it: the
        // queue is rewritten in place under its lock (the lines that append to it lock this very
        // file), with everything it gained meanwhile.
        platform::result<platform::file> q =
            core::open_shared(n, queue, platform::open_mode::update);
        if (q) {
            core::shared_lock lock(n, *q);
            platform::result<std::string> all = q->read_all();
            platform::status s = all.as_status();
            if (s) {
                // Say ann, bob and cat filled 12 bytes, bob and cat were kept, and "dan\n" came in
                // meanwhile: the bytes from 12 on are "dan\n", and the new text is bob, cat, dan.
                // The minimum keeps substr from throwing if the file has become shorter.
                std::string text = kept + all->substr(std::min<std::size_t>(done, all->size()));
                s = q->write_at(0, text);
                // The new text is often shorter than the old, and without the cut the tail of the
                // old names would remain behind it.
                if (s) s = q->truncate(static_cast<std::int64_t>(text.size()));
            }
            // Released before a failure is logged, so other lines don't wait for the queue during
            // that write.
            lock.release();
            if (!s) core::log_failure(n, "validate", s.error());
        }
    }
    core::caller_printf(n, "Validated %d user(s), %d killed\n", validated, killed);
}

}  // namespace kestle::accounts
