// Transfers: choosing the protocol, the checks before a download or an upload, the protocol
// programs of _send and _receive, the kilobytes and time they count, and the transfer log.
#include "files/transfers.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "config/line_split.h"
#include "config/text.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "extern/externs.h"
#include "files/areas.h"
#include "files/context.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"
#include "system/platform/line.h"
#include "system/platform/temporary_directory.h"
#include "users/user_record.h"

namespace kestle::files {
namespace {

constexpr int grace_minutes = 10;          // a download may run this far past the caller's time
constexpr unsigned estimate_speed = 2400;  // the speed a local call's estimate assumes
constexpr std::size_t description_limit = 44;
// A batch reaches the program as words of its command line, which holds 31 with the program's
// own name and options: more files than this could not all be handed over.
constexpr int batch_most = 24;

users::user_record* caller(context& n) {
    return n.call.current_user ? &*n.call.current_user : nullptr;
}

bool has_flag(context& n, int flag) {
    const users::user_record* u = n.user();
    return u && users::test_flag(u, flag);
}

// The line is too slow for the transfer: only a remote call with a known speed can be.
bool too_slow(const context& n, int slowest) {
    return !n.call.local_call && n.call.connect_speed != 0 && slowest > 0 &&
           n.call.connect_speed < static_cast<unsigned>(slowest);
}

// Kilobytes are counted in 16 bits: a total that would pass the top stays there instead of
// starting again from nothing.
std::uint16_t add_kilobytes(std::uint16_t total, std::uint64_t more) {
    std::uint64_t sum = total + more;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(sum, 0xFFFF));
}

void save_caller(context& n) {
    if (users::user_record* u = caller(n); u && n.up.save_user) n.up.save_user(*u);
}

// Whether a file can be offered at all: "@" names (the description files) never, "." names
// only to a sysop, and a name that could not reach the program as one word of its command
// line (a blank, a tab, a control character) never.
bool offered(const context& n, std::string_view name) {
    if (name.empty() || name[0] == '@') return false;
    if (name[0] == '.' && !n.call.sysop) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7F) return false;
    return true;
}

struct match {
    std::vector<std::string> names;  // in byte order
    std::int64_t bytes = 0;
};

// The plain files of the current directory that a pattern takes.
match files_matching(context& n, std::string_view pattern) {
    match m;
    platform::result<platform::open_directory> dir = platform::open_directory::open(".");
    if (!dir) return m;
    platform::result<std::vector<platform::directory_entry>> entries = dir->entries();
    if (!entries) return m;
    for (const platform::directory_entry& e : *entries) {
        if (!offered(n, e.name) || !shell::pattern_match(pattern, e.name)) continue;
        platform::result<platform::file_status> st = dir->status_of_entry(e.name);
        if (!st || st->kind != platform::file_kind::regular) continue;
        m.names.push_back(e.name);
        m.bytes += st->size;
    }
    std::sort(m.names.begin(), m.names.end());
    return m;
}

// The word a program gets for a file: one that begins with "-" would be read as an option.
std::string program_word(const std::string& name) {
    return name[0] == '-' ? "./" + name : name;
}

// The word a receiving program gets for the file it is to write. One that begins with "-" would
// be read as an option (rx's "--tcp-server" opens a port), and a restricted receiver refuses
// "./": the program writes it under a stand-in, as the one file that comes is renamed anyway.
std::string receiving_word(const std::string& name) {
    return !name.empty() && name[0] == '-' ? "_" + name : name;
}

std::string protocol_entry(const context& n) {
    return std::string(1, n.call.protocol_letter);
}

// A directory of the call's own for a receiving program, beside where the file is to go, so
// that nothing the sender names lands anywhere else; removed with what is left in it on every
// way out.
class receiving_directory {
  public:
    explicit receiving_directory(const std::string& parent) {
        platform::result<std::string> made =
            platform::make_private_directory(parent, ".kestle-receive-");
        if (made)
            path_ = *made;
        else
            failure_ = made.error();
    }
    ~receiving_directory() {
        if (!path_.empty()) platform::remove_tree(path_);
    }
    receiving_directory(const receiving_directory&) = delete;
    receiving_directory& operator=(const receiving_directory&) = delete;

