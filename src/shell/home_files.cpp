// type, delete, rename, home and tail on the caller's files; the sysop names any path.
#include "shell/home_files.h"

#include <cstdlib>

#include "config/line_split.h"
#include "config/text.h"
#include "core/logs.h"
#include "core/output.h"
#include "shell/context.h"
#include "shell/cookies.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

// Only a plain file (or nothing) is opened: a FIFO waits for a writer that never comes, and a
// device is nobody's text. The sysop may name either; he is not held up by one.
bool openable(const std::string& path) {
    platform::file_kind k = platform::kind_of(path);
    return k == platform::file_kind::regular || k == platform::file_kind::missing;
}

}  // namespace

std::string shown_path_of(std::string_view path) {
    std::string s = config::lower_case(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

void type_command(context& n) {
    std::string path = resolve_user_file(n, n.in.line_words[1]);
    if (path.empty() || !openable(path)) return;
    show_file(n, path);
}

void delete_command(context& n) {
    std::string path = resolve_user_file(n, n.in.line_words[1]);
    if (path.empty()) return;
    if (platform::status s = platform::remove_file(path); !s)
        core::log_error(n, "delete", path, s.error().error);
}

void rename_command(context& n) {
    if (!n.caller_is_sysop() || n.in.arg_count != 2) return;
    platform::status s = platform::rename_file(n.in.line_words[1], n.in.line_words[2]);
    if (!s) core::log_error(n, "rename", n.in.rest_of_line, s.error().error);
}

void home_command(context& n) {
    // home_path makes the directory when it is missing, as the first change into it needs.
    if (home_path(n, "").empty()) return;
    if (platform::status s = platform::change_directory(n.cfg.user); !s) {
        core::log_failure(n, "chdir", s.error());
        return;
    }
    if (platform::status s = platform::change_directory(home_directory(n)); !s) {
        core::log_failure(n, "chdir", s.error());
        return;
    }
    core::caller_printf(n, "\n%s\n", platform::current_directory().c_str());
}

void tail_command(context& n) {
    if (n.in.arg_count < 1) return;
    const int last = n.in.arg_count < static_cast<int>(n.in.line_words.size())
                         ? n.in.arg_count
                         : static_cast<int>(n.in.line_words.size()) - 1;
    std::string path = resolve_user_file(n, n.in.line_words[static_cast<std::size_t>(last)]);
    if (path.empty() || !openable(path)) return;
    int count = 20;
    if (n.in.arg_count >= 2) count = config::leading_int(n.in.line_words[1]);
    core::show_tail(n, path, count, '\n');
}

void install_home_commands(context& n) {
    auto& c = n.shell.commands;
    c.bind(command::cookie, [&n] { cookie_command(n); });
    c.bind(command::oreo, [&n] { cookie_command(n); });
    c.bind(command::type, [&n] { type_command(n); });
    c.bind(command::delete_, [&n] { delete_command(n); });
    c.bind(command::rename, [&n] { rename_command(n); });
    c.bind(command::home, [&n] { home_command(n); });
    c.bind(command::tail, [&n] { tail_command(n); });
    install_cookie_escapes(n);
}

}  // namespace kestle::shell
