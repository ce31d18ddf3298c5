// File areas: the dirs file and its options, finding an area's directory, the access rules,
// entering an area and its description file.
#include "files/areas.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "config/line_options.h"
#include "config/line_split.h"
#include "config/text.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "extern/externs.h"
#include "files/context.h"
#include "shell/file_names.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"
#include "users/groups.h"

namespace kestle::files {
namespace {

constexpr std::size_t dirs_line_limit = 511;
constexpr std::size_t description_line_limit = 84;  // a line of the editor's buffer

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool flag_value(const config::line_option& o) {
    return !o.has_value || o.value != "*";
}

void apply(file_area& a, const config::line_option& o) {
    struct flag_option {
        std::string_view name;
        bool file_area::*field;
    };
    static constexpr flag_option flags[] = {
        {"deny", &file_area::deny}, {"deposit", &file_area::deposit}, {"free", &file_area::free},
        {"hide", &file_area::hide}, {"rom", &file_area::rom},
    };
    struct number_option {
        std::string_view name;
        int file_area::*field;
    };
    static constexpr number_option numbers[] = {
        {"access", &file_area::access}, {"age", &file_area::age},
        {"column", &file_area::column}, {"download", &file_area::download},
        {"priv", &file_area::priv},
    };
    struct text_option {
        std::string_view name;
        std::string file_area::*field;
    };
    static constexpr text_option texts[] = {
        {"banner", &file_area::banner}, {"dir", &file_area::dir},   {"group", &file_area::group},
        {"info", &file_area::info},     {"pass", &file_area::pass},
    };
    for (const auto& f : flags)
        if (config::same_word(o.name, f.name)) return void(a.*f.field = flag_value(o));
    for (const auto& f : numbers)
        if (config::same_word(o.name, f.name)) {
            std::int64_t v = config::leading_number(o.value);
            // A column past any line of the buffer is as good as one just past it.
            if (v > 100000) v = 100000;
            if (v < -100000) v = -100000;
            return void(a.*f.field = static_cast<int>(v));
        }
    for (const auto& f : texts)
        if (config::same_word(o.name, f.name)) return void(a.*f.field = std::string(o.value));
    // Any other option is not ours: passed over without a word.
}

// The current directory put back on every way out of an operation that changes it for a
// while, unless the operation keeps the new one.
class directory_guard {
  public:
    explicit directory_guard(context& n) : n_(n), back_(platform::current_directory()) {}
    ~directory_guard() {
        if (keep_ || back_.empty()) return;
        if (platform::status s = platform::change_directory(back_); !s) {
            // Only the log: this may run while a call is being ended.
            core::log_line(n_, "errors",
                           core::format_text(256, "chdir: %s", s.error().text().c_str()));
        }
    }
    directory_guard(const directory_guard&) = delete;
    directory_guard& operator=(const directory_guard&) = delete;
    void keep() { keep_ = true; }

