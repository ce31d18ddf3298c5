// STAND-IN for the line editor, which its own work replaces whole: numbered entry with its save,
// quit and menu lines, and a menu that only saves (also as "S anon") or quits. Enough for
// posting to run on; nothing else of the editor is here.
#include "messages/editor.h"

#include <cctype>
#include <string>

#include "config/text.h"
#include "core/input.h"
#include "core/output.h"
#include "messages/context.h"

namespace kestle::messages {
namespace {

enum class entry_end { save, abort, menu };

bool is_word(const std::string& line, std::string_view word) {
    return config::same_word(line, word);
}

entry_end enter_lines(context& n) {
    auto& e = n.msg.edit;
    while (e.edit_count < e.edit_max) {
        core::prompt_and_read(n, "%3d> ", e.edit_count + 1);
        const std::string line = n.in.line_buffer;
        if (is_word(line, "/s") || is_word(line, ".s")) {
            n.msg.posting.anonymous = false;
            return entry_end::save;
        }
        if (is_word(line, "/q") || is_word(line, ".q")) {
            e.edit_count = 0;
            core::caller_printf(n, "Entry aborted.\n");
            return entry_end::abort;
        }
        if (is_word(line, "/") || is_word(line, ".") || is_word(line, "/ex") ||
            is_word(line, ".ex"))
            return entry_end::menu;
        e.line(++e.edit_count) = line.substr(0, typed_value_limit);
    }
    return entry_end::menu;
}

int menu(context& n) {
    auto& e = n.msg.edit;
    for (;;) {
        core::prompt_and_read(n, "\nEdit> ");
        const char letter = n.in.first_letter;
        if (letter == 0 || letter == ';') continue;
        if (letter == 'S') {
            if (e.edit_count == 0) {
                core::caller_printf(n, "Blank message.\n");
                continue;
            }
            // "S anon" saves for an anonymous post; any other save clears the mark.
            const std::string& rest = n.in.rest_of_line;
            n.msg.posting.anonymous =
                !rest.empty() && std::toupper(static_cast<unsigned char>(rest[0])) == 'A';
            return 1;
        }
        if (letter == 'Q') return 0;
        core::caller_printf(n, "Type ? for menu\n");
    }
}

}  // namespace

int run_editor(context& n, int flags) {
    auto& e = n.msg.edit;
    n.msg.editor.body_in_file = false;
    if (flags & 16) {
        core::caller_printf(n, "\nEnter message, single / when done.\n");
        core::caller_printf(n, "/s to save or /q to quit without saving.\n\n");
    }
    if (flags & 2) {
        core::caller_printf(n, "\n[...%d Lines...]\n", e.edit_count);
        return menu(n);
    }
    e.edit_count = 0;
    switch (enter_lines(n)) {
        case entry_end::save:
        case entry_end::abort:
            return e.edit_count;
        case entry_end::menu:
            break;
    }
    return menu(n);
}

int edit_file(context&, const std::string&, bool) {
    return 0;
}

int read_file_into_buffer(context&, const std::string&, bool) {
    return 0;
}

int write_buffer_to_file(context&, const std::string&) {
    return 0;
}

text_ref editor_body(const context& n) {
    if (n.msg.editor.body_in_file) return {1, n.msg.editor.edit_work_file, 0, 0};
    return {0, {}, 0, 0};
}

}  // namespace kestle::messages
