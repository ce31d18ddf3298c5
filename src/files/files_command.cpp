// The files command: the file section's one-key prompt and its commands.
#include "files/files_command.h"

#include <cctype>
#include <cerrno>

#include "config/text.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "extern/externs.h"
#include "files/areas.h"
#include "files/context.h"
#include "files/listings.h"
#include "files/transfers.h"
#include "messages/editor.h"
#include "shell/cookies.h"
#include "shell/file_names.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::files {
namespace {

// Runs the file section as a loop that shows a prompt, reads one key and hands it to a small
// helper, which asks for its own reply and calls the area, listing, transfer, display or editor
// code. The helpers share the process's current directory: open_area moves it, and bare file names
// are resolved against it. They also share the editor's buffer, which holds that directory's file
// descriptions, so a helper that puts other text there has to call reload before a listing looks
// descriptions up.
constexpr int max_commands_per_call = 255;  // as at the main prompt
constexpr int key_ctrl_d = 4, key_ctrl_e = 5;
constexpr std::size_t completion_limit = 32;

std::string here() {
    return platform::current_directory();
}

std::string in_here(std::string_view name) {
    std::string dir = here();
    // The root is the one directory that already ends in a slash: "/" and "a.txt" give "/a.txt",
    // while "/pub" and "a.txt" give "/pub/a.txt".
    return (dir == "/" ? "" : dir) + "/" + std::string(name);
}

// The reply's first word, or empty when the reply was empty or cut short.
std::string reply_word(context& n) {
    return n.in.line_length > 0 ? n.in.line_words[0] : std::string();
}

// A name without a "." (and not too long to be one) stands for every name it begins.
std::string completed(std::string name) {
    // "read" becomes "read*.*", while "read.me" and a name of 32 characters or more stay as typed.
    // An empty name would match everything, so callers deal with an empty reply first.
    if (name.find('.') == std::string::npos && name.size() < completion_limit) name += "*.*";
    return name;
}

void show_banner(context& n) {
    const std::string& banner = n.files.current_area.banner;
    // A relative banner path is looked up in the current directory, so this has to run after
    // open_area has moved there. A missing banner is passed over silently.
    if (!banner.empty() && platform::is_regular_file(banner)) shell::show_file(n, banner);
}

bool banner_exists(const context& n) {
    const std::string& banner = n.files.current_area.banner;
    return !banner.empty() && platform::is_regular_file(banner);
}

// A random saying from system/zippy, read as the cookie jar is (nothing while cookies are off).
void show_zippy(context& n) {
    shell::random_cookie(n, "zippy");
}

// The area's descriptions again, after something used the editor's buffer or changed the
// directory's files; the caller stays where he is (no password is asked again).
void reload(context& n) {
    load_descriptions(n);
}

void log_area(context& n) {
    core::caller_printf(n, "Log\nWas: %s\n", display_form(here()).c_str());
    core::prompt_and_read(n, "New: ");
    std::string dir = reply_word(n);
    if (dir.empty()) return;
    if (dir[0] == '?') {
        shell::show_menu(n, "areas");
        return;
    }
    if (!shell::filename_characters_ok(n, dir)) {
        core::caller_printf(n, "Illegal character in filename.\n");
        return;
    }
    // On a refusal enter_area has already told the caller why and the old directory is back.
    // open_area still reloads the descriptions, so the buffer matches the directory the caller
    // remains in.
    if (open_area(n, dir) == 0) show_banner(n);
}

void directory_listing(context& n) {
    // The three backspaces put the cursor back on the first character of "*.*", so a reply is
    // typed over the default.
    core::caller_printf(n, "Directory: %s\b\b\b", "*.*");
    core::prompt_and_read(n, nullptr);
    std::string name = reply_word(n);
    if (name.empty()) {
        list_files(n, "*.*", 0);
        return;
    }
    name = completed(name);
    if (!shell::check_filename(n, name)) return;
    list_files(n, name, 0);
}

void find(context& n) {
    core::prompt_and_read(n, "Find: ");
    std::string name = reply_word(n);
    if (name.empty()) return;
    name = completed(name);
    if (!shell::check_filename(n, name)) return;
    find_files(n, name);
}

void master(context& n) {
    core::prompt_and_read(n, "\nPress [RETURN] for master directory Q to Quit: ");
    // Any reply at all leaves, not just Q.
    if (n.in.line_length != 0) return;
    shell::show_text(n, "master");
    master_list(n, 0);
}

void new_files(context& n) {
    const users::user_record* u = n.user();
    std::string last = core::date_text(n, 2, u ? u->last_login : 0);
    core::prompt_and_read(n, "New Files since (default %.9s): ", last.c_str());
    std::string reply = n.in.line_length > 0 ? n.in.line_words[0] : last;
    // One to three characters, such as "Q" or "no", leave without a message; anything longer must
    // parse as a date. The default goes through the same checks as a typed reply.
    if (reply.size() >= 1 && reply.size() <= 3) return;
    std::optional<std::int64_t> since = parse_new_files_date(n, reply);
    if (!since) {
        core::caller_printf(n, "Invalid date format\n");
        return;
    }
    master_list(n, *since);
}

void view(context& n) {
    core::prompt_and_read(n, "View: ");
    std::string name = reply_word(n);
    if (name.empty() || !shell::check_filename(n, name)) return;
    if (!platform::exists(name)) {
        core::caller_printf(n, "File not found, %s\n", name.c_str());
        return;
    }
    shell::show_file(n, in_here(name));
}

void copy(context& n) {
    core::prompt_and_read(n, "Copy: ");
    std::string name = reply_word(n);
    if (name.empty() || !shell::check_filename(n, name)) return;
    // Only a new name is accepted, so neither editor below starts on an existing file.
    if (platform::exists(name)) {
        core::caller_printf(n, "File exists - use another name.\n");
        return;
    }
    std::string path = in_here(name);
    if (!messages::external_editor_name(n).empty()) {
        messages::edit_file(n, path, true);
    } else {
        // The buffer still holds the area's descriptions, which would otherwise become the first
        // lines of the new file.
        n.msg.edit.edit_count = 0;
        if (messages::run_editor(n, 0)) messages::write_buffer_to_file(n, path);
    }
    // Needed even when the edit was abandoned: the buffer was emptied for it, and find_description
    // would search whatever is left there.
    reload(n);
}

void archive(context& n) {
    core::prompt_and_read(n, "Archive-Dir: ");
    std::string name = reply_word(n);
    if (name.empty() || !shell::check_filename(n, name)) return;
    // The lister gets a file, never an option: a name that begins with "-" goes as "./name".
    if (name[0] == '-') name = "./" + name;
    externs::run_extern(n, "_system", "arclist", name, "", true);
}

void send(context& n) {
    core::prompt_and_read(n, "Send: ");
    if (n.in.line_length == 0) return;
    if (ratio_exceeded(n)) return;
    // The whole line goes on, not just its first word as in the other helpers.
    download(n, n.in.line_buffer);
}

void receive(context& n) {
    core::prompt_and_read(n, "Receive: ");
    std::string name = reply_word(n);
    if (name.empty()) return;
    upload(n, name);
}

void delete_file(context& n) {
    core::prompt_and_read(n, "Delete: ");
    std::string name = reply_word(n);
    if (name.empty()) return;
    // The file's line in the description file is not touched here; purge_descriptions drops lines
    // that no listed file matched.
    if (platform::status s = platform::remove_file(name); !s)
        core::log_error(n, "delete", name, s.error().error);
}

void edit(context& n) {
    core::prompt_and_read(n, "Edit: ");
    std::string name = reply_word(n);
    if (name.empty()) return;
    if (messages::edit_file(n, in_here(name), true))
        core::log_event(n, "Edit %s/%s", display_form(here()).c_str(), name.c_str());
    // The edited file may be the description file itself, so the buffer is read again whether or
    // not the edit succeeded.
    reload(n);
}

}  // namespace

