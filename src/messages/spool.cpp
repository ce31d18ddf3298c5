// The local spool's eight news operations. Each looks at the forum's directory as the spool
// defines it, or asks the forum's index, which answers exactly as that would; when the index
// cannot be used (turned off, missing and not makeable, damaged) the directory is walked.
#include "messages/spool.h"

#include "messages/headers.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/output.h"
#include "extern/externs.h"
#include "messages/context.h"
#include "messages/news_source.h"
#include "messages/spool_index.h"
#include "system/platform/directory.h"

namespace kestle::messages {

std::int32_t article_number(std::string_view name) {
    std::int64_t v = 0;
    for (char ch : name) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + (ch - '0');
        if (v > INT32_MAX) return 0;
    }
    return static_cast<std::int32_t>(v);
}

namespace {

// A forum's own part of its directory: dots become slashes (comp.os.msdos is comp/os/msdos, and
// no name can climb out of its base with "..": nothing of it is left), and every component is
// cut to pathwidth.
std::string forum_part(std::string text, int pathwidth) {
    std::replace(text.begin(), text.end(), '.', '/');
    std::string out;
    out.reserve(text.size());
    std::size_t width = pathwidth > 0 ? static_cast<std::size_t>(pathwidth) : 0;
    std::size_t part = 0;
    for (char ch : text) {
        if (ch == '/' || ch == '\\') {
            part = 0;
            out.push_back(ch);
        } else if (width == 0 || part++ < width) {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

std::string spool_directory(context& n, const config::forum_entry& forum) {
    // The rules map a forum's name onto the spool; the directory the sysop names it under is a
    // path of this machine and stays as written (a base in ~/.local or a component longer than
    // pathwidth is common here). So: a base directory and the converted name; or the forum's
    // own dir with its last component converted (d:/spool/loc.al is d:/spool/loc/al).
    std::string out;
    if (forum.dir) {
        const std::string& dir = *forum.dir;
        std::size_t cut = dir.find_last_of("/\\");
        std::size_t keep = cut == std::string::npos ? 0 : cut + 1;
        out = dir.substr(0, keep) + forum_part(dir.substr(keep), n.cfg.pathwidth);
    } else if (forum.base_dir) {
        out = *forum.base_dir + "/" + forum_part(forum.name, n.cfg.pathwidth);
    } else {
        return {};
    }
    if (forum.type == config::forum_local && !platform::is_directory(out))
        (void)platform::make_directories(out, platform::private_directories);
    return out;
}

std::string article_path(context& n, std::int32_t number) {
    const config::forum_entry* f = n.msg.forums.current();
    if (!f) return {};
    std::string dir = spool_directory(n, *f);
    if (dir.empty()) return {};
    return dir + "/" + std::to_string(number);
}

namespace {

// For the length of one operation: the articles read are a news server's (a USENET forum's),
// which it may keep in wire format; a board's articles never are.
class server_articles {
  public:
    explicit server_articles(context& n) : n_(n), was_(n.msg.hdr.news_server_articles) {
        const config::forum_entry* f = n.msg.forums.current();
        n.msg.hdr.news_server_articles = f && f->type == config::forum_usenet;
    }
    ~server_articles() { n_.msg.hdr.news_server_articles = was_; }
    server_articles(const server_articles&) = delete;
    server_articles& operator=(const server_articles&) = delete;

  private:
    context& n_;
    bool was_;
};

// One operation's view of the current forum's spool. Whether an article is there is one look at
// its own name, as the spool defines it; the numbers around it come from the index when it is
// current, else from a walk of the directory; header values come from the index when it has
// them for the article's file as it is now, else from the file.
class spool_view {
  public:
    explicit spool_view(context& n) : n_(n), articles_(n) {
        const config::forum_entry* f = n.msg.forums.current();
        if (f) dir_ = spool_directory(n, *f);
        if (dir_.empty()) return;
        // The directory stays open for the operation: its names are looked up beside it.
        if (platform::result<platform::open_directory> d = platform::open_directory::open(dir_)) {
            open_ = std::move(*d);
            lookup_ = spool_lookup_for(n, dir_, open_);
        }
    }

    std::string path(std::int32_t number) const { return dir_ + "/" + std::to_string(number); }

    // The article's own file is there (a regular file: a directory or a device of that name is
    // no article).
    bool has_article(std::int32_t number) { return kind(number) == platform::file_kind::regular; }

    // The nearest number beyond or before number, as the walk gives it; 0 when none.
    std::int32_t neighbour(std::int32_t number, int direction) {
        if (lookup_) return lookup_->neighbour(number, direction);
        std::int32_t best = 0;
        walk([&](std::int32_t v) {
            if (direction > 0 ? v > number && (best == 0 || v < best)
                              : v < number && (best == 0 || v > best))
                best = v;
        });
        return best;
    }

    std::pair<std::int32_t, std::int32_t> range() {
        if (lookup_) return lookup_->range();
        std::int32_t low = 0, high = 0;
        walk([&](std::int32_t v) {
            if (low == 0 || v < low) low = v;
            if (v > high) high = v;
        });
        return {low, high};
    }

    // The header set as read_header_block of the article's file leaves it.
    void read_headers(std::int32_t number) {
        const std::optional<platform::file_status>& st = status(number);
        if (!st || st->kind != platform::file_kind::regular) {
            clear_headers(n_);
            return;
        }
        if (lookup_) {
            if (std::optional<value_list> v = lookup_->values(number, *st)) {
                clear_headers(n_);
                for (const auto& [position, text] : *v)
                    n_.msg.hdr.table[static_cast<std::size_t>(position)].value.assign(text);
                return;
            }
        }
        read_file(number, *st);
    }

    // One header's value of the article, as read_header_block would give it; the header set
    // itself is filled only when the file is read (set_filled says which).
    std::string value_of(std::int32_t number, std::size_t position, bool& set_filled) {
        const std::optional<platform::file_status>& st = status(number);
        if (lookup_ && st && st->kind == platform::file_kind::regular) {
            if (std::optional<value_list> v = lookup_->values(number, *st)) {
                set_filled = false;
                for (const auto& [p, text] : *v)
                    if (static_cast<std::size_t>(p) == position) return std::string(text);
                return {};
            }
        }
        read_headers(number);
        set_filled = true;
        return n_.msg.hdr.table[position].value;
    }

  private:
    // What the article's name is in the directory, following links: looked at once for the
    // operation; missing when the directory is.
    const std::optional<platform::file_status>& status(std::int32_t number) {
        if (number != status_number_) {
            status_number_ = number;
            status_.reset();
            if (number > 0 && !open_.path().empty())
                if (platform::result<platform::file_status> st =
                        open_.status_of_entry(std::to_string(number)))
                    status_ = *st;
        }
        return status_;
    }
    platform::file_kind kind(std::int32_t number) {
        const std::optional<platform::file_status>& st = status(number);
        return st ? st->kind : platform::file_kind::missing;
    }

    void read_file(std::int32_t number, const platform::file_status& st) {
        std::int64_t began = platform::monotonic_ns();
        read_header_block(n_, text_ref{1, path(number), 0, 0});
        if (lookup_) lookup_->learn(number, st, began);
    }

    template <class F>
    void walk(F&& f) {
        if (dir_.empty()) return;
        ++n_.msg.spool_index.counters.directory_scans;
        if (open_.path().empty()) return;  // a missing directory holds no articles
        platform::result<std::vector<platform::directory_entry>> names = open_.entries();
        if (!names) return;
        for (const platform::directory_entry& e : *names) {
            std::int32_t v = article_number(e.name);
            if (v == 0) continue;
            platform::file_kind kind = e.kind;
            if (!e.kind_known) {
                platform::result<platform::file_status> st = open_.status_of_entry(e.name);
                if (!st) continue;
                kind = st->kind;
            }
            if (kind == platform::file_kind::regular) f(v);
        }
    }

    context& n_;
    server_articles articles_;
    std::string dir_;
    platform::open_directory open_;         // not open (no path) when the directory is missing
    std::unique_ptr<spool_lookup> lookup_;  // null: every answer from the directory itself
    std::int32_t status_number_ = 0;
    std::optional<platform::file_status> status_;
};

int open_(context&) {
    return 0;
}

void close_(context&) {}

int read_(context& n, std::int32_t number, const std::string* path) {
    std::string p = article_path(n, number);
    if (!path) n.msg.hdr.current_article_path = p;
    if (number <= 0 || p.empty() || !platform::is_regular_file(p)) return 0;
    if (path) {
        // A copy of the article into a file, without showing it.
        platform::result<std::string> text = platform::read_file(p);
        if (!text) return 0;
        return platform::replace_file(*path, *text) ? 1 : 0;
    }
    // An article that is there but cannot be read is not available either.
    server_articles articles(n);
    return show_message_file(n, p, 0) < 0 ? 0 : 1;
}

void range_(context& n) {
    config::forum_entry* f = n.msg.forums.current();
    if (!f) return;
    spool_view s(n);
    auto [low, high] = s.range();
    f->low = low;
    f->high = high;
}

std::int32_t stat_in(context& n, spool_view& s, std::int32_t number, int direction) {
    if (s.has_article(number)) {
        n.msg.forums.current_article = number;
        return number;
    }
    std::int32_t found = s.neighbour(number, direction < 0 ? -1 : 1);
    if (found) n.msg.forums.current_article = found;
    return found;
}

std::int32_t stat_(context& n, std::int32_t number, int direction) {
    spool_view s(n);
    return stat_in(n, s, number, direction);
}

// The hand-over to the news transport: the "news" entry of the _system extern group, with the
// article as its argument and its standard input, the console redirected. The forum is not
// passed: the article's Newsgroups names the groups.
int post_(context& n, std::string_view, const std::string& article) {
    const extern_runner& run = n.msg.posting.hand_over;
    int status = run ? run(n, "_system", "news", article, article, true)
                     : externs::run_extern(n, "_system", "news", article, article, true);
    return status == 0 ? 0 : -1;
}

void list_(context& n, std::string_view header_name, std::int32_t first, std::int32_t last) {
    std::string* v = header_value(n, header_name);
    if (!v) return;
    std::size_t position = 0;
    while (position < header_count && &n.msg.hdr.table[position].value != v)
        ++position;
    if (position == header_count) return;
    spool_view s(n);
    int counted = 0;
    std::int32_t read_last = 0;  // the article whose header block was read last
    bool set_filled = true;
    for (std::int64_t at = first; at <= last; ++at) {
        auto number = static_cast<std::int32_t>(at);
        if (!s.has_article(number)) {
            // As news_stat (number, +1): the next article, which becomes the current one.
            std::int32_t next = s.neighbour(number, 1);
            if (next == 0) break;
            n.msg.forums.current_article = next;
            if (next > last) break;
            number = next;
            at = next;
        }
        std::string value = s.value_of(number, position, set_filled);
        read_last = number;
        if (value.empty()) continue;
        n.out.output_break_mode = 1;
        if (core::caller_printf(n, "%03ld: %s\n", static_cast<long>(number),
                                listing_text(value).c_str()))
            break;
        ++counted;
        if (n.out.lines_per_page > 0 && counted % n.out.lines_per_page == 0 &&
            !core::more_prompt(n))
            break;
    }
    // The header set holds what the last header block read gave, as if each had been read.
    if (read_last && !set_filled) s.read_headers(read_last);
}

void peek_(context& n, std::int32_t number) {
    spool_view s(n);
    s.read_headers(number);
}

const news_ops local_ops{open_, close_, read_, range_, stat_, post_, list_, peek_};

}  // namespace

const news_ops& local_spool_ops() {
    return local_ops;
}

}  // namespace kestle::messages
