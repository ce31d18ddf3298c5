// Delivery: a finished letter to every recipient of the list: local mailboxes, files and folders
// the system aliases name, forums and programs, and the outbox queue for the network.
#include "mail/delivery.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "extern/externs.h"
#include "mail/context.h"
#include "messages/editor.h"
#include "messages/folder.h"
#include "messages/posting.h"
#include "shell/file_names.h"
#include "system/platform/files.h"

namespace kestle::mail {
namespace {

using messages::header;

// Another node may take the number found free before the letter is under it: the next one is
// tried, as many times as this.
constexpr int queue_attempts = 100;
// A queue number longer than this is nobody's: no outbox holds that many letters.
constexpr std::size_t queue_digits_limit = 9;

// The text after the first character and the one that follows it.
std::string_view rest_of(std::string_view r) {
    return r.size() > 2 ? r.substr(2) : std::string_view();
}

// The text after the last blank; without one, the rest.
std::string_view last_word(std::string_view r) {
    std::size_t blank = r.find_last_of(" \t");
    return blank == std::string_view::npos ? rest_of(r) : r.substr(blank + 1);
}

bool remove_if_there(context& n, std::string_view label, const std::string& path) {
    platform::status s = platform::remove_file(path);
    if (s || s.error().error == ENOENT) return true;
    core::log_failure(n, label, s.error());
    return false;
}

void to_file(context& n, const messages::text_ref& body, std::string_view r) {
    (void)messages::write_message(n, body, std::string(last_word(r)), 2);
}

void to_folder(context& n, const messages::text_ref& body, std::string_view r) {
    messages::folder f;
    messages::open_folder(n, "", rest_of(r), f);
    (void)messages::append_message(n, f, body, 1);
    messages::close_folder(n, f);
}

// The editor's work file is the posting's body for as long as this lives; what it was before
// comes back after, on every way out.
class work_file_scope {
  public:
    work_file_scope(context& n, const std::string& path)
        : n_(n), file_(n.msg.editor.edit_work_file), in_file_(n.msg.editor.body_in_file) {
        n.msg.editor.edit_work_file = path;
        n.msg.editor.body_in_file = true;
    }
    ~work_file_scope() {
        n_.msg.editor.edit_work_file = file_;
        n_.msg.editor.body_in_file = in_file_;
    }
    work_file_scope(const work_file_scope&) = delete;
    work_file_scope& operator=(const work_file_scope&) = delete;

  private:
    context& n_;
    std::string file_;
    bool in_file_;
};

// The header values for as long as this lives: what one recipient's delivery changes in them
// (a posting fills its own) is not the next recipient's letter.
class header_values_scope {
  public:
    explicit header_values_scope(context& n) : n_(n) {
        for (const messages::header_entry& e : n.msg.hdr.table)
            values_.push_back(e.value);
    }
    ~header_values_scope() {
        for (std::size_t i = 0; i < values_.size(); ++i)
            n_.msg.hdr.table[i].value = std::move(values_[i]);
    }
    header_values_scope(const header_values_scope&) = delete;
    header_values_scope& operator=(const header_values_scope&) = delete;

