// The forum stand-in.
#include "node/forum_standin.h"

#include "config/text.h"
#include "core/ending.h"
#include "core/output.h"
#include "node/node.h"
#include "shell/templates.h"
#include "system/platform/files.h"

namespace kestle {

// Keeps the forum names and the current forum: this function fills the list from the configured
// files, select_forum moves the current name, and the %N and %B escapes read it at each expansion.
// The names must be loaded before a forum can be selected.
void load_forum_names(node& n) {
    for (const auto& name : n.cfg.forums) {
        std::string path = n.cfg.kestle + "/system/" + name;
        // A path that is not a plain file becomes a failure here, so it ends the run just as a
        // failed open does.
        platform::result<platform::file> f =
            platform::is_regular_file(path)
                ? platform::file::open(path, platform::open_mode::read)
                : platform::result<platform::file>(platform::failure{"open", path, ENOENT});
        if (!f) {
            core::console_printf(n, "kestle -- Can't open forum configuration file, %s\n",
                                 path.c_str());
            core::terminate(n, n.cfg.fail);
        }
        platform::line_reader reader(*f);
        std::string line;
        while (reader.next_line(line, 511)) {
            // A line "general  Talk" gives "general"; a line that starts with a blank gives an
            // empty word and is skipped.
            std::size_t end = line.find_first_of(" \t");
            std::string word = line.substr(0, end);
            if (word.empty() || word[0] == '#' || word[0] == ';' || word == "FORUM" ||
                word == "DEFAULT")
                continue;
            n.forums.names.push_back(word);
        }
    }
    if (n.cfg.general.empty() && !n.forums.names.empty()) n.cfg.general = n.forums.names.front();
}

bool select_forum(node& n, std::string_view name) {
    for (const auto& f : n.forums.names) {
        if (!name.empty() && config::same_word(f, name)) {
            n.forums.current = f;
            return true;
        }
    }
    // With no current forum, an unknown or empty name falls back to the first one and counts as
    // success. Later an unknown name returns false and leaves the current forum alone.
    if (n.forums.current.empty() && !n.forums.names.empty()) {
        n.forums.current = n.forums.names.front();
        return true;
    }
    return false;
}

void install_forum_standin(node& n) {
    n.shell.escapes.provide('N', [&n] { return shell::escape_value{n.forums.current}; });
    // The forum's title, itself a template; a title that holds %B does not expand it again.
    n.shell.escapes.provide('B', [&n] {
        shell::escape_value v;
        if (n.forums.current.empty() || n.shell.template_depth > 0) return v;
        // The raised depth makes a %B met inside this expansion come back empty instead of
        // recursing.
        ++n.shell.template_depth;
        shell::expand_template(n, "[Newsgroup %N]", &v.text, shell::emit_limit);
        --n.shell.template_depth;
        return v;
    });
}

}  // namespace kestle
