// Join lists: loading and saving the caller's read positions, the listing of joined forums, and
// the join command with its dialogue.
#include "messages/join.h"

#include <cerrno>
#include <string>

#include "config/line_split.h"
#include "config/text.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/news_source.h"
#include "shell/commands.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::messages {
namespace {

constexpr std::size_t join_line_limit = 511;

// The home directory is named by the first eight letters of the login name. A name that could
// step out of the user directory (or is no name at all) has none.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the caller has a join list: none only when the name is not there at all. A name the
// system cannot look at, or that is no plain file (a pipe would hang the call), is a list that
// is there and cannot be read.
enum class list_presence { missing, present, unreadable };

// Reports a list that is there and cannot be read, and keeps it from being written over.
void unreadable_list(context& n, const platform::failure& why) {
    n.msg.reader.join_list_unreadable = true;
    core::log_failure(n, "join", why);
}

list_presence join_list_presence(context& n, const std::string& path) {
    platform::result<platform::file_status> st = platform::status_of(path);
    if (!st) {
        if (st.error().error == ENOENT) {
            n.msg.reader.join_list_unreadable = false;
            return list_presence::missing;
        }
        unreadable_list(n, st.error());
        return list_presence::unreadable;
    }
    if (st->kind != platform::file_kind::regular) {
        int error = st->kind == platform::file_kind::directory ? EISDIR : EINVAL;
        unreadable_list(n, platform::failure{"open", path, error});
        return list_presence::unreadable;
    }
    return list_presence::present;
}

// Joins a forum the caller has not joined, or asks and unjoins one that he has.
void toggle_forum(context& n, std::string name) {
    if (name.empty()) {
        core::prompt_and_read(n, "\nNewsgroup or board name : ");
        name = n.in.line_words[0];
        if (name.empty()) return;
    }
    forum_place at = find_forum(n.msg.forums, name);
    if (at.set < 0) {
        core::caller_printf(n, "\n%s ?\nType FORUMS for list.\n", name.c_str());
        return;
    }
    // The forum becomes the current one, as any selection by name makes it; joining needs no
    // article of it, so a source that does not open changes nothing here.
    (void)enter_forum(n, at);
    config::forum_entry& f = *n.msg.forums.current();
    if (f.last_read < 0) {
        f.last_read = 0;
        core::caller_printf(n, "\nJOINED to %s\n", f.name.c_str());
        return;
    }
    core::prompt_and_read(n, "\nCurrently joined. UNJOIN %s ? ", f.name.c_str());
    if (n.in.yes_answer) f.last_read = -1;
}

void join_dialogue(context& n) {
    shell::show_menu(n, "join");
    for (;;) {
        core::prompt_and_read(n, "\nJoin command ADD DELETE FORUMS LIST QUIT? ");
        switch (n.in.first_letter) {
            case 0:
            case 'Q':
                return;
            case 'A':
            case 'D':
                toggle_forum(n, n.in.line_words[1]);
                break;
            case 'F':
                shell::dispatch_line(n, "help forums");
                break;
            case '?':
            case 'H':
                shell::dispatch_line(n, "help join");
                break;
            case 'L':
                list_joined(n);
                break;
            default:
                break;
        }
    }
}

// A caller's first list: the forums that have the new switch, each from where its articles
// begin now.
void join_from_new_switches(context& n) {
    forum_place back = current_place(n.msg.forums);
    auto& s = n.msg.forums;
    for (std::size_t si = 0; si < s.sets.size(); ++si) {
        for (std::size_t fi = 0; fi < s.sets[si].forums.size(); ++fi) {
            config::forum_entry& f = s.sets[si].forums[fi];
            if (!(f.flags & config::forum_new)) {
                f.last_read = -1;
                continue;
            }
            if (!enter_forum(n, {static_cast<int>(si), static_cast<int>(fi)})) {
                core::caller_printf(n, "%s: Can't access this newsgroup", f.name.c_str());
                continue;
            }
            f.last_read = start_position(f);
        }
    }
    return_to(n, back);
}

}  // namespace

std::string home_file(context& n, std::string_view name) {
    return shell::home_path(n, name);
}

std::string join_list_path(const context& n) {
    std::string home = shell::home_directory(n);
    return home.empty() ? std::string() : home + "/join";
}