  private:
    context& n_;
    std::string back_;
    bool keep_ = false;
};

// Changes into the directory as written, else with each disks prefix in front (a joined path
// that holds ".." is not tried); the current directory as the system then tells it.
std::optional<std::string> change_into(context& n, std::string_view dir) {
    std::string d = with_slashes(dir);
    if (d.empty()) return std::nullopt;
    if (platform::change_directory(d)) return platform::current_directory();
    for (const std::string& prefix : n.cfg.disks) {
        std::string joined = with_slashes(prefix) + d;
        if (joined.find("..") != std::string::npos) continue;
        if (platform::change_directory(joined)) return platform::current_directory();
    }
    return std::nullopt;
}

// A directory's identity: its real path, so that a dir written through a symbolic link is the
// same directory as the one the system reports.
std::string identity(const std::string& dir) {
    std::string d = with_slashes(dir);
    platform::result<std::string> real = platform::real_path(d);
    std::string id = real ? *real : platform::absolute_path(d);
    while (id.size() > 1 && id.back() == '/')
        id.pop_back();
    return id;
}

const file_area* area_of(const context& n, const std::string& here) {
    for (const file_area& a : n.files.area_list)
        if (config::same_word(identity(a.dir), here)) return &a;
    return nullptr;
}

bool is_home(const context& n, const std::string& here) {
    std::string home = shell::home_directory(n);
    return !home.empty() && platform::is_directory(home) && identity(home) == here;
}

std::string description_file_name(const context& n) {
    return with_slashes(n.files.current_area.info.empty() ? n.cfg.fileinfo
                                                          : n.files.current_area.info);
}

// The buffer's lines as the file's text.
std::string descriptions_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

bool unchanged_since_read(const context& n) {
    const auto& s = n.files;
    platform::result<platform::file_status> st = platform::status_of(s.descriptions_path);
    return st && st->inode == s.descriptions_inode && st->size == s.descriptions_size &&
           st->modified_ns == s.descriptions_modified_ns;
}

int write_descriptions(context& n, std::string_view text) {
    if (platform::status s = platform::replace_file(n.files.descriptions_path, text); !s) {
        core::log_failure(n, "writefile", s.error());
        return -1;
    }
    return 0;
}

// The description file held for one rewrite by this node. Every rewrite puts a new file under
// the name, so the lock is taken on the file the name holds and, when another node has put a new
// one there meanwhile, taken again on that: a line another node added is never written over.
struct held_descriptions {
    platform::file file;
    std::unique_ptr<core::shared_lock> lock;
};

std::optional<held_descriptions> hold_descriptions(context& n) {
    const std::string& path = n.files.descriptions_path;
    if (path.empty()) return std::nullopt;
    // The lock goes after the file it was taken on is replaced: a bounded number of tries.
    constexpr int tries = 64;
    for (int i = 0; i < tries; ++i) {
        if (platform::exists(path) && !platform::is_regular_file(path)) return std::nullopt;
        platform::result<platform::file> f =
            platform::file::open(path, platform::open_mode::create);
        if (!f) {
            core::log_failure(n, "writefile", f.error());
            return std::nullopt;
        }
        auto lock = std::make_unique<core::shared_lock>(n, *f);
        platform::result<platform::file_status> named = platform::status_of(path);
        platform::result<platform::file_status> mine = platform::status_of(*f);
        if (named && mine && named->inode == mine->inode)
            return held_descriptions{std::move(*f), std::move(lock)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<file_area> parse_dirs_line(std::string_view line) {
    line = line.substr(0, line.find_first_of("\r\n"));
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    if (i == line.size() || line[i] == ';' || line[i] == '#') return std::nullopt;
    file_area a;
    if (line[i] != '/') {
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        a.name = std::string(line.substr(start, i - start));
    }
    config::for_each_option(line.substr(i), [&a](const config::line_option& o) { apply(a, o); });
    a.dir = with_slashes(a.dir);
    a.banner = with_slashes(a.banner);
    a.info = with_slashes(a.info);
    a.listed = true;
    return a;
}

void load_areas(context& n) {
    if (n.files.areas_loaded) return;
    n.files.areas_loaded = true;
    n.files.area_list.clear();
    platform::result<platform::file> f =
        platform::file::open(n.cfg.dirs_file, platform::open_mode::read);
    if (!f) {
        // No dirs file: no area is listed, and only the sysop and the callers' homes remain.
        if (f.error().error != ENOENT) core::log_failure(n, "dirs", f.error());
        return;
    }
    platform::line_reader lines(*f);
    std::string line;
    while (lines.next_line(line, dirs_line_limit)) {
        std::optional<file_area> a = parse_dirs_line(line);
        if (!a) continue;
        if (a->dir.empty()) {
            core::caller_printf(n, "error - bad %s/system/dirs line follows: \n%s\n",
                                n.cfg.kestle.c_str(), line.c_str());
            continue;
        }
        n.files.area_list.push_back(std::move(*a));
    }
    if (lines.failed()) core::log_failure(n, "dirs", lines.error());
}

std::string with_slashes(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

bool is_sysop(const context& n) {
    const users::user_record* u = n.user();
    return u && u->privilege == 9;
}

std::string display_form(std::string_view dir) {
    std::string s = with_slashes(dir);
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0])))
        s.erase(0, 2);
    return config::lower_case(s);
}

int area_status(context& n, std::string_view dir) {
    load_areas(n);
    directory_guard back(n);
    std::optional<std::string> here = change_into(n, dir);
    if (!here) return -2;
    const users::user_record* u = n.user();
    const int level = u ? u->access_level : 0;
    const int priv = u ? u->privilege : 0;
    if (const file_area* a = area_of(n, *here)) {
        if (!a->pass.empty()) return -3;
        if (a->deny) return -4;
        if (is_sysop(n)) return 0;
        if (level < a->access || priv < a->priv) return -1;
        if (!users::no_groups(a->group) && !users::in_groups(a->group, u ? u->groups : ""))
            return -1;
        return 0;
    }
    if (is_home(n, *here)) return 0;
    if (!platform::is_directory(*here)) return -2;
    return is_sysop(n) ? 0 : -1;
}

int enter_area(context& n, std::string_view dir) {
    load_areas(n);
    directory_guard back(n);
    std::optional<std::string> here = change_into(n, dir);
    if (!here) {
        core::caller_printf(n, "No such directory.\n");
        return -1;
    }
    const file_area* a = area_of(n, *here);
    if (!a) {
        if (!is_home(n, *here) && !is_sysop(n)) {
            core::caller_printf(n, "Directory not open.\n");
            return -1;
        }
        n.files.current_area = {};
        back.keep();
        return 0;
    }
    const users::user_record* u = n.user();
    // Nobody but the sysop enters a denied area.
    if (a->deny && !is_sysop(n)) {
        core::caller_printf(n, "Access DENIED.\n");
        core::log_event(n, "Denied %s", display_form(*here).c_str());
        return -1;
    }
    if (!is_sysop(n) && u && u->access_level < a->access) {
        core::caller_printf(n, "Closed - Level %d is required.\n", a->access);
        return -1;
    }
    if (!externs::check_rights(n, a->access, a->priv, a->group)) return -1;
    if (!a->pass.empty()) {
        n.in.echo_mode = -1;
        core::prompt_and_read(n, "Password: ");
        if (!config::same_word(n.in.line_buffer, a->pass)) {
            core::caller_printf(n, "Sorry, Invalid password.\n");
            return -1;
        }
    }
    n.files.current_area = *a;
    back.keep();
    return 0;
}

int open_area(context& n, std::string_view dir) {
    int result = enter_area(n, dir);
    load_descriptions(n);
    return result;
}

void load_descriptions(context& n) {
    auto& e = n.msg.edit;
    auto& s = n.files;
    e.edit_count = 0;
    s.description_matched.clear();
    s.descriptions_whole = true;
    s.descriptions_inode = 0;
    s.descriptions_size = -1;
    s.descriptions_modified_ns = 0;
    std::string here = platform::current_directory();
    const std::string name = description_file_name(n);
    if (name.empty()) {
        s.descriptions_path.clear();
        return;
    }
    s.descriptions_path = name[0] == '/' ? name : (here == "/" ? "" : here) + "/" + name;
    // Only a plain file: a FIFO or a device there would hold the caller up for ever.
    if (!platform::is_regular_file(s.descriptions_path)) return;
    platform::result<platform::file> f =
        platform::file::open(s.descriptions_path, platform::open_mode::read);
    platform::result<std::string> text =
        f ? f->read_all() : platform::result<std::string>(f.error());
    if (!text) {
        core::log_failure(n, "readfile", text.error());
        return;
    }
    if (platform::result<platform::file_status> st = platform::status_of(*f); st) {
        s.descriptions_inode = st->inode;
        s.descriptions_size = st->size;
        s.descriptions_modified_ns = st->modified_ns;
    }
    // As the editor reads a file: lines of at most 84 characters (a longer one goes on in the
    // next), cut at the first CR or LF, and one line of the buffer kept free.
    const int room = e.edit_max - 1;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t nl = text->find('\n', at);
        std::size_t end = nl == std::string::npos ? text->size() : nl;
        std::string_view whole(text->data() + at, end - at);
        // A line ends at its first CR; text after a CR inside a line would be lost by a rewrite.
        if (std::size_t cr = whole.find('\r'); cr != std::string_view::npos) {
            if (cr + 1 < whole.size()) s.descriptions_whole = false;
            whole = whole.substr(0, cr);
        }
        at = nl == std::string::npos ? text->size() : nl + 1;
        if (whole.size() > description_line_limit) s.descriptions_whole = false;
        do {
            if (e.edit_count >= room) {
                s.descriptions_whole = false;
                break;
            }
            e.line(++e.edit_count) = std::string(whole.substr(0, description_line_limit));
            whole.remove_prefix(std::min(whole.size(), description_line_limit));
        } while (!whole.empty());
        if (e.edit_count >= room && at < text->size()) {
            s.descriptions_whole = false;
            break;
        }
    }
    s.description_matched.assign(static_cast<std::size_t>(e.edit_count), false);
}

std::string find_description(context& n, std::string_view name) {
    auto& e = n.msg.edit;
    for (int i = 1; i <= e.edit_count; ++i) {
        const std::string& line = e.line(i);
        if (line.size() < name.size() || !config::same_word(line.substr(0, name.size()), name))
            continue;
        if (line.size() > name.size() && !is_blank(line[name.size()])) continue;
        if (static_cast<std::size_t>(i - 1) < n.files.description_matched.size())
            n.files.description_matched[static_cast<std::size_t>(i - 1)] = true;
        const int column = n.files.current_area.column;
        if (column > 0) {
            return static_cast<std::size_t>(column) < line.size()
                       ? line.substr(static_cast<std::size_t>(column))
                       : std::string();
        }
        std::size_t from = name.size();
        while (from < line.size() && is_blank(line[from]))
            ++from;
        return line.substr(from);
    }
    return {};
}

void purge_descriptions(context& n) {
    auto& e = n.msg.edit;
    auto& s = n.files;
    if (s.current_area.rom || !s.descriptions_whole || e.edit_count == 0) return;
    std::vector<std::string> kept;
    for (int i = 1; i <= e.edit_count; ++i)
        if (static_cast<std::size_t>(i - 1) < s.description_matched.size() &&
            s.description_matched[static_cast<std::size_t>(i - 1)])
            kept.push_back(e.line(i));
    if (static_cast<int>(kept.size()) == e.edit_count) return;
    std::optional<held_descriptions> held = hold_descriptions(n);
    if (!held || !unchanged_since_read(n)) return;
    if (write_descriptions(n, descriptions_text(kept)) != 0) return;
    e.edit_count = 0;
    for (std::string& l : kept)
        e.line(++e.edit_count) = std::move(l);
    s.description_matched.assign(kept.size(), true);
}

int add_description(context& n, std::string_view name, std::string_view description) {
    if (description.empty() || n.files.current_area.rom) return 0;
    load_descriptions(n);
    std::optional<held_descriptions> held = hold_descriptions(n);
    if (!held) return -1;
    load_descriptions(n);  // what the file holds now, under the lock
    std::string line = core::format_text(256, "%s %.44s", std::string(name).c_str(),
                                         std::string(description).c_str());
    if (!n.files.descriptions_whole) {
        platform::result<platform::file> f =
            platform::file::open(n.files.descriptions_path, platform::open_mode::append);
        platform::status s = f ? f->append(line + "\n") : f.as_status();
        if (s) s = f->close();
        if (!s) {
            core::log_failure(n, "writefile", s.error());
            return -1;
        }
        load_descriptions(n);
        return 0;
    }
    std::vector<std::string> lines;
    for (int i = 1; i <= n.msg.edit.edit_count; ++i)
        lines.push_back(n.msg.edit.line(i));
    lines.push_back(line);
    std::sort(lines.begin(), lines.end());  // byte order: upper case before lower case
    if (write_descriptions(n, descriptions_text(lines)) != 0) return -1;
    load_descriptions(n);
    return 0;
}

bool ratio_exceeded(context& n) {
    const users::user_record* u = n.user();
    if (!u || !users::test_flag(u, users::flag::uf_ratios)) return false;
    if (u->kb_downloaded <= n.cfg.gratis) return false;
    const int allowed = n.cfg.ratios[static_cast<std::size_t>(users::level_index_of(*u))];
    if (allowed == 0 || n.files.current_area.free || is_sysop(n)) return false;
    const unsigned actual = static_cast<unsigned>(u->kb_downloaded) / (u->kb_uploaded + 1u);
    if (actual <= static_cast<unsigned>(allowed)) return false;
    core::caller_printf(n, "\nSorry, your UL:DL ratio is 1:%d. It should be about 1:%d.\n",
                        static_cast<int>(actual), allowed);
    return true;
}

}  // namespace kestle::files