  private:
    context& n_;
    std::vector<std::string> values_;
};

void to_forum(context& n, const messages::text_ref& body, std::string_view r) {
    header_values_scope keep(n);
    auto& h = n.msg.hdr;
    h[header::comments].clear();
    h[header::to].clear();
    if (h[header::subject].empty()) h[header::subject] = "Forwarded Posting";
    std::string text;
    if (!messages::text_bytes(n, body, text)) return;
    const std::string path = messages::create_work_file(n, "_post", text);
    if (path.empty()) return;
    {
        work_file_scope as_body(n, path);
        (void)messages::post_to_forum(n, last_word(r));
    }
    (void)remove_if_there(n, "_post", path);
}

// A program of the system alias table: its command line is the sysop's.
void to_program(context& n, const messages::text_ref& body, std::string_view r) {
    std::string letter;
    if (!messages::message_bytes(n, body, letter)) return;
    const std::string path = messages::create_work_file(n, "_mailbox", letter);
    if (path.empty()) return;
    (void)externs::run_extern(n, "_system", "command", rest_of(r), path, false,
                              externs::argument_use::command_line);
    (void)remove_if_there(n, "_mailbox", path);
}

// The letter under the next free queue name of its host: written aside and put under the
// name only while it is free, so that a letter another node queued under the same number is
// never written over and a half-written letter is never under a name the transport takes.
// The name, or empty (reported).
std::string queue_letter(context& n, const messages::text_ref& body, const std::string& outbox,
                         const std::string& host) {
    for (int attempt = 0; attempt < queue_attempts; ++attempt) {
        const std::string path = next_queue_file(outbox, host);
        n.msg.hdr.envelope_requested = true;
        int written = messages::write_new_message(n, body, path, 0);
        if (written == 0) return path;
        if (written < 0) return {};
    }
    core::log_error(n, "write text", outbox, EEXIST);
    return {};
}

void to_network(context& n, const messages::text_ref& body, const std::string& r) {
    const network_route route = route_for(r);
    messages::fill_default_headers(n, &n.cfg.netmail);
    if (!platform::is_directory(n.cfg.outbox)) {
        if (platform::status s = platform::make_directories(n.cfg.outbox); !s) {
            core::log_failure(n, "outbox", s.error());
            return;
        }
    }
    const std::string path = queue_letter(n, body, n.cfg.outbox, route.host);
    if (path.empty()) return;
    // The address is a caller's text: the program gets it as one piece of data.
    (void)externs::run_extern(n, "_system", "mail", r, path, false, externs::argument_use::data);
    core::caller_printf(n, "        (Queued for %s delivery)\n", route.route.c_str());
    core::log_line(n, "mail", core::format_text(128, "To: %s", r.c_str()));
    n.call.exit_code = n.cfg.queued;
}

bool to_mailbox(context& n, const messages::text_ref& body, const std::string& r) {
    messages::folder f;
    messages::open_folder(n, r, "mailbox", f);
    const int result = messages::append_message(n, f, body, 1);
    messages::close_folder(n, f);
    return result == 0;
}

}  // namespace

network_route route_for(std::string_view address) {
    network_route out;
    std::string_view host;
    if (std::size_t at = address.find('@'); at != std::string_view::npos) {
        host = address.substr(at + 1);
        out.route = "Internet";
    } else if (std::size_t pc = address.find('%'); pc != std::string_view::npos) {
        host = address.substr(pc + 1);
        out.route = "Internet %-Route";
    } else {
        host = address;
        out.route = "UUCP";
    }
    host = host.substr(0, host.find_first_of(" .!%"));
    for (char c : host) {
        // Nothing below "A" but digits and "-" stays, so no "/" or "." makes a path of the name;
        // bytes above it (a backslash, the letters of other character sets) are plain name bytes.
        const unsigned char u = static_cast<unsigned char>(c);
        out.host.push_back(u < 'A' && !(u >= '0' && u <= '9') && u != '-' ? '_' : c);
    }
    if (out.host.empty()) out.host = "mail";
    return out;
}

std::string next_queue_file(const std::string& outbox, std::string_view host) {
    const std::string prefix = std::string(host.substr(0, 8)) + ".";
    long highest = 0;
    if (platform::result<std::vector<std::string>> names = platform::list_directory(outbox)) {
        for (const std::string& name : *names) {
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string_view number = std::string_view(name).substr(prefix.size());
            if (number.size() > queue_digits_limit ||
                !std::all_of(number.begin(), number.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            highest = std::max(highest, std::stol(std::string(number)));
        }
    }
    return core::format_text(1024, "%s/%.8s.%ld", outbox.c_str(), std::string(host).c_str(),
                             highest + 1);
}

void deliver(context& n, const messages::text_ref& body) {
    ++n.mail.letters_sent;
    messages::fill_default_headers(n, nullptr);
    // An empty entry ends the list.
    const std::vector<std::string>& all = n.mail.recipients.entries;
    const std::vector<std::string> list(all.begin(), std::find(all.begin(), all.end(), ""));
    const bool several = list.size() > 1;
    if (several) core::caller_printf(n, "\nTo: ");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& r = list[i];
        if (i > 0) core::caller_printf(n, "    ");
        // A recipient may come from a stranger's header (a reply to an article): no control
        // byte of it reaches the caller's terminal.
        if (several) core::caller_printf(n, "[%s]", messages::listing_text(r).c_str());
        if (r[0] == '>') {
            to_file(n, body, r);
        } else if (r[0] == '=') {
            to_folder(n, body, r);
        } else if (r[0] == '|') {
            if (rest_of(r).substr(0, 4) == "POST")
                to_forum(n, body, r);
            else
                to_program(n, body, r);
        } else if (is_network_address(r)) {
            to_network(n, body, r);
        } else {
            const bool saved = to_mailbox(n, body, r);
            if (several)
                core::caller_printf(n, "\n");
            else if (saved)
                core::caller_printf(n, "Letter saved.\n");
        }
    }
}

}  // namespace kestle::mail
