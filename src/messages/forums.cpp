// The forum table: loading the configuration files at start-up, selection by name or alias,
// entering a forum through its news source, and the access check of every forum operation.
#include "messages/forums.h"

#include <string>

#include "config/text.h"
#include "core/ending.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/news_source.h"
#include "system/platform/files.h"
#include "users/groups.h"
#include "users/user_record.h"

namespace kestle::messages {
namespace {

constexpr std::size_t config_line_limit = 511;  // a line of 512 bytes with its end

// The lines of one configuration file, or none when it cannot be read. Only a plain file is
// read: a pipe would hang the start-up and a device or directory holds no forums.
std::optional<std::vector<std::string>> config_lines(const std::string& path) {
    if (platform::kind_of(path) != platform::file_kind::regular) return std::nullopt;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return std::nullopt;
    std::vector<std::string> lines;
    platform::line_reader reader(*f);
    std::string line;
    while (reader.next_line(line, config_line_limit))
        lines.push_back(line);
    // A file that breaks off while it is read is not loaded in part.
    if (reader.failed()) return std::nullopt;
    return lines;
}

}  // namespace

config::forum_entry* forum_state::current() {
    if (current_set < 0 || current_forum < 0) return nullptr;
    if (static_cast<std::size_t>(current_set) >= sets.size()) return nullptr;
    auto& forums = sets[static_cast<std::size_t>(current_set)].forums;
    if (static_cast<std::size_t>(current_forum) >= forums.size()) return nullptr;
    return &forums[static_cast<std::size_t>(current_forum)];
}
const config::forum_entry* forum_state::current() const {
    return const_cast<forum_state*>(this)->current();
}

void load_forums(context& n) {
    auto& s = n.msg.forums;
    s.sets.clear();
    s.current_set = s.current_forum = -1;
    s.ops = nullptr;
    for (const std::string& name : n.cfg.forums) {
        std::string path = n.cfg.kestle + "/system/" + name;
        std::optional<std::vector<std::string>> lines = config_lines(path);
        if (!lines) {
            core::console_printf(n, "kestle -- Can't open forum configuration file, %s\n",
                                 path.c_str());
            core::terminate(n, n.cfg.fail);
        }
        config::forum_file_result r = config::parse_forum_file(name, *lines);
        if (!r.set) {
            core::console_print(n, r.fatal);
            core::terminate(n, n.cfg.fail);
        }
        s.sets.push_back(std::move(*r.set));
    }
    // Without a general setting the caller starts in the first forum there is. When no file
    // defines one the setting stays empty, and the first call is refused with the call loop's
    // "Cannot set initial newsgroup".
    if (n.cfg.general.empty()) {
        for (const auto& set : s.sets) {
            if (set.forums.empty()) continue;
            n.cfg.general = set.forums.front().name;
            break;
        }
    }
}

forum_place find_forum(const forum_state& s, std::string_view name) {
    if (name.empty()) return {};
    for (std::size_t si = 0; si < s.sets.size(); ++si) {
        const auto& forums = s.sets[si].forums;
        for (std::size_t fi = 0; fi < forums.size(); ++fi) {
            const config::forum_entry& f = forums[fi];
            if (config::same_word(f.name, name) || (f.alias && config::same_word(*f.alias, name)))
                return {static_cast<int>(si), static_cast<int>(fi)};
        }
    }
    return {};
}

forum_place current_place(const forum_state& s) {
    if (!s.current()) return {};
    return {s.current_set, s.current_forum};
}

int enter_forum(context& n, forum_place at) {
    auto& s = n.msg.forums;
    s.current_set = at.set;
    s.current_forum = at.forum;
    if (!s.current()) return 0;
    if (install_news_source(n) < 0 || !s.ops) return 0;
    s.ops->news_range(n);
    return 1;
}

void return_to(context& n, forum_place at) {
    auto& s = n.msg.forums;
    if (at.set < 0 || at.forum < 0) {
        s.current_set = s.current_forum = -1;
        return;
    }
    (void)enter_forum(n, at);
}

int select_forum(context& n, std::string_view name) {
    auto& s = n.msg.forums;
    forum_place at = find_forum(s, name);
    if (at.set >= 0) return enter_forum(n, at);
    // A name that matches nothing leaves the current forum; with none yet, the first forum is
    // taken so that a caller always has one.
    if (!s.current() && !s.sets.empty() && !s.sets.front().forums.empty())
        return enter_forum(n, {0, 0});
    return 0;
}

std::int32_t start_position(config::forum_entry& f) {
    if (f.last_read >= f.low && f.last_read <= f.high) return f.last_read;
    // Everything is new. An empty forum starts at 0 rather than -1, so that a joined forum
    // never reads as unjoined for having no articles yet.
    std::int32_t start = f.low > 0 ? f.low - 1 : 0;
    if (f.last_read >= 0) f.last_read = start;
    return start;
}

int forum_access(context& n, std::string_view action) {
    const config::forum_entry* f = n.msg.forums.current();
    if (!f) return 0;
    const users::user_record* u = n.user();
    const bool posting = !action.empty() && action.front() == 'P';
    const bool say = !action.empty();
    int level = posting ? f->post : f->read;
    if (posting) {
        if (f->type == config::forum_local && !users::test_flag(u, users::flag::uf_post_local)) {
            core::caller_printf(n, "\nYou are not authorized to POST.\n");
            return 0;
        }
        if (f->type == config::forum_usenet && !users::test_flag(u, users::flag::uf_post_usenet)) {
            core::caller_printf(n, "\nYou are not authorized to POST to Usenet.\n");
            return 0;
        }
    }
    int access = u ? u->access_level : 0;
    if (access < level) {
        if (say) {
            if (access != 0)
                core::caller_printf(n, "\nNeed level %d", level);
            else
                core::caller_printf(n, "\nNeed validation");
            std::string what(action);
            core::caller_printf(n, " to %s %s.\n", what.c_str(), f->name.c_str());
        }
        return 0;
    }
    if (n.call.privilege != 9 && f->group && !users::no_groups(*f->group) &&
        !users::in_groups(*f->group, u ? u->groups : std::string())) {
        if (say) core::caller_printf(n, "\nNot in proper group.\n");
        return 0;
    }
    return 1;
}

}  // namespace kestle::messages
