// The file-name check, the caller's home directory and the names callers type for files.
#include "shell/file_names.h"

#include "config/text.h"
#include "core/logs.h"
#include "core/output.h"
#include "shell/context.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

bool is_sysop(const context& n) {
    return n.call.privilege >= 9;
}

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The directory of the login name as it is stored: no path, no control byte.
std::string home_name(const context& n) {
    const users::user_record* u = n.user();
    if (!u) return {};
    std::string name = u->name.substr(0, 8);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || config::has_control(name))
        return {};
    return name;
}

}  // namespace

bool filename_characters_ok(const context& n, std::string_view name) {
    std::string_view extra = is_sysop(n) ? " *_-./\\@:" : " *_-./\\";
    for (char c : name)
        if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
    return true;
}

bool check_filename(context& n, std::string_view name, bool* is_device) {
    const bool sysop = is_sysop(n);
    if (is_device) *is_device = false;
    if (!sysop && (name.find_first_of("/\\") != std::string_view::npos ||
                   name.find("..") != std::string_view::npos)) {
        core::caller_printf(n, "Illegal filename.\n");
        return false;
    }
    if (!filename_characters_ok(n, name)) {
        core::caller_printf(n, "Illegal character in filename.\n");
        return false;
    }
    const bool device = !name.empty() && platform::kind_of(std::string(name)) ==
                                             platform::file_kind::character_device;
    if (is_device) *is_device = device;
    if (device && !sysop) {
        core::caller_printf(n, "That is a device.\n");
        return false;
    }
    return true;
}

std::string home_directory(const context& n) {
    std::string name = home_name(n);
    return name.empty() ? std::string() : n.cfg.user + "/" + name;
}

std::string home_path(context& n, std::string_view name) {
    std::string home = home_directory(n);
    if (home.empty()) return {};
    if (!platform::is_directory(home)) {
        if (platform::status s = platform::make_directories(home); !s) {
            core::log_failure(n, "home", s.error());
            return {};
        }
    }
    return home + "/" + std::string(name);
}

std::string resolve_user_file(context& n, std::string_view name) {
    if (name.find(' ') != std::string_view::npos) {
        core::caller_printf(n, "Single files only.\n");
        return {};
    }
    if (is_sysop(n)) {
        if (name.empty()) return {};
        if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
            return std::string(name);
        std::string here = platform::current_directory();
        return here == "/" ? here + std::string(name) : here + "/" + std::string(name);
    }
    if (name.empty() || !check_filename(n, name)) return {};
    return home_path(n, name);
}

}  // namespace kestle::shell
