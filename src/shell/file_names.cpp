// The file-name check, the caller's home directory and the names callers type for files.
#include "shell/file_names.h"

#include "config/text.h"
#include "core/logs.h"
#include "core/output.h"
#include "shell/context.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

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

bool is_device_kind(platform::file_kind k) {
    // Opening a FIFO waits for a writer that may never come: as bad as a device.
    return k == platform::file_kind::character_device || k == platform::file_kind::fifo;
}

enum class leads { inside, outside, device };

bool inside(const std::string& real, const std::string& here) {
    if (here == "/") return true;
    return real == here || (real.size() > here.size() && real.compare(0, here.size(), here) == 0 &&
                            real[here.size()] == '/');
}

// Where one name of the current directory leads. A symbolic link is followed to its end, which
// must lie inside the directory; a link to nothing leads outside, as a file made through it
// would be made wherever it points.
leads where_entry_leads(const platform::open_directory& dir, const std::string& name,
                        const std::string& here) {
    platform::result<platform::file_status> own = dir.link_status_of_entry(name);
    if (!own) return leads::inside;  // nothing of that name: nothing to reach through it
    if (is_device_kind(own->kind)) return leads::device;
    if (!own->link) return leads::inside;
    platform::result<platform::file_status> target = dir.status_of_entry(name);
    if (!target) return leads::outside;
    if (is_device_kind(target->kind)) return leads::device;
    platform::result<std::string> real = platform::real_path(dir.path() + "/" + name);
    if (!real || !inside(*real, here)) return leads::outside;
    return leads::inside;
}

// Where a non-sysop's word leads from a directory, with every name it matches when it has
// wildcards.
leads where_word_leads(const std::string& from, std::string_view word) {
    platform::result<std::string> here = platform::real_path(from);
    platform::result<platform::open_directory> dir = platform::open_directory::open(from);
    if (!here || !dir) return leads::outside;  // nowhere to check against: refused
    if (!has_wildcards(word)) return where_entry_leads(*dir, std::string(word), *here);
    platform::result<std::vector<platform::directory_entry>> entries = dir->entries();
    if (!entries) return leads::outside;
    for (const platform::directory_entry& e : *entries) {
        if (!wildcard_match(word, e.name)) continue;
        if (leads l = where_entry_leads(*dir, e.name, *here); l != leads::inside) return l;
    }
    return leads::inside;
}

bool match_from(std::string_view p, std::string_view s) {
    // Iterative with one back-up point for the last "*": linear in practice, never exponential.
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && same(p[pi], s[si])))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace

bool has_wildcards(std::string_view pattern) {
    return pattern.find_first_of("*?") != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    if (name.empty()) return false;
    if (name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    return pattern_match(pattern, name);
}

bool pattern_match(std::string_view pattern, std::string_view name) {
    if (match_from(pattern, name)) return true;
    // DOS's "name.*" takes a name without an extension too.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return match_from(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool filename_characters_ok(const context& n, std::string_view name) {
    std::string_view extra = n.caller_is_sysop() ? " *_-./\\@:" : " *_-./\\";
    for (char c : name)
        if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
    return true;
}

namespace {

// The file-name check for names of the directory from, where they are looked up.
bool check_filename_in(context& n, std::string_view name, bool* is_device,
                       const std::string& from) {
    const bool sysop = n.caller_is_sysop();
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
    const std::string looked =
        name.empty() || name[0] == '/' ? std::string(name) : from + "/" + std::string(name);
    const bool device = !name.empty() && is_device_kind(platform::kind_of(looked));
    if (is_device) *is_device = device;
    if (device && !sysop) {
        core::caller_printf(n, "That is a device.\n");
        return false;
    }
    if (sysop) return true;
    // Each word on its own: a download names several.
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = name.find(' ', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view word = name.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // The description file ("@files") and the hidden names are the sysop's.
        if (word[0] == '.' || word[0] == '@') {
            core::caller_printf(n, "Illegal filename.\n");
            return false;
        }
        switch (where_word_leads(from, word)) {
            case leads::inside:
                break;
            case leads::device:
                core::caller_printf(n, "That is a device.\n");
                return false;
            case leads::outside:
                core::caller_printf(n, "Illegal filename.\n");
                return false;
        }
    }
    return true;
}

}  // namespace

bool check_filename(context& n, std::string_view name, bool* is_device) {
    return check_filename_in(n, name, is_device, platform::current_directory());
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
    if (n.caller_is_sysop()) {
        if (name.empty()) return {};
        if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
            return std::string(name);
        std::string here = platform::current_directory();
        return here == "/" ? here + std::string(name) : here + "/" + std::string(name);
    }
    if (name.empty()) return {};
    std::string path = home_path(n, name);
    // The name is looked at where the file is, in the home directory: no link planted there
    // leads the caller out of it, and no device or FIFO is taken.
    if (path.empty() || !check_filename_in(n, name, nullptr, home_directory(n))) return {};
    return path;
}

bool stays_in(const std::string& directory, std::string_view name) {
    return where_word_leads(directory, name) == leads::inside;
}

bool stays_in_home(context& n, std::string_view name) {
    std::string home = home_directory(n);
    if (home.empty()) return false;
    switch (where_word_leads(home, name)) {
        case leads::inside:
            return true;
        case leads::device:
            core::caller_printf(n, "That is a device.\n");
            return false;
        case leads::outside:
            break;
    }
    core::caller_printf(n, "Illegal filename.\n");
    return false;
}

}  // namespace kestle::shell
