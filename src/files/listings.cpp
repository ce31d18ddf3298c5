// Listings of the file areas: a directory with its descriptions, the master and new-files
// listings, the search, and the dates typed for new files.
#include "files/listings.h"

#include <algorithm>

#include "config/line_split.h"
#include "config/text.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "files/areas.h"
#include "files/context.h"
#include "shell/file_names.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::files {
namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;

bool hidden_name(std::string_view name) {
    return name.empty() || name[0] == '@' || name[0] == '.';
}

struct dir_entry {
    std::string name;
    bool directory = false;
    bool plain = false;  // a regular file (a link followed)
    std::int64_t size = 0;
    std::int64_t modified = 0;  // on the program clock
};

// The names of a directory that match the pattern, with what they are, in name order (the
// system's own order means nothing to a caller).
std::vector<dir_entry> matching_entries(context& n, const std::string& dir,
                                        std::string_view pattern) {
    std::vector<dir_entry> out;
    platform::result<platform::open_directory> d = platform::open_directory::open(dir);
    if (!d) return out;
    platform::result<std::vector<platform::directory_entry>> names = d->entries();
    if (!names) return out;
    for (const platform::directory_entry& e : *names) {
        if (!shell::wildcard_match(pattern, e.name)) continue;
        platform::result<platform::file_status> st = d->status_of_entry(e.name);
        if (!st) continue;  // gone meanwhile, or a link to nothing
        dir_entry x;
        x.name = e.name;
        x.directory = st->kind == platform::file_kind::directory;
        x.plain = st->kind == platform::file_kind::regular;
        x.size = st->size;
        x.modified = st->modified_ns / ns_per_second + n.clock_offset;
        out.push_back(std::move(x));
    }
    std::sort(out.begin(), out.end(),
              [](const dir_entry& a, const dir_entry& b) { return a.name < b.name; });
    return out;
}

// Seven columns of size: bytes while they fit, then kilobytes, then megabytes, so that a large
// file's size is never shown cut to its first digits.
std::string size_column(std::int64_t size) {
    if (size < 10'000'000) return core::format_text(16, "%7ld", static_cast<long>(size));
    if (size < 1'000'000LL * 1024)
        return core::format_text(16, "%6ldk", static_cast<long>(size / 1024));
    return core::format_text(16, "%6ldM", static_cast<long>(size / (1024 * 1024)));
}

void check_carrier(context& n) {
    if (!n.call.local_call && !n.call.port_idle && !core::line_carrier(n))
        core::confirm_carrier_loss(n);
}

// Where a listing that visits other areas started; put back on every way out. The description
// file is read again on the normal way out only (reading it may report to the caller).
class area_return {
  public:
    explicit area_return(context& n)
        : n_(n), dir_(platform::current_directory()), area_(n.files.current_area) {}
    ~area_return() {
        if (done_) return;
        if (platform::status s = platform::change_directory(dir_); !s)
            core::log_line(n_, "errors",
                           core::format_text(256, "chdir: %s", s.error().text().c_str()));
        n_.files.current_area = area_;
    }
    area_return(const area_return&) = delete;
    area_return& operator=(const area_return&) = delete;
    // Back in the first area, as the caller left it: its password is not asked again.
    void now() {
        done_ = true;
        if (platform::status s = platform::change_directory(dir_); !s)
            core::log_failure(n_, "chdir", s.error());
        n_.files.current_area = area_;
        load_descriptions(n_);
    }

  private:
    context& n_;
    std::string dir_;
    file_area area_;
    bool done_ = false;
};

// Stops a walk over the areas once the caller stopped the output.
bool output_stopped(context& n) {
    return n.files.listing_stopped;
}

}  // namespace

