// Running extern entries: by name, from a menu, and by the shell command; the rights check,
// the steps around a program in their order, the starting of programs and execute.bat.
#include "extern/externs.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "config/line_split.h"
#include "config/text.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "extern/children.h"
#include "extern/shell_quoting.h"
#include "shell/commands.h"
#include "shell/file_names.h"
#include "shell/templates.h"
#include "shell/text_display.h"
#include "system/platform/files.h"
#include "system/platform/line.h"
#include "users/groups.h"

namespace kestle::externs {
namespace {

constexpr int max_words = 31;  // of a program's command line, the program's own name first
// Entries inside one another (a kestle entry whose command runs an extern command): an entry
// that runs itself stops here instead of running until the stack is gone.
constexpr int max_depth = 8;

std::string extern_path(const context& n, std::string_view group) {
    return n.cfg.kestle + "/extern/" + std::string(group);
}

// The entries of a group's file; none when it is missing, not a plain file or holds no entry.
std::vector<extern_entry> read_entries(const std::string& path) {
    if (!platform::is_regular_file(path)) return {};
    platform::result<std::string> text = platform::read_file(path);
    if (!text) return {};
    return parse_extern_file(*text);
}

const extern_entry* find_entry(const std::vector<extern_entry>& entries, std::string_view name) {
    for (const extern_entry& e : entries)
        if (config::same_word(e.name, name)) return &e;
    return nullptr;
}

// The extern argument for the time one run lasts; the one before it comes back after.
class argument_scope {
  public:
    argument_scope(context& n, std::string_view argument, argument_use use)
        : n_(n),
          argument_(std::exchange(n.ext.argument, std::string(argument))),
          use_(std::exchange(n.ext.use, use)) {}
    ~argument_scope() {
        n_.ext.argument = std::move(argument_);
        n_.ext.use = use_;
    }
    argument_scope(const argument_scope&) = delete;
    argument_scope& operator=(const argument_scope&) = delete;

  private:
    context& n_;
    std::string argument_;
    argument_use use_;
};

// The standard input of one run; the one set aside comes back (and this one is closed) after.
class input_scope {
  public:
    explicit input_scope(context& n) : n_(n), previous_(std::move(n.ext.input)) {}
    ~input_scope() { n_.ext.input = std::move(previous_); }
    input_scope(const input_scope&) = delete;
    input_scope& operator=(const input_scope&) = delete;

  private:
    context& n_;
    platform::file previous_;
};

// The working directory of an entry with dir, changed back on every way out.
class directory_scope {
  public:
    ~directory_scope() {
        if (!back_.empty()) (void)platform::change_directory(back_);
    }
    platform::status enter(const std::string& dir) {
        std::string here = platform::current_directory();
        platform::status s = platform::change_directory(dir);
        if (s) back_ = here;
        return s;
    }

  private:
    std::string back_;
};

class depth_scope {
  public:
    explicit depth_scope(context& n) : n_(n) { ++n_.ext.depth; }
    ~depth_scope() { --n_.ext.depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;

  private:
    context& n_;
};

// The status row given to a full-screen program, and kept again on every way out.
class screen_scope {
  public:
    screen_scope(context& n, bool whole) : n_(n), whole_(whole), before_(n.ext.whole_screen) {
        if (!whole_) return;
        n_.console->protect_status_row(false);
        n_.ext.whole_screen = true;  // a relayed child's output then goes to the console as it is
    }
    ~screen_scope() {
        if (!whole_) return;
        n_.ext.whole_screen = before_;
        n_.console->protect_status_row(true);
    }
    screen_scope(const screen_scope&) = delete;
    screen_scope& operator=(const screen_scope&) = delete;

  private:
    context& n_;
    bool whole_;
    bool before_;
};

// The NATIVE driver is opened again after every child, which may have set the port up in its
// own way; its open re-arms it where it stands.
void rearm_native_driver(context& n) {
    if (n.line.kind == 1 && n.line.open && n.line.port) n.line.port->open();
}

// While an entry's command is expanded, %i is the extern argument.
class expansion_scope {
  public:
    explicit expansion_scope(context& n)
        : n_(n), previous_(std::exchange(n.shell.extern_argument, &n.ext.argument)) {}
    ~expansion_scope() { n_.shell.extern_argument = previous_; }
    expansion_scope(const expansion_scope&) = delete;
    expansion_scope& operator=(const expansion_scope&) = delete;