    const std::string& path() const { return path_; }
    const platform::failure& failure() const { return failure_; }

  private:
    std::string path_;
    platform::failure failure_;
};

// The working directory for the time of the receiving program, and the one before on every
// way out.
class directory_change {
  public:
    explicit directory_change(const std::string& to) : back_(platform::current_directory()) {
        changed_ = platform::change_directory(to).ok();
    }
    ~directory_change() {
        if (changed_) (void)platform::change_directory(back_);
    }
    directory_change(const directory_change&) = delete;
    directory_change& operator=(const directory_change&) = delete;
    bool changed() const { return changed_; }

  private:
    std::string back_;
    bool changed_ = false;
};

// Eight clean bits on the caller's line for the time of one protocol run (a telnet line
// negotiates BINARY, a terminal stays raw for the program), and the line's own mode again on
// every way out.
class binary_line {
  public:
    explicit binary_line(context& n) : port_(n.call.local_call ? nullptr : n.line.port.get()) {
        if (port_) port_->set_binary(true);
    }
    ~binary_line() {
        if (port_) port_->set_binary(false);
    }
    binary_line(const binary_line&) = delete;
    binary_line& operator=(const binary_line&) = delete;

  private:
    platform::line_port* port_;
};

int run_protocol(context& n, std::string_view group, const std::string& argument) {
    binary_line binary(n);
    return externs::run_extern(n, group, protocol_entry(n), argument, "", false,
                               externs::argument_use::data);
}