int load_join_list(context& n) {
    auto& reader = n.msg.reader;
    std::string path = join_list_path(n);
    if (path.empty()) {
        reader.join_list_unreadable = false;
        return 0;
    }
    list_presence presence = join_list_presence(n, path);
    if (presence == list_presence::missing) return 0;
    for_each_forum(n.msg.forums, [](config::forum_entry& f) { f.last_read = -1; });
    if (presence == list_presence::unreadable) return 1;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        unreadable_list(n, f.error());
        return 1;
    }
    platform::line_reader lines(*f);
    std::string line;
    while (lines.next_line(line, join_line_limit)) {
        if (line.empty() || line[0] == '!' || line[0] == '#') continue;
        std::size_t end = line.find_first_of(" \t");
        if (end == std::string::npos) continue;
        std::string_view name = std::string_view(line).substr(0, end);
        std::size_t rest = end;
        while (rest < line.size() && is_blank(line[rest]))
            ++rest;
        if (rest >= line.size()) continue;
        // The list names forums by their own names; an alias is how callers type one.
        std::int32_t value =
            static_cast<std::int32_t>(config::leading_number(std::string_view(line).substr(rest)));
        bool found = false;
        for_each_forum(n.msg.forums, [&](config::forum_entry& e) {
            if (found || !config::same_word(e.name, name)) return;
            e.last_read = value;
            found = true;
        });
    }
    if (lines.failed()) {
        // A list read in part is no list: the caller is joined to nothing, as when it could
        // not be opened at all.
        for_each_forum(n.msg.forums, [](config::forum_entry& e) { e.last_read = -1; });
        unreadable_list(n, lines.error());
        return 1;
    }
    reader.join_list_unreadable = false;
    return 1;
}

void save_join_list(context& n) {
    // The caller heard why when the list was loaded; his list stays as it is.
    if (n.msg.reader.join_list_unreadable) return;
    std::string path = home_file(n, "join");
    if (path.empty()) return;
    std::string text;
    for_each_forum(n.msg.forums, [&](const config::forum_entry& f) {
        if (f.last_read < 0) return;
        text += core::format_text(1024, "%s %ld\n", f.name.c_str(), static_cast<long>(f.last_read));
    });
    // Written aside and renamed over the old list, so that a crash or a full disk leaves the
    // old list or the new one, never a part of either. The caller hears of a failure: his read
    // positions of this call are then lost.
    if (platform::status s = platform::replace_file(path, text); !s)
        core::log_failure(n, "join", s.error());
}

void list_joined(context& n) {
    forum_place back = current_place(n.msg.forums);
    auto& s = n.msg.forums;
    core::caller_printf(n, "\nCurrently JOINED to newsgroups:\n\n");
    bool stopped = false;
    for (std::size_t si = 0; si < s.sets.size() && !stopped; ++si) {
        for (std::size_t fi = 0; fi < s.sets[si].forums.size() && !stopped; ++fi) {
            config::forum_entry& f = s.sets[si].forums[fi];
            if (f.last_read < 0) continue;
            if (!enter_forum(n, {static_cast<int>(si), static_cast<int>(fi)})) {
                core::caller_printf(n, "Can't access -- %s\n", f.name.c_str());
                continue;
            }
            std::int32_t start = start_position(f);
            std::string count = core::format_text(
                32, "(%ld new)", static_cast<long>(static_cast<std::int64_t>(f.high) - start));
            n.out.output_break_mode = 1;
            if (core::caller_printf(n, "%12s    %s\n", count.c_str(), f.name.c_str()))
                stopped = true;
        }
    }
    n.out.output_break_mode = 0;
    return_to(n, back);
}

void join_command(context& n) {
    if (!n.user()) return;
    // The command's own words, before any answer takes their place.
    const int args = n.in.arg_count;
    const std::string argument = args >= 1 ? n.in.line_words[1] : std::string();
    std::string path = join_list_path(n);
    if (path.empty()) return;
    list_presence presence = join_list_presence(n, path);
    // A list that is there but cannot be read is not edited: the caller has heard why, and
    // neither a first list nor an empty one may take its place.
    if (presence == list_presence::unreadable) return;
    if (presence == list_presence::missing) {
        shell::show_menu(n, "prejoin");
        core::prompt_and_read(n, "Configure your NEW scan? ");
        if (!n.in.yes_answer) return;
        join_from_new_switches(n);
        list_joined(n);
        join_dialogue(n);
        save_join_list(n);
        return;
    }
    (void)load_join_list(n);
    if (n.msg.reader.join_list_unreadable) return;
    if (config::same_word(argument, "LIST")) return list_joined(n);
    if (config::same_word(argument, "HELP")) return shell::dispatch_line(n, "help join");
    if (!argument.empty())
        toggle_forum(n, argument);
    else
        join_dialogue(n);
    save_join_list(n);
}

}  // namespace kestle::messages
