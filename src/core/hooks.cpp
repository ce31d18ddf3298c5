// The stand-ins every hook starts with. Each names the part that will replace it; the parts
// that exist replace theirs when they are wired into the node.
#include "core/hooks.h"

#include <cctype>
#include <fstream>

#include "config/text.h"
#include "core/ending.h"
#include "core/node.h"
#include "core/output.h"

namespace kestle::core {
namespace {

// Until templates exist, a template is sent as it stands, highlight marks still acting.
int plain_template(node& n, std::string_view tmpl, std::string* out, std::size_t limit) {
    if (out) out->clear();
    int key = 0;
    for (char c : tmpl) {
        if (c == '^') {
            n.out.highlight_depth ? highlight_off(n) : highlight_on(n);
        } else if (out) {
            if (out->size() + 1 < limit) out->push_back(c);
        } else {
            key = send_char(n, c);
        }
    }
    return key;
}

// Forums until the forum configuration reader exists: each forum file is opened as start-up
// requires, and the first word of each of its lines is taken as a forum's name.
void load_forum_names(node& n) {
    for (const auto& file : n.cfg.forums) {
        std::string path = n.cfg.kestle + "/system/" + file;
        std::ifstream in(path);
        if (!in) {
            console_printf(n, "kestle -- Can't open forum configuration file, %s\n", path.c_str());
            terminate(n, n.cfg.fail);
        }
        std::string line;
        while (std::getline(in, line)) {
            std::size_t end = line.find_first_of(" \t\r\n");
            std::string word = line.substr(0, end);
            if (word.empty() || word[0] == '#' || word[0] == ';' || word == "FORUM" ||
                word == "DEFAULT")
                continue;
            n.forums.names.push_back(word);
        }
    }
    if (n.cfg.general.empty() && !n.forums.names.empty()) n.cfg.general = n.forums.names.front();
}

bool select_forum_by_name(node& n, std::string_view name) {
    for (const auto& f : n.forums.names) {
        if (!name.empty() && config::same_word(f, name)) {
            n.forums.current = f;
            return true;
        }
    }
    if (n.forums.current.empty() && !n.forums.names.empty()) {
        n.forums.current = n.forums.names.front();
        return true;
    }
    return false;
}

}  // namespace

part_hooks standin_hooks() {
    part_hooks h;
    h.expand_template = plain_template;
    h.show_text = [](node&, std::string_view) { return false; };
    h.show_menu = [](node&, std::string_view) {};
    h.show_file = [](node&, std::string_view) {};
    h.dispatch_line = [](node& n, std::string_view) {
        caller_printf(n, "Commands are not available in this build.\n");
    };
    h.disable_commands = [](node&) {};
    h.login = [](node& n, const std::optional<std::string>&) {
        console_printf(n, "kestle -- no login is available in this build\n");
        hang_up_and_exit(n);
    };
    h.save_user = [](node&) {};
    h.load_forums = load_forum_names;
    h.select_forum = select_forum_by_name;
    h.prepare_header_table = [](node&) {};
    h.clear_header_work_area = [](node&) {};
    h.reset_call_marks = [](node&) {};
    h.load_aliases = [](node&) {};
    h.announce_mail = [](node&) {};
    h.run_login_extern = [](node&) {};
    h.load_schedule = [](node&) {};
    h.run_due_events = [](node&) {};
    h.await_call = [](node& n) {
        console_printf(n,
                       "kestle -- answering calls on a modem is not available yet;"
                       " use \"kestle local\" or \"kestle online\"\n");
        terminate(n, n.cfg.fail);
    };
    h.terminal_mode = [](node& n) {
        console_printf(n, "kestle -- terminal mode is not available yet\n");
    };
    // The sysop's function keys are taken and do nothing until the console's key handler exists.
    h.console_keys = [](node&, int key) { return key >= 0x100 ? key : 0; };
    return h;
}

}  // namespace kestle::core
