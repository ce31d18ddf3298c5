// Sending: the mail command with destinations, feedback, the common send path (personal
// aliases, the checks, the headers, the editor, the signature), and the reader's reply, reply
// with quotation, forward and write to a file.
#include "mail/sending.h"

#include <cerrno>
#include <string>

#include "config/text.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/delivery.h"
#include "mail/mailbox.h"
#include "messages/editor.h"
#include "messages/headers.h"
#include "messages/signature.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/files.h"
#include "users/user_record.h"

namespace kestle::mail {
namespace {

using messages::header;

constexpr std::size_t alias_expansion_limit = 250;
constexpr std::size_t alias_line_limit = 511;

int level_index(const context& n) {
    const users::user_record* u = n.user();
    return u ? users::level_index_of(*u) : 0;
}

// A destination shown back to the caller: a stored header's value may hold bytes that would
// steer his terminal.
std::string shown(std::string_view text) {
    return messages::listing_text(text);
}

bool may_send_local(context& n) {
    const users::user_record* u = n.user();
    if (u && level_index(n) >= n.cfg.mail_ok && users::test_flag(u, users::flag::uf_mail_local))
        return true;
    core::caller_printf(n, "\nSorry, you cannot send mail at this time...\n");
    return false;
}

bool any_network_recipient(const context& n) {
    for (const std::string& r : n.mail.recipients.entries)
        if (is_network_address(r)) return true;
    return false;
}

// Network mail needs its own level and right.
bool network_allowed(context& n) {
    if (!any_network_recipient(n)) return true;
    const users::user_record* u = n.user();
    if (u && level_index(n) >= n.cfg.netmail_ok &&
        users::test_flag(u, users::flag::uf_mail_network))
        return true;
    core::caller_printf(n, "<..You aren't authorized to send net mail..>\n");
    return false;
}

// The letters of one call, by level; the sysop sends as many as he likes.
bool within_limit(context& n) {
    if (n.caller_is_sysop()) return true;
    const int limit = n.cfg.mails[static_cast<std::size_t>(level_index(n))];
    if (n.mail.letters_sent < limit) return true;
    core::caller_printf(n, "Too much mail sent, Limit %d.\n", limit);
    return false;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The caller's own alias of that name (the first line that names it, case ignored), or the
// destination itself. A missing file is no alias.
std::string personal_alias(context& n, std::string_view destination) {
    std::string home = shell::home_directory(n);
    if (home.empty()) return std::string(destination);
    const std::string path = home + "/aliases";
    if (!platform::is_regular_file(path)) return std::string(destination);
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        core::log_failure(n, "aliases", f.error());
        return std::string(destination);
    }
    platform::line_reader reader(*f);
    std::string line;
    while (reader.next_line(line, alias_line_limit)) {
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
        if (end == 0 || !config::same_word(std::string_view(line).substr(0, end), destination))
            continue;
        std::size_t from = end;
        while (from < line.size() && is_blank(line[from]))
            ++from;
        return line.substr(from, alias_expansion_limit);
    }
    return std::string(destination);
}

// Removes the editor's work file once its text has gone out.
void remove_work_file(context& n) {
    const std::string& path = n.msg.editor.edit_work_file;
    if (path.empty()) return;
    platform::status s = platform::remove_file(path);
    if (!s && s.error().error != ENOENT) core::log_failure(n, "edit", s.error());
}

// The address of the letter shown last, for a reply: its Reply-To, else its From.
std::string reply_destination(const context& n, std::string_view destination) {
    if (!destination.empty()) return std::string(destination);
    const messages::previous_headers& p = n.msg.hdr.previous;
    return p.reply_to.empty() ? p.from : p.reply_to;
}

// A name given with a drive letter or from the root is a path as it is. On this system a drive
// letter names nothing, and "\" stands for "/".
bool names_a_path(std::string_view name) {
    return !name.empty() &&
           (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}
std::string posix_path(std::string_view name) {
    std::string path(name);
    if (path.size() > 1 && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// A letter written to a character device (a sysop's printer, say): as text, every CR LF a line
// feed, as the text copy to a file does.
int write_to_device(context& n, const std::string& path, const messages::text_ref& letter) {
    std::string bytes;
    if (!messages::text_bytes(n, letter, bytes)) return -1;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text.push_back(bytes[i]);
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::append);
    platform::status s = f ? f->append(text) : f.as_status();
    if (s) s = f->close();
    if (!s) {
        core::log_failure(n, "append", s.error());
        return -1;
    }
    return 0;
}

}  // namespace

void send_command(context& n, std::string_view argument) {
    if (!may_send_local(n)) return;
    if (argument == "*") return read_chosen_folder(n);
    if (!argument.empty()) {
        core::caller_printf(n, "\nTo: %s\n", shown(argument).c_str());
        (void)send(n, argument, send_new);
        return;
    }
    for (;;) {
        core::prompt_and_read(n, "Send MAIL to: ");
        const std::string destination = n.in.line_buffer;
        if (destination.size() < 2) return;
        if (!n.cfg.ask.empty()) core::caller_printf(n, "\n");
        (void)send(n, destination, send_new);
        core::caller_printf(n, "\n");
    }
}

void send_loop(context& n) {
    send_command(n, {});
}

void feedback_command(context& n, std::string_view argument) {
    if (argument.empty() || argument[0] != '-') {
        if (shell::show_text(n, "feedback")) {
            core::prompt_and_read(n, nullptr);
            if (!n.in.yes_answer) return;
        }
    }
    if (!n.cfg.ask.empty()) core::caller_printf(n, "\n");
    (void)send(n, "system", send_new);
}

int send(context& n, std::string_view destination_text, int mode) {
    auto& h = n.msg.hdr;
    recipient_list& list = n.mail.recipients;
    const std::string destination = personal_alias(n, destination_text);
    if (expand(n, sending, destination) == 0) return 0;
    if (!network_allowed(n) || !within_limit(n)) return 0;
    if (list.problems > 0) {
        core::prompt_and_read(n, "\nSome destinations do not exist. Continue? ");
        if (!n.in.yes_answer) return 0;
    } else if (list.entries.size() > 1) {
        core::caller_printf(n, "Mail has multiple destinations.\n");
    }
    if (mode & send_new) messages::clear_headers(n);
    set_to(n, destination);
    if (!n.cfg.ask.empty()) messages::ask_headers(n, n.cfg.ask);
    if (!h[header::cc].empty()) {
        // A Cc whose every address is bad reaches nobody: the letter is not sent with it. One
        // that names somebody already on the list reaches him all the same.
        const int problems = list.problems;
        if (expand(n, adding, h[header::cc]) == 0) return 0;
        if (list.added == 0 && list.problems > problems) return 0;
    }
    if (!network_allowed(n)) return 0;
    messages::fill_default_headers(n, any_network_recipient(n) ? &n.cfg.netmail : &n.cfg.mail);
    const users::user_record* u = n.user();
    if (u && !u->comment.empty() && n.cfg.ch_rank < 10) h[header::comments] = u->comment;
    if (messages::run_editor(n, mode + 16) == 0) return 0;
    messages::add_signature(n, "mailsig");
    deliver(n, messages::editor_body(n));
    if (n.msg.editor.body_in_file) remove_work_file(n);
    return 1;
}

void reply(context& n, std::string_view destination_text) {
    const std::string destination = reply_destination(n, destination_text);
    if (destination.empty()) return;
    messages::prepare_reply_headers(n);
    core::caller_printf(n, "\nTo: %s\n", shown(destination).c_str());
    (void)send(n, destination, send_reply);
}

void reply_quoted(context& n, std::string_view destination_text, const messages::text_ref& letter) {
    messages::clear_headers(n);
    const std::string destination = reply_destination(n, destination_text);
    if (destination.empty()) return;
    core::caller_printf(n, "\nTo: %s\n", shown(destination).c_str());
    messages::quote_into_editor(n, letter);
    (void)send(n, destination, send_quoted);
}

void forward(context& n, std::string_view destination_text, const messages::text_ref& letter) {
    auto& h = n.msg.hdr;
    std::string destination(destination_text);
    if (destination.empty()) {
        core::prompt_and_read(n, "Forward to: ");
        destination = n.in.line_buffer;
        if (destination.empty()) return;
    }
    if (expand(n, sending, destination) == 0) return;
    if (!network_allowed(n) || !within_limit(n)) return;
    core::caller_printf(n, "\nTo: %s\n", shown(destination).c_str());
    messages::prepare_reply_headers(n);
    messages::fill_default_headers(n, &n.cfg.netmail);
    set_to(n, destination);
    if (h[header::subject].empty()) h[header::subject] = "Forwarded Mail";
    deliver(n, letter);
}

void write_to_file(context& n, std::string_view name, std::string_view default_name,
                   const messages::text_ref& letter) {
    if (!name.empty() && !shell::check_filename(n, name)) return;
    const std::string_view chosen = name.empty() ? default_name : name;
    // Only a sysop names a file outside his home directory; the check above refuses anybody
    // else a path, and any other name is a file at home.
    std::string path;
    if (n.caller_is_sysop() && names_a_path(chosen))
        path = posix_path(chosen);
    else
        path = shell::home_path(n, chosen);
    if (path.empty()) return;
    // A device is the sysop's alone (the text copy refuses one to anybody else).
    const bool device =
        n.caller_is_sysop() && platform::kind_of(path) == platform::file_kind::character_device;
    const bool existed = !device && platform::exists(path);
    const int written =
        device ? write_to_device(n, path, letter) : messages::append_text(n, path, letter, "a");
    if (written != 0) return;
    const std::string said = config::lower_case(path);
    core::caller_printf(n, "%s to %s %s\n", existed ? "Appended" : "Written",
                        device ? "device" : "file", said.c_str());
}

}  // namespace kestle::mail