void files_command(context& n) {
    load_areas(n);
    const bool named = !n.in.line_words[1].empty();
    const std::string area = named ? n.in.line_words[1] : n.cfg.files;
    if (named && !shell::filename_characters_ok(n, area)) {
        core::caller_printf(n, "Illegal character in filename.\n");
        return;
    }
    // area_status only tests and leaves the directory alone. An empty area name or a user without
    // the files flag counts as -4, the same as a denied area.
    int status = area.empty() ? -4 : area_status(n, area);
    if (!users::test_flag(n.user(), users::flag::uf_files)) status = -4;
    if (n.cfg.files.empty() || status == -4) {
        shell::show_text(n, "nofiles");
        return;
    }
    if (status == -2) {
        core::caller_printf(n, "\nFile area \"%s\" does not exist.\n", area.c_str());
        return;
    }
    // Both -1 (refused) and -3 (password needed) stop here, before open_area is called.
    if (status < 0 || open_area(n, area) != 0) {
        shell::show_text(n, "unfiles");
        return;
    }
    // An area named on the command line without a banner opens with no text; the general "files"
    // text is for the default area.
    if (banner_exists(n))
        show_banner(n);
    else if (!named)
        shell::show_text(n, "files");

    for (;;) {
        core::caller_printf(n, "\n");
        core::check_time(n);
        shell::expand_template(n, n.cfg.fileprom, nullptr, 0);
        int key = 0;
        while (key == 0)
            key = core::get_key(n);
        // The count belongs to the call and is not reset here, so leaving and re-entering the
        // section does not restart it. The command that takes it to 255 still runs; the next one
        // calls end_call.
        if (++n.call.command_count > max_commands_per_call) core::end_call(n, "SiN");
        // toupper is defined only for character values, so key codes from 0x100 up pass unchanged.
        const int k = key < 0x100 ? std::toupper(key) : key;
        switch (k) {
            case 'Q':
                core::caller_printf(n, "Quit..");
                return;
            case '?':
            case 'H':
                core::caller_printf(n, "\n");
                shell::show_menu(n, "files");
                continue;
            case '*':
                shell::show_menu(n, "areas");
                continue;
            case 'I':
                shell::show_text(n, "filestat");
                continue;
            case ' ':
                core::caller_printf(n, "\n");
                show_zippy(n);
                continue;
            case ';':
                // The line is read and then ignored.
                core::prompt_and_read(n, ";");
                continue;
            case '.':
                core::caller_printf(n, "\n");
                // The parent directory is subject to the same access rules as any other. The path
                // printed next is where the caller really is, moved or not.
                open_area(n, "..");
                core::caller_printf(n, "%s\n", display_form(here()).c_str());
                continue;
            case 'L':
                log_area(n);
                continue;
            case 'D':
                directory_listing(n);
                continue;
            case 'F':
                find(n);
                continue;
            case 'M':
                master(n);
                continue;
            case 'N':
                new_files(n);
                continue;
            case 'V':
                view(n);
                continue;
            case 'C':
                copy(n);
                continue;
            case 'A':
                archive(n);
                continue;
            case 'P':
                choose_protocol(n);
                continue;
            case 'S':
                send(n);
                continue;
            case 'R':
                receive(n);
                continue;
            case key_ctrl_d:
                // For anyone else the key does nothing and gives no message.
                if (is_sysop(n)) delete_file(n);
                continue;
            case key_ctrl_e:
                if (is_sysop(n)) edit(n);
                continue;
            default:
                // This leaves only the switch, so just unknown keys reach the echo below; the
                // handled ones continue the loop.
                break;
        }
        if (key > ' ' && key < 0x100) core::caller_printf(n, "%c?", key);
        if (n.cfg.fileprom.find("%|") != std::string::npos) core::caller_printf(n, "\n");
    }
}

}  // namespace kestle::files
