// Addresses: the system alias table, the parts of one address, the expansion of a destination
// into the recipient list (aliases, include files, forward files, accounts) and the To value.
#include "mail/addresses.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "accounts/pass.h"
#include "config/text.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "mail/context.h"
#include "messages/headers.h"
#include "system/platform/files.h"

namespace kestle::mail {
namespace {

constexpr std::string_view separators = " \t,\r\n";
constexpr std::size_t forward_line_limit = 84;
// An include file line longer than this is cut: no address list needs more.
constexpr std::size_t include_line_limit = 255;
constexpr std::size_t to_value_limit = 88;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view without_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_special(std::string_view s) {
    return !s.empty() && (s[0] == '|' || s[0] == '>' || s[0] == '=');
}

// Where "(" at pos balances, or npos.
std::size_t comment_end(std::string_view s, std::size_t pos) {
    int depth = 0;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

// A name that can be a directory under the user directory: a forward file is looked for there
// only then, so that no typed name reaches a file outside a home directory.
bool home_name_ok(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos && !config::has_control(name);
}

// One expansion: the list it fills and the mode that decides what is told.
class expander {
  public:
    expander(context& n, recipient_list& list) : n_(n), list_(list) {}

    // False once the list is full: nothing more goes in, and the message was given once.
    bool text(std::string_view text, int depth) {
        if (full()) return false;
        if (depth > alias_depth_limit) {
            if (talks())
                core::caller_printf(n_, "\nWARNING: Alias loop - %s\n", told(text).c_str());
            return true;
        }
        std::string work(text);
        if (std::size_t lt = work.find('<'); lt != std::string::npos) {
            std::size_t gt = work.find('>', lt + 1);
            if (gt == std::string::npos) {
                if (problem())
                    core::caller_printf(n_, "Mismatched <, > pair in address: %s\n",
                                        told(work).c_str());
                return true;
            }
            work = work.substr(lt + 1, gt - lt - 1);
        }
        work = std::string(without_line_end(work));
        std::size_t i = 0;
        while (true) {
            i = work.find_first_not_of(separators, i);
            if (i == std::string::npos) break;
            const char c = work[i];
            if (c == '|' || c == '>' || c == '=') {
                if (problem()) core::caller_printf(n_, "No %c's in this context\n", c);
                return true;
            }
            if (c == '(') {
                std::size_t end = comment_end(work, i);
                if (end == std::string::npos) {
                    if (problem())
                        core::caller_printf(n_, "Unbalanced parentheses: %s\n", told(work).c_str());
                    return true;
                }
                i = end + 1;
                continue;
            }
            std::size_t end = work.find_first_of(" \t,\r\n(", i);
            if (end == std::string::npos) end = work.size();
            if (!address(std::string_view(work).substr(i, end - i), depth)) return false;
            i = end;
        }
        return true;
    }

  private:
    // A text as the caller is told it: it may come from a stranger's header (a reply to a
    // letter or an article), whose control bytes would steer his terminal.
    static std::string told(std::string_view s) {
        return messages::listing_text(without_line_end(s));
    }

    bool talks() const { return list_.mode != check_only; }
    // Counts a problem; whether to tell it.
    bool problem() {
        ++list_.problems;
        return talks();
    }

    bool full() {
        if (static_cast<long>(list_.entries.size()) <= static_cast<long>(n_.cfg.numlist))
            return false;
        if (!truncated_ && talks())
            core::caller_printf(n_, "More than %d addresses; truncated..\n", n_.cfg.numlist);
        truncated_ = true;
        return true;
    }

    // A recipient longer than a list entry holds is refused, not cut: the cut address is
    // somebody else's (or, with its host cut away, a local mailbox). A listing is only shown,
    // and its "name (identity)" lines are cut.
    bool add(std::string recipient) {
        if (full()) return false;
        if (recipient.size() > recipient_size) {
            if (list_.mode != listing) {
                if (problem())
                    core::caller_printf(n_, "Unsupported address: %s\n", told(recipient).c_str());
                return true;
            }
            recipient.resize(recipient_size);
        }
        list_.entries.push_back(std::move(recipient));
        return true;
    }

    bool address(std::string_view a, int depth) {
        address_parts p = split_address(a);
        if (!p.host.empty() && is_local_host(n_, p.host)) p.host.clear();
        const std::string whole(a);
        if (p.host.find('@') != std::string::npos) {
            if (problem())
                core::caller_printf(n_, "Unsupported address: %s\n", told(whole).c_str());
            return true;
        }
        if (p.user.empty()) {
            if (problem())
                core::caller_printf(n_, "Braindamaged address: %s\n", told(whole).c_str());
            return true;
        }
        if (!p.host.empty()) return add(whole);
        return local_name(p.user, depth);
    }

    bool local_name(const std::string& name, int depth) {
        for (const alias_line& line : n_.mail.system_aliases) {
            if (!config::same_word(line.name, name)) continue;
            const std::string& e = line.expansion;
            if (is_special(e)) return add(e);
            if (!e.empty() && e[0] == '+') return include_file(trim_blanks(e.substr(1)), depth + 1);
            if (!text(e, depth + 1)) return false;
            for (const std::string& more : line.continuations)
                if (!text(more, depth + 1)) return false;
            return true;
        }
        if (std::string forward = forward_line(name); !forward.empty())
            return text(forward, depth + 1);
        std::optional<users::user_record> u = accounts::namepw(n_, name);
        if (!u) {
            if (problem()) core::caller_printf(n_, "No such user: %s\n", told(name).c_str());
            return true;
        }
        const std::string lower = config::lower_case(u->name);
        if (list_.mode == listing)
            return add(core::format_text(256, "%s (%s)", lower.c_str(), u->identity.c_str()));
        if ((list_.mode == sending || list_.mode == adding) && u->access_level < 0) {
            core::caller_printf(n_, "Can't send mail to: %s\n", lower.c_str());
            return true;
        }
        return add(lower);
    }

    // The first line of the user's forward file, or empty. Only a plain file is read: a device
    // or a pipe there would hold the call.
    std::string forward_line(const std::string& name) {
        std::string home = config::lower_case(name).substr(0, 8);
        if (!home_name_ok(home)) return {};
        const std::string path = n_.cfg.user + "/" + home + "/forward";
        if (!platform::is_regular_file(path)) return {};
        platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
        if (!f) return {};
        platform::line_reader lines(*f);
        std::string line;
        if (!lines.next_line(line, forward_line_limit)) return {};
        return std::string(trim_blanks(line));
    }

    // A relative include name is one of the system directory, beside the alias table that
    // names it.
    bool include_file(std::string_view name, int depth) {
        std::string path(name);
        if (path.empty() || path[0] != '/') path = n_.cfg.kestle + "/system/" + path;
        const platform::file_kind kind = platform::kind_of(path);
        if (kind != platform::file_kind::regular) {
            core::log_error(n_, "alias", path,
                            kind == platform::file_kind::missing     ? ENOENT
                            : kind == platform::file_kind::directory ? EISDIR
                                                                     : ENODEV);
            return true;
        }
        platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
        if (!f) {
            core::log_error(n_, "alias", path, f.error().error);
            return true;
        }
        platform::line_reader lines(*f);
        std::string line;
        while (lines.next_line(line, include_line_limit)) {
            if (line.empty() || line[0] == '#') continue;
            if (!text(line, depth)) return false;
        }
        if (lines.failed()) core::log_error(n_, "alias", path, lines.error().error);
        return true;
    }

    context& n_;
    recipient_list& list_;
    bool truncated_ = false;
};

}  // namespace

std::vector<alias_line> parse_alias_table(std::string_view text) {
    std::vector<alias_line> table;
    bool continuing = false;  // the line before was an alias or one of its continuations
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = without_line_end(line);
        if (!line.empty() && is_blank(line[0])) {
            std::string_view more = trim_blanks(line);
            if (continuing && !more.empty()) table.back().continuations.emplace_back(more);
            continue;
        }
        continuing = false;
        if (line.empty()) continue;
        std::size_t name_end = line.find_first_of(" \t:");
        if (name_end == std::string_view::npos) name_end = line.size();
        alias_line a;
        a.name = std::string(line.substr(0, name_end));
        std::string_view rest = line.substr(name_end);
        std::size_t from = rest.find_first_not_of(" \t:");
        a.expansion = from == std::string_view::npos ? std::string()
                                                     : std::string(trim_blanks(rest.substr(from)));
        table.push_back(std::move(a));
        continuing = true;
    }
    return table;
}

void load_system_aliases(context& n) {
    n.mail.system_aliases.clear();
    const std::string path = n.cfg.kestle + "/system/aliases";
    const platform::file_kind kind = platform::kind_of(path);
    if (kind == platform::file_kind::missing) return;
    // Read once at start-up: a pipe under the name would hold the run before it begins.
    if (kind != platform::file_kind::regular) {
        core::log_error(n, "alias", path, kind == platform::file_kind::directory ? EISDIR : ENODEV);
        return;
    }
    platform::result<std::string> text = platform::read_file(path);
    if (!text) {
        core::log_failure(n, "alias", text.error());
        return;
    }
    n.mail.system_aliases = parse_alias_table(*text);
}

address_parts split_address(std::string_view address) {
    if (std::size_t at = address.find('@'); at != std::string_view::npos)
        return {std::string(address.substr(0, at)), std::string(address.substr(at + 1))};
    if (address.find('%') != std::string_view::npos) return {std::string(address), "outside"};
    if (std::size_t bang = address.rfind('!'); bang != std::string_view::npos) {
        std::size_t before = bang == 0 ? std::string_view::npos : address.rfind('!', bang - 1);
        std::size_t from = before == std::string_view::npos ? 0 : before + 1;
        return {std::string(address.substr(bang + 1)),
                std::string(address.substr(from, bang - from))};
    }
    return {std::string(address), {}};
}

bool is_local_host(const context& n, std::string_view host) {
    if (config::same_word(host, n.cfg.node) || config::same_word(host, n.cfg.uucpname)) return true;
    return std::any_of(n.cfg.alias.begin(), n.cfg.alias.end(),
                       [&](const std::string& word) { return config::same_word(host, word); });
}

bool is_network_address(std::string_view r) {
    return r.find_first_of("@!%") != std::string_view::npos;
}

int expand(context& n, int mode, std::string_view text) {
    recipient_list& list = n.mail.recipients;
    if (mode != adding) list = {};
    list.mode = mode;
    const std::size_t before = list.entries.size();
    expander(n, list).text(text, 0);
    list.added = static_cast<int>(list.entries.size() - before);
    std::sort(list.entries.begin(), list.entries.end());
    auto last = std::unique(
        list.entries.begin(), list.entries.end(),
        [](const std::string& a, const std::string& b) { return config::same_word(a, b); });
    list.entries.erase(last, list.entries.end());
    return static_cast<int>(list.entries.size());
}

std::string to_value(std::string_view text) {
    std::string out;
    if (text.find('<') != std::string_view::npos) {
        out = std::string(without_line_end(text));
    } else {
        std::size_t i = 0;
        bool pending = false;  // a run of separators before the next piece
        while (i < text.size()) {
            const char c = text[i];
            if (separators.find(c) != std::string_view::npos) {
                pending = !out.empty();
                ++i;
                continue;
            }
            if (pending) out += c == '(' ? " " : ", ";
            pending = false;
            if (c == '(') {
                std::size_t end = comment_end(text, i);
                std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
                out += without_line_end(text.substr(i, stop - i));
                i = stop;
                continue;
            }
            std::size_t end = text.find_first_of(" \t,\r\n(", i);
            if (end == std::string_view::npos) end = text.size();
            out += text.substr(i, end - i);
            i = end;
        }
    }
    if (out.size() > to_value_limit) out.resize(to_value_limit);
    return out;
}

void set_to(context& n, std::string_view text) {
    n.msg.hdr[messages::header::to] = to_value(text);
}

}  // namespace kestle::mail