int list_files(context& n, std::string_view pattern_text, std::int64_t since) {
    std::string pattern = with_slashes(pattern_text);
    std::size_t slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : pattern.substr(0, slash);
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<dir_entry> found = matching_entries(n, dir, last);

    // A subdirectory named: its own listing, and back.
    if (!shell::has_wildcards(last) && !found.empty() && found[0].directory &&
        config::same_word(found[0].name, last)) {
        area_return back(n);
        if (open_area(n, pattern) != 0) {
            back.now();
            return 0;
        }
        int count = list_files(n, "*.*", since);
        back.now();
        return count;
    }

    n.files.listing_stopped = false;
    std::fill(n.files.description_matched.begin(), n.files.description_matched.end(), false);
    int count = 0;
    bool printed_directories = false, any_file = false, stopped = false;
    for (int pass = 0; pass < 2; ++pass) {
        const bool directories = pass == 0;
        if (!directories && printed_directories && !stopped) core::caller_printf(n, "\n");
        for (const dir_entry& e : found) {
            if (directories ? !e.directory : !e.plain) continue;
            if (hidden_name(e.name)) continue;
            if (since > 0 && e.modified < since) continue;
            ++count;
            if (!directories) any_file = true;
            // Matched even when not shown, so that a stopped listing purges nothing it skipped.
            std::string description = find_description(n, e.name);
            if ((directories && since > 0) || stopped) continue;
            std::string size =
                directories ? core::format_text(16, "%7s", "< DIR >") : size_column(e.size);
            std::string date = core::date_text(n, 2, e.modified);
            n.out.output_break_mode = 1;
            if (core::caller_printf(n, "\n%-13.13s%7.7s%12.12s   %.44s",
                                    config::lower_case(e.name).c_str(), size.c_str(), date.c_str(),
                                    description.c_str()))
                stopped = true;
            if (directories) printed_directories = true;
        }
    }
    n.out.output_break_mode = 0;
    n.files.listing_stopped = stopped;
    if (any_file)
        core::caller_printf(n, "\n");
    else if (count == 0)
        core::caller_printf(n, "No files found.\n");
    // A listing since a date leaves out files that are still there: their lines stay.
    if (pattern == "*.*" && since <= 0) purge_descriptions(n);
    return count;
}

void master_list(context& n, std::int64_t since) {
    load_areas(n);
    area_return back(n);
    n.files.listing_stopped = false;
    // A copy: entering an area may not change the list, but the walk should not depend on it.
    const std::vector<file_area> areas = n.files.area_list;
    for (const file_area& a : areas) {
        if (a.hide || (since > 0 && a.rom)) continue;
        if (area_status(n, a.dir) == 0 && open_area(n, a.dir) == 0) {
            std::vector<dir_entry> all = matching_entries(n, ".", "*.*");
            bool any = std::any_of(all.begin(), all.end(), [since](const dir_entry& e) {
                return !hidden_name(e.name) && (e.directory || e.plain) &&
                       (since <= 0 || e.modified >= since);
            });
            if (any) {
                core::caller_printf(n, "\nDirectory of %s:\n",
                                    display_form(platform::current_directory()).c_str());
                list_files(n, "*.*", since);
            }
        }
        check_carrier(n);
        if (output_stopped(n)) break;
    }
    back.now();
}

void find_files(context& n, std::string_view pattern) {
    load_areas(n);
    area_return back(n);
    n.files.listing_stopped = false;
    bool found_any = false;
    const std::vector<file_area> areas = n.files.area_list;
    for (const file_area& a : areas) {
        if (a.hide) continue;
        if (area_status(n, a.dir) == 0 && open_area(n, a.dir) == 0) {
            std::vector<dir_entry> hits = matching_entries(n, ".", with_slashes(pattern));
            bool any = std::any_of(hits.begin(), hits.end(), [](const dir_entry& e) {
                return !hidden_name(e.name) && (e.directory || e.plain);
            });
            if (any) {
                found_any = true;
                core::caller_printf(n, "\nFound in %s:\n",
                                    display_form(platform::current_directory()).c_str());
                list_files(n, pattern, 0);
            }
        }
        check_carrier(n);
        if (output_stopped(n)) break;
    }
    back.now();
    if (!found_any) core::caller_printf(n, "No items were found.\n");
}

std::optional<std::int64_t> parse_new_files_date(context& n, std::string_view text) {
    std::size_t first = text.find('-'), last = text.rfind('-');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    // No month name after the first dash is as malformed as a missing dash.
    int month = core::month_index(text.substr(first + 1));
    if (month < 0) return std::nullopt;
    std::int64_t day = config::leading_number(text);
    std::int64_t year = config::leading_number(text.substr(last + 1));
    if (day < 1 || day > 31 || year < 0 || year > 9999) return std::nullopt;
    // Two-digit years as every date text of the system shows them: 70..99 are 19xx, 00..69 20xx.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    return core::clock_from_fields(n.cfg, static_cast<int>(year), month, static_cast<int>(day), 0,
                                   0, 0);
}

}  // namespace kestle::files
