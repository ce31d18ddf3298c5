// Where the parts above the call core plug in. The call core calls these; each part fills its
// own when it is wired into the node, and until a part exists its hook is a named stand-in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestle {
struct node;

namespace core {

struct part_hooks {
    // Templates and text display (the command shell).
    std::function<int(node&, std::string_view tmpl, std::string* out, std::size_t limit)>
        expand_template;
    std::function<bool(node&, std::string_view name)> show_text;
    std::function<void(node&, std::string_view name)> show_menu;
    std::function<void(node&, std::string_view path)> show_file;
    std::function<void(node&, std::string_view line)> dispatch_line;
    std::function<void(node&)> disable_commands;

    // Accounts.
    std::function<void(node&, const std::optional<std::string>& preset)> login;
    std::function<void(node&)> save_user;

    // Forums and message headers.
    std::function<void(node&)> load_forums;
    std::function<bool(node&, std::string_view name)> select_forum;
    std::function<void(node&)> prepare_header_table;
    std::function<void(node&)> clear_header_work_area;
    std::function<void(node&)> reset_call_marks;  // posts and letters counted per call

    // Mail.
    std::function<void(node&)> load_aliases;
    std::function<void(node&)> announce_mail;

    // External programs and the scheduler.
    std::function<void(node&)> run_login_extern;
    std::function<void(node&)> load_schedule;
    std::function<void(node&)> run_due_events;

    // Commands of the main prompt whose handlers live in parts above the shell (accounts, mail,
    // forums...), by command name. A row of the table without a handler of its own runs the
    // one found here, and otherwise tells the caller it is not available yet.
    std::unordered_map<std::string, std::function<void(node&)>> commands;

    // Communications: waiting for a modem call, terminal mode, the sysop's function keys.
    std::function<void(node&)> await_call;
    std::function<void(node&)> terminal_mode;
    std::function<int(node&, int key)> console_keys;  // non-zero when the key was consumed
};

// The stand-ins every hook starts with.
part_hooks standin_hooks();

}  // namespace core
}  // namespace kestle
