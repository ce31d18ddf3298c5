// The line editor: entry with its slash commands, the "Edit>" menu and its line ranges, reading
// a file into the buffer and writing it out, the text upload, the external editor on a work
// file, the editing of a file in place, and the making of work files.
#include "messages/editor.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/line_split.h"
#include "config/text.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "extern/externs.h"
#include "messages/context.h"
#include "messages/terminal_filter.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::messages {
namespace {

constexpr std::size_t buffer_line_limit = typed_value_limit;  // a buffer line holds 84

enum class entry_end { save, abort, menu };

// The lines that stop entry or insertion, the slash and the dot forms alike.
enum class typed_command { text, save, quit, menu, help };

typed_command classify(std::string_view line) {
    if (line.empty() || (line[0] != '/' && line[0] != '.')) return typed_command::text;
    std::string_view rest = line.substr(1);
    if (rest.empty() || config::same_word(rest, "EX")) return typed_command::menu;
    if (config::same_word(rest, "S")) return typed_command::save;
    if (config::same_word(rest, "Q")) return typed_command::quit;
    if (rest == "?") return typed_command::help;
    return typed_command::text;
}

// Word wrap is on while a line of text is typed, and off again however the reading ends.
class wrapping {
  public:
    explicit wrapping(context& n) : n_(n) { n_.in.word_wrap = true; }
    ~wrapping() { n_.in.word_wrap = false; }
    wrapping(const wrapping&) = delete;
    wrapping& operator=(const wrapping&) = delete;