  private:
    context& n_;
    const std::string* previous_;
};

// For the system's shell every value is quoted, but a command line the argument is meant to
// be (the shell command's) goes in as it is.
shell::escape_filter shell_filter(const context& n, bool whole_argument) {
    return [&n, whole_argument](char letter, std::string_view value, std::string_view before) {
        if (whole_argument && letter == 'i' && n.ext.use == argument_use::command_line)
            return std::string(value);
        return quote_for_shell(value, before);
    };
}

std::string expand_entry_command(context& n, const extern_entry& e) {
    expansion_scope scope(n);
    std::string command;
    if (e.shell && !e.kestle)
        shell::expand_template(n, e.command, &command, 0, shell_filter(n, true));
    else
        shell::expand_template(n, e.command, &command, 0);
    return command;
}

// The words of a program's command line, at blanks and tabs.
std::vector<std::string> command_words(std::string_view command) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < command.size() && static_cast<int>(words.size()) < max_words) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < command.size() && command[i] != ' ' && command[i] != '\t')
            ++i;
        if (i > start) words.emplace_back(command.substr(start, i - start));
    }
    return words;
}

// Paths are held with forward slashes; a program named without a directory is one of bin.
std::string program_path(const context& n, std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.find('/') == std::string::npos) return n.cfg.bin + "/" + name;
    return name;
}

// A menu entry that ends the program: the caller is logged out first, with what the call's
// parts finish at every end of a call.
[[noreturn]] void log_out_and_terminate(context& n, const std::string& reason, int code) {
    for (const auto& work : n.up.call_end)
        if (work) work();
    core::write_logout_record(n, reason);
    core::terminate(n, code);
}

}  // namespace

bool check_rights(context& n, int level, int priv, std::string_view groups) {
    const users::user_record* u = n.user();
    if (!u || u->privilege == 9) return true;
    if (u->access_level < level) {
        core::caller_printf(n, "Sorry - Level %d required to do that..!\n", level);
        return false;
    }
    if (u->privilege < priv) {
        core::insufficient_privilege(n);
        return false;
    }
    if (!users::no_groups(groups) && !users::in_groups(groups, u->groups)) {
        core::caller_printf(n, "Not in proper group.\n");
        return false;
    }
    return true;
}

int run_extern(context& n, std::string_view group, std::string_view entry,
               std::string_view argument, std::string_view input, bool redirect, argument_use use) {
    std::string path = extern_path(n, group);
    argument_scope argument_set(n, argument, use);
    std::vector<extern_entry> entries = read_entries(path);
    if (entries.empty()) {
        core::log_event(n, "foreign: Extern \"%s\" missing", path.c_str());
        return -1;
    }
    const extern_entry* e = find_entry(entries, entry);
    if (!e) return -1;
    if (!check_rights(n, e->access, e->priv, e->group)) return -1;
    // Without an input file of its own a run keeps the standard input it was given.
    std::optional<input_scope> input_set;
    if (!input.empty()) {
        std::string name(input);
        platform::result<platform::file> f = platform::file::open(name, platform::open_mode::read);
        if (!f) {
            core::log_event(n, "foreign: Redirected file %s not found", name.c_str());
            return -1;
        }
        input_set.emplace(n);
        n.ext.input = std::move(*f);
    }
    int status = run_entry(n, *e, redirect, path);
    if (status < 0)
        core::log_event(n, "foreign: command \"%s\" error %d", path.c_str(), n.ext.last_error);
    return status;
}

bool extern_exists(context& n, std::string_view group, std::string_view entry) {
    const users::user_record* u = n.user();
    for (const extern_entry& e : read_entries(extern_path(n, group)))
        if (config::same_word(e.name, entry) && (!u || u->access_level >= e.access)) return true;
    return false;
}

int run_entry(context& n, const extern_entry& e, bool redirect, const std::string& path) {
    n.ext.last_error = 0;
    if (n.ext.depth >= max_depth) {
        core::log_event(n, "foreign: Extern \"%s\" runs itself too deeply", path.c_str());
        n.ext.last_error = ELOOP;
        return -1;
    }
    depth_scope depth(n);
    if (e.slash)
        for (char& c : n.ext.argument)
            if (c == '/') c = '\\';
    std::string command = expand_entry_command(n, e);

    directory_scope dir;
    if (!e.dir.empty()) {
        // A program is not run anywhere but where it was meant to run.
        if (platform::status s = dir.enter(e.dir); !s) {
            core::log_failure(n, "chdir", s.error());
            n.ext.last_error = s.error().error;
            return -1;
        }
    }
    if (e.log) core::log_line(n, "extern", command);
    if (e.event) core::log_event(n, "extern: %s", command.c_str());
    if (e.drop) core::hang_up(n);
    // The batch file around the program acts on the code: nothing is run here.
    if (e.exit >= 0) core::terminate(n, e.exit);

    int status = 0;
    {
        screen_scope screen(n, e.screen);
        if (n.cfg.debug_extern) core::caller_printf(n, "EXTERN: %s\n", command.c_str());
        if (!command.empty()) {
            if (e.kestle)
                shell::dispatch_line(n, command);
            else if (e.shell)
                status = run_command_line(n, redirect, command);
            else
                status = spawn_program(n, redirect, command_words(command));
        }
    }
    if (e.reset && !n.call.local_call) core::tt_reopen(n);
    if (e.reload) n.up.reload_user();
    if (!e.then.empty()) {
        if (!n.call.port_idle && !core::line_carrier(n)) core::confirm_carrier_loss(n);
        shell::dispatch_line(n, e.then);
    }
    return status;
}

