// The news reader's commands: read and browse go through the current forum and on, new, rn and
// scan through the joined forums; each forum is read in the line style (a prompt and a typed
// line) or the hot-key style (fixed prompts answered by one key).
#include "messages/reader.h"

#include <cctype>
#include <string>

#include "core/input.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "messages/context.h"
#include "messages/join.h"
#include "messages/news_source.h"
#include "messages/reader_commands.h"
#include "shell/cookies.h"
#include "shell/templates.h"
#include "shell/text_display.h"

namespace kestle::messages {
namespace {

enum class forum_result { go_on, stop };

bool is_digit_key(int key) {
    return key >= '0' && key <= '9';
}

// A key from the caller, upper-cased; the zeros some terminals send are passed over.
int command_key(context& n) {
    for (;;) {
        int key = std::toupper(core::get_key(n));
        if (key != 0) return key;
    }
}

std::string one_letter(int key) {
    return std::string(1, static_cast<char>(key));
}

// Entering a forum: the reading starts at its start position with a clean header set and no
// search; the new articles are those behind it.
std::int32_t begin_forum(context& n) {
    auto& s = n.msg.forums;
    config::forum_entry& f = *s.current();
    std::int32_t start = start_position(f);
    clear_headers(n);
    n.msg.hdr.previous = {};
    n.msg.hdr.current_article_path.clear();
    n.msg.hdr.display_mode = 0;
    n.msg.reader.search_position = 0;
    s.current_article = start;
    return f.high - start;
}

bool at_last_article(const context& n) {
    const config::forum_entry* f = n.msg.forums.current();
    return !f || n.msg.forums.current_article >= f->high;
}

// The next forum in the caller's reading order that he may and wants to read and that has
// articles; false (and no forum current) when the table is done.
bool move_to_next_forum(context& n) {
    auto& s = n.msg.forums;
    const bool hotkey = n.msg.reader.flags & reader_hotkey;
    std::size_t si = s.current_set < 0 ? 0 : static_cast<std::size_t>(s.current_set);
    long fi = s.current() ? s.current_forum : -1;
    for (;;) {
        ++fi;
        while (si < s.sets.size() && static_cast<std::size_t>(fi) >= s.sets[si].forums.size()) {
            ++si;
            fi = 0;
        }
        if (si >= s.sets.size()) {
            s.current_set = s.current_forum = -1;
            return false;
        }
        forum_place at{static_cast<int>(si), static_cast<int>(fi)};
        s.current_set = at.set;
        s.current_forum = at.forum;
        config::forum_entry& f = *s.current();
        bool wanted = n.msg.reader.joined ? f.last_read >= 0 : (f.flags & config::forum_new) != 0;
        if (!wanted || !forum_access(n, "")) continue;
        if (!enter_forum(n, at)) continue;
        if (f.high == 0) {
            if (hotkey)
                core::caller_printf(n, "-- No messages on %s, skipping..\n", f.name.c_str());
            else
                core::caller_printf(n, "(no messages) Skipping %s..\n", f.name.c_str());
            continue;
        }
        return true;
    }
}

forum_result read_forum_lines(context& n) {
    auto& s = n.msg.forums;
    if (!s.current()) return forum_result::go_on;
    const bool newscan = n.msg.reader.flags & reader_newscan;
    std::int32_t fresh = begin_forum(n);
    const config::forum_entry& f = *s.current();
    core::send_char(n, '\n');
    shell::expand_template(n, n.cfg.boardname, nullptr, 0);
    core::send_char(n, '\n');
    if (fresh > 0) {
        core::caller_printf(n, "\n(%ld new %s / begin reading at %ld)\n", static_cast<long>(fresh),
                            fresh == 1 ? "message" : "messages",
                            static_cast<long>(s.current_article) + 1);
    } else if (newscan && (f.flags & config::forum_fast)) {
        core::caller_printf(n, "(no new messages) Skipping %s..\n", f.name.c_str());
        return forum_result::go_on;
    } else {
        core::caller_printf(n, "\n(No new messages / highest is %ld)\n", static_cast<long>(f.high));
    }
    for (;;) {
        core::send_char(n, '\n');
        core::check_time(n);
        bool last = at_last_article(n);
        const std::string& prompt = newscan ? (last ? n.cfg.newscan_end : n.cfg.newscan)
                                            : (last ? n.cfg.scan_end : n.cfg.scan);
        shell::expand_template(n, prompt, nullptr, 0);
        core::prompt_and_read(n, nullptr);
        std::string line = n.in.line_buffer;
        char first = n.in.first_letter;
        if (first == 'N' || first == '+') return forum_result::go_on;
        if (line.empty() && newscan && last) return forum_result::go_on;
        // A yes to "Post here?" posts.
        if (first == 'Y') line[0] = 'P';
        int r = run_reader_command(n, line);
        for (;;) {
            if (r == result_stop_all) return forum_result::stop;
            if (r == result_next_forum) return forum_result::go_on;
            if (r == result_end_of_articles) {
                core::caller_printf(n, "- End messages -\n");
                if (newscan) return forum_result::go_on;
                break;
            }
            if (r == result_continue) break;
            if (is_digit_key(r)) {
                // The digit the pager was answered with starts the next line.
                n.in.wrap_carry = one_letter(r);
                break;
            }
            r = run_reader_command(n, one_letter(r));
        }
    }
}

// The prompt after an article in the hot-key style, entered with the result of a command that
// ran already, or none.
forum_result article_prompt(context& n, bool have_result, int r) {
    auto& reader = n.msg.reader;
    for (;;) {
        if (!have_result) {
            core::check_time(n);
            shell::expand_template(n,
                                   at_last_article(n) ? "^(DONE) End of article %=, What next?^ "
                                                      : "^End of article %= (of %]) What next?^ ",
                                   nullptr, 0);
            int key = reader.pending_key;
            reader.pending_key = 0;
            if (!key) key = command_key(n);
            if (is_digit_key(key)) {
                n.in.wrap_carry = one_letter(key);
                core::prompt_and_read(n, nullptr);
                r = run_reader_command(n, n.in.line_buffer);
            } else {
                core::send_char(n, '\n');
                std::string line;
                if (key == ' ' || key == '\r' || key == '\n') {
                    line = "N";
                } else if (key == ':') {
                    core::prompt_and_read(n, ": ");
                    line = n.in.line_buffer;
                } else if (key == '?' || key == 'H') {
                    shell::show_menu(n, "browse");
                    continue;
                } else {
                    line = one_letter(key);
                }
                r = run_reader_command(n, line);
            }
        }
        have_result = false;
        for (;;) {
            // Quitting a forum in this style moves on to the next one.
            if (r == result_stop_all || r == result_next_forum || r == result_end_of_articles)
                return forum_result::go_on;
            if (r == result_continue) break;
            if (is_digit_key(r)) {
                reader.pending_key = r;
                break;
            }
            r = run_reader_command(n, one_letter(r));
        }
    }
}

forum_result read_forum_keys(context& n) {
    auto& s = n.msg.forums;
    if (!s.current()) {
        core::send_char(n, '\n');
        return forum_result::go_on;
    }
    // The count stays until a goto counts again; -1 stands for all the forum's articles.
    std::int32_t count = begin_forum(n);
    for (;;) {
        const config::forum_entry& f = *s.current();
        if (count > 0)
            core::caller_printf(n, "-- %ld new messages in %s, read now? ",
                                static_cast<long>(count), f.name.c_str());
        else if (count < 0)
            core::caller_printf(n, "-- %ld messages in %s, read now? ",
                                static_cast<long>(f.high) - static_cast<long>(f.low),
                                f.name.c_str());
        else {
            core::caller_printf(n, "-- No new messages in %s, skipping..\n", f.name.c_str());
            return forum_result::go_on;
        }
        int key = command_key(n);
        switch (key) {
            case '\r':
            case '\n':
            case ' ':
            case 'Y':
                if (count > 0) return article_prompt(n, true, run_reader_command(n, "N"));
                core::send_char(n, '\n');
                return article_prompt(n, false, 0);
            case 'N':
            case '+':
                core::send_char(n, '\n');
                return forum_result::go_on;
            case 'Q':
                core::send_char(n, '\n');
                return forum_result::stop;
            case 'P':
            case 'U':
                core::send_char(n, '\n');
                (void)run_reader_command(n, one_letter(key));
                break;
            case 'L':
            case '=':
                core::send_char(n, '\n');
                return article_prompt(n, true, run_reader_command(n, one_letter(key)));
            case '?':
            case 'H':
                shell::show_menu(n, "short");
                break;
            case 'G': {
                core::prompt_and_read(n, "\nGoto newsgroup: ");
                std::string name = n.in.line_words[0];
                if (name.empty()) break;
                forum_place at = find_forum(s, name);
                if (at.set < 0) break;
                forum_place here = current_place(s);
                if (!enter_forum(n, at)) {
                    // A forum whose source does not open is not gone to.
                    return_to(n, here);
                    break;
                }
                if (!forum_access(n, "read")) return forum_result::go_on;
                bool never_read = s.current()->last_read == 0;
                count = begin_forum(n);
                if (count == 0 || never_read) count = -1;
                break;
            }
            default:
                core::caller_printf(n, "\nType ? for menu.\n");
                break;
        }
    }
}

// Reads forum after forum until the caller stops or the table is done.
void walk_forums(context& n) {
    const bool hotkey = n.msg.reader.flags & reader_hotkey;
    for (;;) {
        forum_result r = hotkey ? read_forum_keys(n) : read_forum_lines(n);
        if (r == forum_result::stop) return;
        if (!move_to_next_forum(n)) return;
    }
}

void start_command(context& n, int flags) {
    auto& r = n.msg.reader;
    r.flags = flags;
    r.joined = false;
    r.messages_read = 0;
    r.search_text.clear();
    r.search_position = 0;
    r.pending_key = 0;
}

std::string command_argument(const context& n) {
    return n.in.arg_count >= 1 ? n.in.line_words[1] : std::string();
}

void reading(context& n, int flags) {
    start_command(n, flags);
    auto& s = n.msg.forums;
    auto& r = n.msg.reader;
    forum_place back = current_place(s);
    const std::string argument = command_argument(n);
    if (!argument.empty() && !select_forum(n, argument)) {
        core::caller_printf(n, "\n%s ?\nType * for a list.\n", argument.c_str());
        // A forum of that name whose source did not open is not stayed in.
        return_to(n, back);
        return;
    }
    const config::forum_entry* f = s.current();
    if (!f) return;
    // The range as it is now: another node or the news transport may have added articles
    // since the forum was selected (a forum named here was selected just now).
    if (argument.empty() && s.ops) s.ops->news_range(n);
    if (f->high == 0) {
        core::caller_printf(n, "\nNo messages on %s..\n", f->name.c_str());
        return;
    }
    if (!forum_access(n, "read")) {
        return_to(n, back);
        return;
    }
    r.joined = load_join_list(n) == 1;
    r.joined_reading = r.joined;
    walk_forums(n);
    if (r.joined) save_join_list(n);
    r.joined_reading = false;
    // The caller stays where reading stopped, when he may; else where he was.
    if (!s.current() || !forum_access(n, "")) return_to(n, back);
}

void new_scan(context& n, int flags) {
    start_command(n, flags | reader_newscan);
    auto& s = n.msg.forums;
    auto& r = n.msg.reader;
    forum_place back = current_place(s);
    const std::string argument = command_argument(n);
    if (!load_join_list(n)) {
        shell::show_text(n, "nojoin");
        return;
    }
    r.joined = true;
    if (!argument.empty()) {
        // Stopping here changes no position: the list needs no saving.
        if (!select_forum(n, argument)) {
            core::caller_printf(n, "%s ?\n", argument.c_str());
            return_to(n, back);
            return;
        }
        if (!forum_access(n, "read")) {
            return_to(n, back);
            return;
        }
    } else {
        // No forum current, in the first set: the walk starts at the table's first forum.
        s.current_set = 0;
        s.current_forum = -1;
    }
    r.joined_reading = true;
    walk_forums(n);
    return_to(n, back);
    if (n.call.current_user) {
        n.call.current_user->last_newscan = static_cast<std::int32_t>(n.now());
        n.up.save_user(*n.call.current_user);
    }
    save_join_list(n);
    r.joined_reading = false;
    if (!(flags & reader_hotkey)) {
        int count = r.messages_read;
        core::caller_printf(n, "\n- %d message%sread -\n", count, count == 1 ? " " : "s ");
    }
    if (n.cfg.cookie_ok < 10) {
        core::caller_printf(n, "\n");
        shell::random_cookie(n, "cookies");
    }
}

}  // namespace

void read_command(context& n) {
    reading(n, 0);
}
void browse_command(context& n) {
    reading(n, reader_hotkey);
}
void new_command(context& n) {
    new_scan(n, 0);
}
void rn_command(context& n) {
    new_scan(n, reader_hotkey);
}

}  // namespace kestle::messages