  private:
    context& n_;
};

void help_line(context& n) {
    core::caller_printf(n, "\nType / when done, /q to quit, /s to save.\n\n");
}

void aborted(context& n) {
    n.msg.edit.edit_count = 0;
    core::caller_printf(n, "Entry aborted.\n");
}

// The buffer is full. A word that word wrap took from the line just stored would begin the
// next line, which will not come: it goes back where it was typed, or it would be read as the
// menu's command (an S saving the text, say).
void buffer_full(context& n, int last_line) {
    auto& e = n.msg.edit;
    if (!n.in.wrap_carry.empty() && last_line >= 1 && last_line <= e.edit_count) {
        std::string& line = e.line(last_line);
        line = (line + n.in.wrap_carry).substr(0, buffer_line_limit);
    }
    n.in.wrap_carry.clear();
    core::caller_printf(n, "Too many lines.\n");
}

// Entering lines after the last one.
entry_end entry(context& n) {
    auto& e = n.msg.edit;
    while (e.edit_count < e.edit_max) {
        {
            wrapping on(n);
            core::prompt_and_read(n, "%3d> ", e.edit_count + 1);
        }
        switch (classify(n.in.line_buffer)) {
            case typed_command::save:
                return entry_end::save;
            case typed_command::quit:
                if (e.edit_count > 3) {
                    core::prompt_and_read(n, "Okay to quit, without saving? ");
                    if (!n.in.yes_answer) continue;
                }
                aborted(n);
                return entry_end::abort;
            case typed_command::menu:
                return entry_end::menu;
            case typed_command::help:
                help_line(n);
                continue;
            case typed_command::text:
                e.line(++e.edit_count) = n.in.line_buffer.substr(0, buffer_line_limit);
                break;
        }
    }
    buffer_full(n, e.edit_count);
    return entry_end::menu;
}

// Inserting lines before line `at`.
entry_end insert_before(context& n, int at) {
    auto& e = n.msg.edit;
    int i = at;
    while (e.edit_count < e.edit_max) {
        {
            wrapping on(n);
            core::prompt_and_read(n, "%3d: ", i);
        }
        switch (classify(n.in.line_buffer)) {
            case typed_command::help:
                help_line(n);
                continue;
            case typed_command::quit:
                aborted(n);
                return entry_end::abort;
            case typed_command::save:
                return entry_end::save;
            case typed_command::menu:
                return entry_end::menu;
            case typed_command::text:
                break;
        }
        for (int k = e.edit_count; k >= i; --k)
            e.line(k + 1) = std::move(e.line(k));
        e.line(i) = n.in.line_buffer.substr(0, buffer_line_limit);
        ++e.edit_count;
        ++i;
    }
    buffer_full(n, i - 1);
    return entry_end::menu;
}

// Line ranges: a number (negative ones count as their absolute value) and, when the next word
// is a number too, the end.
struct line_range {
    bool given = false;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

bool starts_number(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
}

line_range parse_range(std::string_view text) {
    line_range r;
    std::size_t i = 0;
    while (i < text.size() && config::is_word_separator(text[i]))
        ++i;
    text = text.substr(i);
    if (!starts_number(text)) return r;
    r.given = true;
    r.start = std::llabs(config::leading_number(text));
    r.end = r.start;
    i = 0;
    while (i < text.size() && !config::is_word_separator(text[i]))
        ++i;
    while (i < text.size() && config::is_word_separator(text[i]))
        ++i;
    std::string_view next = text.substr(i);
    if (starts_number(next)) r.end = std::llabs(config::leading_number(next));
    return r;
}

// The range after the command's letter, or the caller's answer to the question.
line_range range_for(context& n, std::string_view after_letter, const char* operation) {
    line_range r = parse_range(after_letter);
    if (r.given) return r;
    core::prompt_and_read(n, "%s (1-%d)? ", operation, n.msg.edit.edit_count);
    return parse_range(n.in.line_buffer);
}

// The range of a delete, edit or insert, checked; start 0 when there is nothing to do.
line_range checked_range(context& n, std::string_view after_letter, const char* operation) {
    const int count = n.msg.edit.edit_count;
    if (count == 0) {
        core::caller_printf(n, "Nothing to %s\n", operation);
        return {};
    }
    line_range r = range_for(n, after_letter, operation);
    if (r.start == 0) return {};
    if (r.start > count || r.end > count) {
        core::caller_printf(n, "Line out of range 1-%d\n", count);
        return {};
    }
    return r;
}

void delete_lines(context& n, std::string_view after_letter) {
    line_range r = checked_range(n, after_letter, "Delete");
    if (r.start == 0) return;
    if (r.end < r.start) r.end = r.start;
    auto& e = n.msg.edit;
    const int first = static_cast<int>(r.start);
    const int gone = static_cast<int>(r.end - r.start + 1);
    for (int k = first; k + gone <= e.edit_count; ++k)
        e.line(k) = std::move(e.line(k + gone));
    e.edit_count -= gone;
}

void edit_line(context& n, std::string_view after_letter) {
    line_range r = checked_range(n, after_letter, "Edit");
    if (r.start == 0) return;
    const int number = static_cast<int>(r.start);
    std::string& line = n.msg.edit.line(number);
    std::string old = filter_terminal_line(line);
    core::prompt_and_read(n, "\n%3d: %s\n%3d: ", number, old.c_str(), number);
    if (!n.in.line_buffer.empty()) line = n.in.line_buffer.substr(0, buffer_line_limit);
}

// L and P: the lines with or without their numbers, backwards when the start is above the
// end. What callers typed or quoted goes through the terminal filter, as message text does.
void list_lines(context& n, std::string_view after_letter, bool numbered) {
    auto& e = n.msg.edit;
    if (e.edit_count == 0) return;
    line_range r = parse_range(after_letter);
    if (!r.given) r = {true, 1, e.edit_count};
    if (r.start == 0) return;
    const std::int64_t count = e.edit_count;
    std::int64_t start = r.start > count ? count : r.start;
    std::int64_t end = r.end > count ? count : (r.end < 1 ? 1 : r.end);
    const int step = start <= end ? 1 : -1;
    for (auto i = static_cast<int>(start);; i += step) {
        std::string shown = filter_terminal_line(e.line(i));
        n.out.output_break_mode = 1;
        int key = numbered ? core::caller_printf(n, "\n%3d: %s", i, shown.c_str())
                           : core::caller_printf(n, "\n%s", shown.c_str());
        if (key || i == static_cast<int>(end)) break;
    }
    n.out.output_break_mode = 0;
    core::caller_printf(n, "\n");
}

// A work file shown to the caller, paged, through the terminal filter: it may hold quoted
// text of strangers' messages, as the buffer does.
void show_work_file(context& n, const std::string& path) {
    if (!platform::is_regular_file(path)) return;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        core::log_failure(n, "readfile", f.error());
        return;
    }
    platform::line_reader lines(*f);
    std::string piece;
    int shown = 0;
    while (lines.next_piece(piece, stored_line_limit)) {
        std::size_t cut = piece.find_first_of("\r\n");
        if (cut != std::string::npos) piece.resize(cut);
        std::string text = filter_terminal_line(piece);
        n.out.output_break_mode = 1;
        if (core::caller_printf(n, "%s\n", text.c_str())) break;
        shown += static_cast<int>(text.size() / 80) + 1;
        if (n.out.lines_per_page > 0 && shown >= n.out.lines_per_page) {
            shown = 0;
            if (!core::more_prompt(n)) break;
        }
    }
    n.out.output_break_mode = 0;
    if (lines.failed()) core::log_failure(n, "readfile", lines.error());
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a file into lines of at most 84 characters (a longer file line continues in the next
// one), fewer than edit_max - 1 of them, which keeps a line of the buffer free; complete tells
// whether the whole file went in. The result is read_file_into_buffer's.
int load_file(context& n, const std::string& path, bool may_create, std::vector<std::string>& out,
              bool& complete, std::vector<bool>* continues = nullptr) {
    out.clear();
    if (continues) continues->clear();
    bool line_begins = true;
    complete = true;
    if (refuse_device(n, path)) return 0;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        // Only a file that is not there is offered: one that is there but cannot be read now
        // would be replaced by the new text when it is saved.
        if (!may_create || (!path.empty() && f.error().error != ENOENT)) {
            core::log_error(n, "readfile", path, f.error().error);
            return 0;
        }
        if (path.empty()) return 0;
        core::prompt_and_read(n, "\nCreate %s? ", base_name(path).c_str());
        return n.in.yes_answer;
    }
    const int room = n.msg.edit.edit_max - 1;
    platform::line_reader lines(*f);
    std::string piece;
    while (static_cast<int>(out.size()) < room && lines.next_piece(piece, buffer_line_limit)) {
        bool line_ends = piece.back() == '\n';
        if (!line_ends) {
            // A line of exactly 84 characters: the line end that follows is its own, not an
            // empty line of its own.
            std::int64_t at = lines.position();
            std::string end;
            line_ends = true;
            if (lines.next_piece(end, 2) && end != "\n" && end != "\r\n") {
                lines.seek(at);
                line_ends = false;
            }
        }
        std::size_t cut = piece.find_first_of("\r\n");
        if (cut != std::string::npos) piece.resize(cut);
        if (continues) continues->push_back(!line_begins);
        out.push_back(std::move(piece));
        line_begins = line_ends;
    }
    std::string probe;
    if (!lines.failed() && lines.next_piece(probe, 1)) complete = false;
    if (lines.failed()) {
        core::log_failure(n, "readfile", lines.error());
        out.clear();
        return 0;
    }
    return 1;
}

void fill_buffer(context& n, std::vector<std::string>& lines) {
    auto& e = n.msg.edit;
    e.edit_count = 0;
    for (std::string& line : lines)
        e.line(++e.edit_count) = std::move(line);
}

std::string buffer_text(const context& n) {
    const auto& e = n.msg.edit;
    std::string text;
    for (int i = 1; i <= e.edit_count; ++i) {
        text += e.line(i);
        text += '\n';
    }
    return text;
}

// Y: a file of the caller's in place of the buffer. A name that cannot be read leaves the
// buffer as it was: a mistyped name does not cost the caller his text.
void read_in(context& n, std::string_view name) {
    std::string path = shell::resolve_user_file(n, name);
    if (path.empty()) return;
    std::vector<std::string> lines;
    bool complete = true;
    if (!load_file(n, path, false, lines, complete)) return;
    fill_buffer(n, lines);
    if (n.msg.edit.edit_count > 0)
        core::caller_printf(n, "[..%d lines read..]\n", n.msg.edit.edit_count);
}

// The old name of a work file goes; a link is removed, not followed. False (reported) when
// something that cannot be removed is there.
bool remove_old(context& n, const std::string& path) {
    platform::status s = platform::remove_file(path);
    if (s || s.error().error == ENOENT) return true;
    core::log_failure(n, "writefile", s.error());
    return false;
}

void unsuccessful(context& n) {
    core::caller_printf(n, "\n< unsuccessful >\n");
}

// Reads the uploaded file: its lines (pieces of at most 511 characters) are counted and every
// control character that is not a tab or a form feed is reported. -1 when it cannot be read.
int check_upload(context& n, const std::string& path, bool& illegal) {
    illegal = false;
    if (refuse_device(n, path) || !platform::is_regular_file(path)) return -1;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return -1;
    platform::line_reader lines(*f);
    std::string piece;
    int count = 0;
    while (lines.next_piece(piece, stored_line_limit)) {
        ++count;
        std::size_t cut = piece.find_first_of("\r\n");
        if (cut != std::string::npos) piece.resize(cut);
        for (unsigned char c : piece) {
            if (c >= 32 && c != 127) continue;
            if (c != '\t' && c != '\f') {
                // The character itself is shown only when it cannot steer the terminal.
                std::string shown = filter_terminal_line(std::string(1, static_cast<char>(c)));
                core::caller_printf(n, "Illegal character %s (Hex %02X) at line %d\n",
                                    shown.c_str(), c, count);
                illegal = true;
            }
            break;
        }
    }
    if (lines.failed()) return -1;
    return count;
}

// U: 1 when the uploaded text was saved as the body. The buffer keeps its text until the upload
// is taken (loaded with E or saved): a failed transfer or a Quit leaves it as it was.
int upload(context& n) {
    auto& ed = n.msg.editor;
    for (;;) {
        core::prompt_and_read(n, "Upload text via %c protocol? ", n.call.protocol_letter);
        if (!n.in.yes_answer) return 0;
        core::caller_printf(n, "\n");
        std::string path = shell::home_path(n, "_upload");
        if (path.empty() || !remove_old(n, path)) {
            unsuccessful(n);
            return 0;
        }
        bool illegal = false;
        int count = -1;
        if (ed.receive_upload && ed.receive_upload(n, path)) count = check_upload(n, path, illegal);
        if (count < 0) {
            unsuccessful(n);
            return 0;
        }
        core::caller_printf(n, "\n[..%d line(s) received..]\n", count);
        if (count == 0) {
            unsuccessful(n);
            return 0;
        }
        bool retry = false;
        while (!retry) {
            if (!n.cfg.alter.empty())
                core::prompt_and_read(n, "\nList, Edit, Save, Headers, Retry, or Quit ? ");
            else
                core::prompt_and_read(n, "\nList, Edit, Save, Retry, or Quit ? ");
            switch (n.in.first_letter) {
                case 'L':
                    show_work_file(n, path);
                    break;
                case 'H':
                    edit_headers(n);
                    break;
                case 'E': {
                    std::vector<std::string> lines;
                    bool complete = true;
                    // Lines of the upload can be longer than those of the buffer: what the
                    // buffer cannot hold whole is not loaded.
                    if (count > n.msg.edit.edit_max) {
                        core::caller_printf(n, "File too large to be edited.\n");
                        break;
                    }
                    if (!load_file(n, path, false, lines, complete)) break;
                    if (!complete) {
                        core::caller_printf(n, "File too large to be edited.\n");
                        break;
                    }
                    fill_buffer(n, lines);
                    ed.body_in_file = false;
                    return 0;
                }
                case 'S':
                    if (illegal) {
                        core::caller_printf(n, "Can't.. Illegal character, remember?\n");
                        break;
                    }
                    n.msg.edit.edit_count = 0;
                    ed.edit_work_file = path;
                    ed.body_in_file = true;
                    return 1;
                case 'R':
                    retry = true;
                    break;
                case 'Q':
                    (void)platform::remove_file(path);
                    return 0;
                default:
                    break;
            }
        }
    }
}

// Q at the menu: true when the caller quits.
bool quit_menu(context& n) {
    if (n.msg.edit.edit_count <= 2) return true;
    core::prompt_and_read(n, "Okay to quit? ");
    return n.in.yes_answer || n.in.first_letter == 'Q';
}

// The "Edit>" menu; the result of run_editor.
int edit_menu(context& n) {
    auto& e = n.msg.edit;
    for (;;) {
        n.in.word_wrap = false;
        core::prompt_and_read(n, "\nEdit> ");
        // The command's own line: every question below reads over the input fields.
        const std::string command = n.in.line_buffer;
        const std::string rest = n.in.rest_of_line;
        const std::string_view after_letter =
            std::string_view(command).substr(command.empty() ? 0 : 1);
        switch (n.in.first_letter) {
            case 0:
            case ';':
                break;
            case 'A':
                if (entry(n) != entry_end::menu) return e.edit_count;
                break;
            case 'C':
                core::prompt_and_read(n, "Ok to clear? ");
                if (n.in.yes_answer) e.edit_count = 0;
                break;
            case 'D':
                delete_lines(n, after_letter);
                break;
            case 'E':
                edit_line(n, after_letter);
                break;
            case 'I': {
                // An empty buffer has nothing to insert before: its lines are entered.
                entry_end end = entry_end::menu;
                if (e.edit_count == 0) {
                    end = entry(n);
                } else if (line_range r = checked_range(n, after_letter, "Insert"); r.start != 0) {
                    end = insert_before(n, static_cast<int>(r.start));
                }
                if (end != entry_end::menu) return e.edit_count;
                break;
            }
            case 'L':
                list_lines(n, after_letter, true);
                break;
            case 'P':
                list_lines(n, after_letter, false);
                break;
            case 'Q':
                if (quit_menu(n)) return 0;
                break;
            case 'S':
                if (e.edit_count == 0) {
                    core::caller_printf(n, "Blank message.\n");
                    break;
                }
                n.msg.posting.anonymous = !rest.empty() && (rest[0] == 'A' || rest[0] == 'a');
                return 1;
            case 'U':
                if (upload(n)) return 1;
                break;
            case 'Y':
                read_in(n, rest);
                break;
            case 'R':
            case '+': {
                const users::user_record* u = n.user();
                core::caller_printf(n, "\nLevel %s: %s\n", u ? u->fake_level.c_str() : "",
                                    u ? u->comment.c_str() : "");
                break;
            }
            case 'H':
            case '!':
                if (command.size() >= 3 && config::same_word(command.substr(0, 3), "HEL"))
                    shell::show_menu(n, "edit");
                else
                    edit_headers(n);
                break;
            case '?':
                shell::show_menu(n, "edit");
                break;
            default:
                core::caller_printf(n, "Type ? for menu\n");
                break;
        }
    }
}

int line_editor(context& n, int flags) {
    auto& e = n.msg.edit;
    if (flags & 16) {
        core::caller_printf(n, "\nEnter message, single / when done.\n");
        core::caller_printf(n, "/s to save or /q to quit without saving.\n\n");
    }
    if (flags & 2) {
        core::caller_printf(n, "\n[...%d Lines...]\n", e.edit_count);
        return edit_menu(n);
    }
    e.edit_count = 0;
    if (entry(n) != entry_end::menu) return e.edit_count;
    return edit_menu(n);
}

// The external editor on "_edit", then its List/Edit/Save menu.
int external_editor(context& n, int flags, const std::string& name) {
    auto& e = n.msg.edit;
    auto& ed = n.msg.editor;
    std::string path;
    if (flags & 2) {
        path = create_work_file(n, "_edit", buffer_text(n));
    } else {
        path = shell::home_path(n, "_edit");
        if (!path.empty() && !remove_old(n, path)) path.clear();
    }
    if (path.empty()) {
        aborted(n);
        return 0;
    }
    // The editor may be started in a directory of its own.
    const std::string argument = platform::absolute_path(path);
    for (;;) {
        (void)externs::run_extern(n, "_editors", name, argument, "", true);
        if (!platform::exists(path)) {
            // A run after E may have taken away the file the first one left.
            ed.body_in_file = false;
            aborted(n);
            return 0;
        }
        ed.edit_work_file = path;
        ed.body_in_file = true;
        bool again = false;
        while (!again) {
            if (!n.cfg.alter.empty())
                core::caller_printf(n, "\nList, Edit, Save, Headers, or Quit ? ");
            else
                core::caller_printf(n, "\nList, Edit, Save, or Quit ? ");
            int key = core::get_key(n);
            key = std::toupper(static_cast<unsigned char>(key));
            core::caller_printf(n, "%c\n", key);
            switch (key) {
                case 'E':
                    again = true;
                    break;
                case 'H':
                    edit_headers(n);
                    break;
                case 'L':
                    show_work_file(n, path);
                    break;
                case 'S':
                    e.edit_count = 0;
                    return 1;
                case 'Q':
                    e.edit_count = 0;
                    ed.body_in_file = false;
                    return 0;
                default:
                    break;
            }
        }
    }
}

}  // namespace

bool upload_not_available(context& n, const std::string&) {
    core::caller_printf(n, "Uploads are not available yet.\n");
    return false;
}

std::string external_editor_name(const context& n) {
    const users::user_record* u = n.user();
    if (!u) return {};
    const std::string& name = n.call.local_call ? u->console_editor : u->editor;
    if (name.empty() || config::same_word(name, "none") || config::same_word(name, "line"))
        return {};
    return name;
}

int run_editor(context& n, int flags) {
    n.msg.editor.body_in_file = false;
    // Only the menu's S followed by a word beginning with A marks a text anonymous; every other
    // save clears the mark, and what was not saved leaves it as it was.
    bool& anonymous = n.msg.posting.anonymous;
    const bool before = anonymous;
    anonymous = false;
    std::string name = external_editor_name(n);
    const int saved = name.empty() ? line_editor(n, flags) : external_editor(n, flags, name);
    if (!saved) anonymous = before;
    return saved;
}

int edit_file(context& n, const std::string& path, bool may_create) {
    std::string name = external_editor_name(n);
    if (!name.empty()) {
        // An editor that could not be started (no such entry, or not the caller's to use) has
        // saved nothing, though the file is there as it was.
        int status =
            externs::run_extern(n, "_editors", name, platform::absolute_path(path), "", true);
        return status >= 0 && platform::exists(path) ? 1 : 0;
    }
    std::vector<std::string> lines;
    bool complete = true;
    n.msg.edit.edit_count = 0;
    if (!load_file(n, path, may_create, lines, complete)) return 0;
    if (!complete) {
        // Saving what the buffer holds would cut the rest of the file off.
        core::caller_printf(n, "File too large to be edited.\n");
        return 0;
    }
    fill_buffer(n, lines);
    if (!run_editor(n, 2)) return 0;
    // The new text is written aside and renamed over the old: a full disk keeps the old file.
    if (append_text(n, path, editor_body(n), "w") != 0) return 0;
    return 1;
}

int read_file_into_buffer(context& n, const std::string& path, bool may_create) {
    std::vector<std::string> lines;
    bool complete = true;
    n.msg.edit.edit_count = 0;
    int result = load_file(n, path, may_create, lines, complete);
    fill_buffer(n, lines);
    return result;
}

int read_file_lines(context& n, const std::string& path, std::vector<std::string>& lines,
                    std::vector<bool>& continues) {
    bool complete = true;
    return load_file(n, path, false, lines, complete, &continues);
}

int write_buffer_to_file(context& n, const std::string& path) {
    return create_private_file(n, path, buffer_text(n));
}

text_ref editor_body(const context& n) {
    if (n.msg.editor.body_in_file) return text_ref{1, n.msg.editor.edit_work_file, 0, 0};
    return text_ref{0, "", 0, 0};
}

int create_private_file(context& n, const std::string& path, std::string_view text) {
    if (refuse_device(n, path)) return 0;
    if (!remove_old(n, path)) return 0;
    platform::result<platform::file> f =
        platform::file::open(path, platform::open_mode::create_new, platform::private_files);
    if (!f) {
        core::log_failure(n, "writefile", f.error());
        return 0;
    }
    platform::status s = f->write_at(0, text);
    if (s) s = f->close();
    if (!s) {
        core::log_failure(n, "writefile", s.error());
        (void)platform::remove_file(path);
        return 0;
    }
    return 1;
}

std::string create_work_file(context& n, std::string_view name, std::string_view text) {
    std::string path = shell::home_path(n, name);
    if (path.empty() || !create_private_file(n, path, text)) return {};
    return path;
}

}  // namespace kestle::messages