int spawn_program(context& n, bool redirect, const std::vector<std::string>& argv) {
    int status = -1;
    if (argv.empty())
        n.ext.last_error = ENOENT;
    else
        status = run_child(n, redirect, program_path(n, argv[0]), argv);
    rearm_native_driver(n);
    core::refresh_status_line(n);
    if (status < 0) core::caller_printf(n, "spawn: Execution failed. Check extern files.\n");
    return status;
}

int run_command_line(context& n, bool redirect, const std::string& command) {
    int status = run_child(n, redirect, "/bin/sh", {"sh", "-c", command});
    rearm_native_driver(n);
    core::refresh_status_line(n);
    return status;
}

void extern_menu(context& n, std::string_view group) {
    std::string path = extern_path(n, group);
    std::vector<extern_entry> entries = read_entries(path);
    if (entries.empty()) {
        core::log_event(n, "foreign: Extern \"%s\" missing", path.c_str());
        return;
    }
    const bool one = entries.size() == 1;
    std::string argument = n.in.rest_of_line;
    if ((argument.empty() || one) &&
        platform::exists(n.cfg.kestle + "/menus/" + std::string(group)))
        shell::show_menu(n, group);

    const extern_entry* e = &entries[0];
    std::string extern_argument = argument;
    if (!one) {
        std::string reply = argument;
        if (reply.empty()) {
            core::prompt_and_read(n, nullptr);
            reply = n.in.line_buffer;
        }
        if (reply.empty() || reply[0] == ' ') return;
        config::split_fields f = config::split_line_text(reply);
        const std::string& word = f.words[0];
        extern_argument = std::string(f.rest_of_line());
        e = find_entry(entries, word);
        if (!e) {
            core::caller_printf(n, "%s Not found, sorry..\n", word.c_str());
            return;
        }
    }
    if (!check_rights(n, e->access, e->priv, e->group)) return;
    if (e->has_logout || e->exit >= 0)
        log_out_and_terminate(n, e->logout.empty() ? std::string("EXIT") : e->logout,
                              e->exit >= 0 ? e->exit : n.call.exit_code);
    if (!e->slip && !shell::check_filename(n, extern_argument)) return;

    argument_scope argument_set(n, extern_argument, argument_use::data);
    int status = run_entry(n, *e, e->local != 0, path);
    if (e->result && n.call.current_user && status > n.call.current_user->vote_index) {
        users::user_record& u = *n.call.current_user;
        u.vote_index = static_cast<std::uint16_t>(status > 0xFFFF ? 0xFFFF : status);
        n.up.save_user(u);
    }
}

void shell_command(context& n) {
    if (!n.call.sysop) {
        core::insufficient_privilege(n);
        return;
    }
    std::string argument = n.in.rest_of_line;
    core::log_event(n, "shell: %s", argument.empty() ? "< entry >" : argument.c_str());
    if (argument.empty()) {
        core::caller_printf(n, "\n[shell - type \"exit\" to return]\n");
        run_extern(n, "_system", "shell", "", "", true);
    } else {
        run_extern(n, "_system", "command", argument, "", true, argument_use::command_line);
    }
    core::refresh_status_line(n);
}

int write_execute_file(context& n, std::string_view text) {
    std::string path = n.cfg.bin + "/execute.bat";
    // Written aside and renamed into place: a program that starts to read it meanwhile (on
    // another node) reads the old text or the new, never half of one.
    if (platform::status s = platform::replace_file(path, std::string(text) + "\n"); !s) {
        // Reported with the name of the file, not of the one written beside it.
        platform::failure f = s.error();
        f.path = path;
        core::log_failure(n, "execute", f);
        return -1;
    }
    return 0;
}

std::string expand_command_line(context& n, std::string_view tmpl) {
    std::string command;
    shell::expand_template(n, tmpl, &command, 0, shell_filter(n, false));
    return command;
}

void install(context& n) {
    n.shell.extern_command = [&n](std::string_view group) { extern_menu(n, group); };
    n.shell.commands.bind(shell::command::shell, [&n] { shell_command(n); });
    n.up.call_end.push_back([&n] { n.ext.children.end_all(); });
}

}  // namespace kestle::externs