std::string last_component(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

unsigned estimated_minutes(std::int64_t bytes, unsigned speed) {
    if (speed == 0) speed = estimate_speed;
    return static_cast<unsigned>(bytes * 10 / speed / 60);
}

bool receive_into(context& n, const std::string& target, std::string_view sent_name) {
    receiving_directory inbox(platform::absolute_path(platform::parent_directory(target)));
    if (inbox.path().empty()) {
        core::log_failure(n, "receive", inbox.failure());
        return false;
    }
    int status = -1;
    {
        directory_change into(inbox.path());
        if (!into.changed()) return false;
        // The program is told the file's own name, never a path: it writes where it runs.
        status = run_protocol(n, "_receive", receiving_word(last_component(sent_name)));
    }
    if (status != 0) return false;
    // Whatever the sender called it, the one file that came is put under the name the caller
    // gave; none, several, or anything but a plain file is no upload.
    platform::result<platform::open_directory> dir = platform::open_directory::open(inbox.path());
    if (!dir) return false;
    platform::result<std::vector<platform::directory_entry>> entries = dir->entries();
    if (!entries || entries->size() != 1) return false;
    const std::string& got = (*entries)[0].name;
    platform::result<platform::file_status> st = dir->link_status_of_entry(got);
    if (!st || st->link || st->kind != platform::file_kind::regular) return false;
    if (platform::status moved = platform::move_if_free(inbox.path() + "/" + got, target); !moved) {
        if (moved.error().error == EEXIST)
            core::caller_printf(n, "File exists - use another name.\n");
        else
            core::log_failure(n, "receive", moved.error());
        return false;
    }
    return true;
}

bool send_file(context& n, const std::string& path) {
    n.files.transfer_ok = false;
    // A path with a blank could not reach the program as one word of its command line.
    if (!path.empty() && path.find_first_of(" \t\r\n") == std::string::npos)
        n.files.transfer_ok = run_protocol(n, "_send", program_word(path)) == 0;
    if (!n.files.transfer_ok) core::caller_printf(n, "\n< UNSUCCESSFUL TRANSFER >\n");
    return n.files.transfer_ok;
}

void choose_protocol(context& n) {
    core::caller_printf(n, "Protocol: ");
    int key = core::get_key(n);
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    const bool letter = key >= 'A' && key <= 'Z';
    if (!letter && !n.in.console_busy) {
        core::caller_printf(n, "?\n");
        shell::show_menu(n, "protocols");
        return;
    }
    const std::string entry(1, static_cast<char>(key));
    if (letter && (externs::extern_exists(n, "_send", entry) ||
                   externs::extern_exists(n, "_receive", entry))) {
        n.call.protocol_letter = static_cast<char>(key);
        core::send_char(n, key);
        if (!n.in.console_busy) core::caller_printf(n, "\n%c protocol selected\n", key);
        if (users::user_record* u = caller(n)) {
            u->protocol = static_cast<char>(key);
            save_caller(n);
        }
        return;
    }
    core::caller_printf(n, "\n%c is not a valid protocol\n", key);
}

void download(context& n, std::string_view names) {
    if (too_slow(n, n.cfg.dl_slow)) {
        core::caller_printf(n, "Must be at least %d baud to download..\n",
                            static_cast<int>(n.cfg.dl_slow));
        return;
    }
    if (!has_flag(n, users::flag::uf_download)) {
        core::caller_printf(n, "You are not permitted to download..\n");
        return;
    }
    const file_area& area = n.files.current_area;
    if (!n.call.sysop && area.deposit) {
        core::caller_printf(n, "Cannot download from this area.\n");
        return;
    }
    if (!n.call.sysop && area.download > n.call.level_index) {
        core::caller_printf(n, "Sorry, need level %d to download in this area..\n", area.download);
        return;
    }
    if (!shell::check_filename(n, names)) return;
    std::int64_t bytes = send_files(n, names);
    if (!n.files.transfer_ok) return;
    std::uint64_t kilobytes = static_cast<std::uint64_t>(bytes + 1023) / 1024;
    log_transfer(n, 'S', names, static_cast<unsigned>(kilobytes));
    if (users::user_record* u = caller(n)) {
        u->kb_downloaded = add_kilobytes(u->kb_downloaded, kilobytes);
        save_caller(n);
    }
}

std::int64_t send_files(context& n, std::string_view names) {
    n.files.transfer_ok = false;
    config::split_fields f = config::split_line_text(names);
    if (f.word_count() <= 0) return 0;
    std::vector<std::string> files;
    std::int64_t bytes = 0;
    for (int i = 0; i < f.word_count(); ++i) {
        const std::string& word = f.words[static_cast<std::size_t>(i)];
        match m = files_matching(n, word);
        if (m.names.empty()) {
            core::caller_printf(n, "File not found, %s\n", word.c_str());
            return 0;
        }
        files.insert(files.end(), m.names.begin(), m.names.end());
        bytes += m.bytes;
    }
    const int count = static_cast<int>(files.size());
    if ((n.cfg.maxfiles > 0 && count > n.cfg.maxfiles) || count > batch_most) {
        core::caller_printf(n, "Sending too many files..!\n");
        return 0;
    }
    const char letter = n.call.protocol_letter;
    if (count > 1) {
        if (letter == 'X') {
            core::caller_printf(n, "Sorry, %c is not a batch protocol\n", letter);
            return 0;
        }
        if (!has_flag(n, users::flag::uf_batch)) {
            core::caller_printf(n, "Sorry, you don't have batch access..\n");
            return 0;
        }
        core::caller_printf(n, "(%d files) -- ", count);
    }
    core::caller_printf(n, "%ld blocks, %ldk, with %c protocol\n",
                        static_cast<long>((bytes + 127) / 128),
                        static_cast<long>((bytes + 1023) / 1024), letter);
    unsigned minutes = estimated_minutes(bytes, n.call.connect_speed);
    if (!n.call.sysop &&
        static_cast<long>(core::minutes_left(n)) + grace_minutes < static_cast<long>(minutes)) {
        core::caller_printf(n, "\nSorry, not enough time remaining.\n");
        return 0;
    }
    // The program gets the files counted here, matched in this directory, each one word: never
    // the text the caller typed.
    std::string argument;
    for (const std::string& name : files) {
        if (!argument.empty()) argument += ' ';
        argument += program_word(name);
    }
    int status = run_protocol(n, "_send", argument);
    n.files.transfer_ok = status == 0;
    if (!n.files.transfer_ok) {
        core::caller_printf(n, "\n< UNSUCCESSFUL TRANSFER >\n");
        return 0;
    }
    core::caller_printf(n, "\n");
    return bytes;
}

void receive_files(context& n, std::string_view names) {
    n.files.transfer_ok = false;
    std::string name(names);
    if (name.empty()) return;
    n.files.transfer_ok = receive_into(n, name, name);
}

void upload(context& n, std::string_view name_typed) {
    if (too_slow(n, n.cfg.ul_slow)) {
        core::caller_printf(n, "Must be at least %d to upload..\n",
                            static_cast<int>(n.cfg.ul_slow));
        return;
    }
    if (!has_flag(n, users::flag::uf_upload)) {
        core::caller_printf(n, "You are not permitted to upload..\n");
        return;
    }
    if (!shell::check_filename(n, name_typed)) return;
    const std::string name(name_typed);
    std::string back;
    if (!n.cfg.uploads.empty()) {
        back = platform::current_directory();
        if (open_area(n, n.cfg.uploads) != 0) {
            core::caller_printf(n, "No access to upload directory.\n");
            return;
        }
    } else if (n.files.current_area.column != 0) {
        core::caller_printf(n, "Please upload to a different directory.\n");
        return;
    }
    // The area the caller was in comes back on every way out.
    struct area_return {
        context& n;
        const std::string& back;
        ~area_return() {
            if (!back.empty()) (void)open_area(n, back);
        }
    } returning{n, back};

    if (platform::exists(name)) {
        core::caller_printf(n, "File exists - use another name.\n");
        return;
    }
    core::prompt_and_read(n, "Description (44 chars): ");
    const std::string description = n.in.line_buffer;
    if (description.size() < 6) {
        core::prompt_and_read(n, "\nContinue with upload (y/n)? ");
        if (!n.in.yes_answer) return;
    }

    const std::int64_t started = n.now();
    core::caller_printf(n, "\n");
    core::caller_printf(n, "Ready to receive\n");
    receive_files(n, name);
    if (n.files.transfer_ok)
        core::caller_printf(n, "\n");
    else
        core::caller_printf(n, "\n< UNSUCCESSFUL TRANSFER >\n");
    const std::int64_t elapsed = n.now() - started;
    if (elapsed > 0) n.call.time_limit += static_cast<int>(elapsed / 60);
    if (!n.files.transfer_ok) return;

    core::refresh_status_line(n);
    platform::result<std::int64_t> size = platform::file_size(name);
    std::uint64_t kilobytes = size ? static_cast<std::uint64_t>(*size) / 1024 : 0;
    if (users::user_record* u = caller(n)) {
        u->kb_uploaded = add_kilobytes(u->kb_uploaded, kilobytes);
        save_caller(n);
    }
    log_transfer(n, 'R', name, static_cast<unsigned>(kilobytes));
    // The description goes in only for a file that came whole: a failed upload leaves no line
    // for a file that is not there.
    if (!description.empty() && !n.files.current_area.rom)
        (void)add_description(n, name, std::string_view(description).substr(0, description_limit));
}

void log_transfer(context& n, char direction, std::string_view names, unsigned kilobytes) {
    const std::string where = display_form(platform::current_directory());
    const bool absolute = !names.empty() && (names[0] == '/' || names[0] == '\\' ||
                                             (names.size() > 1 && names[1] == ':' &&
                                              std::isalpha(static_cast<unsigned char>(names[0]))));
    const char way[2] = {direction, '\0'};
    const std::string typed(names);
    std::string text;
    if (absolute)
        text = core::format_text(256, "%s %4d %c %4dk %s%s", way,
                                 static_cast<int>(n.call.connect_speed), n.call.protocol_letter,
                                 static_cast<int>(kilobytes), "", typed.c_str());
    else if (where.size() == 1)
        text = core::format_text(256, "%s %4d %c %4dk %s%s", way,
                                 static_cast<int>(n.call.connect_speed), n.call.protocol_letter,
                                 static_cast<int>(kilobytes), where.c_str(), typed.c_str());
    else
        text = core::format_text(256, "%s %4d %c %4dk %s/%s", way,
                                 static_cast<int>(n.call.connect_speed), n.call.protocol_letter,
                                 static_cast<int>(kilobytes), where.c_str(), typed.c_str());
    core::log_line(n, "transfer", text);
}

}  // namespace kestle::files
