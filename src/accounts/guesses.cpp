// The failed-password file: read, and rewritten in place under its lock (every node locks this
// very file), as the channel file is.
#include "accounts/guesses.h"

#include <algorithm>
#include <cstdlib>

#include "accounts/context.h"
#include "config/line_split.h"
#include "config/text.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/shared_files.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

// Keeps a count of consecutive failed passwords per typed name in a text file that the nodes
// share. Changes go through update, which locks the file, parses it, lets the caller edit the
// entries, prunes them and writes them back. Lookups only read, and must test an entry's age
// themselves because pruning happens only on a write. The delay is worked out from the count
// alone; nothing here waits.
std::string path_of(const context& n) {
    return n.cfg.kestle + "/admin/guesses";
}

// Typed names that agree in their first 11 characters, whatever their case, share one count.
// Everything stored or looked up must pass through here, or it will not match.
std::string key_of(std::string_view name) {
    std::string k = config::lower_case(name);
    if (k.size() > 11) k.resize(11);
    return k;
}

// The entries that still count: forgotten ones go, and at most guesses_kept stay, newest first.
void prune(std::vector<guess_entry>& e, std::int64_t now) {
    // An entry exactly guesses_forgotten seconds old still counts, the same limit as in
    // failures_of.
    std::erase_if(e, [now](const guess_entry& g) { return now - g.last > guesses_forgotten; });
    std::stable_sort(e.begin(), e.end(),
                     [](const guess_entry& a, const guess_entry& b) { return a.last > b.last; });
    if (e.size() > guesses_kept) e.resize(guesses_kept);
}

// Reads, changes and writes the file under its lock.
template <class Change>
void update(context& n, Change change) {
    std::string path = path_of(n);
    platform::result<platform::file> f = core::open_shared(n, path, platform::open_mode::create);
    if (!f) return;  // like a log that cannot be opened: the login goes on
    // Taken before the read, so that two nodes adding a failure at once cannot both start from the
    // same old count.
    core::shared_lock lock(n, *f);
    platform::result<std::string> text = f->read_all();
    std::vector<guess_entry> entries = text ? parse_guesses(*text) : std::vector<guess_entry>{};
    change(entries);
    prune(entries, n.now());
    std::string out = format_guesses(entries);
    platform::status s = f->write_at(0, out);
    // The new text may be shorter than the old, and without the cut the old tail would be parsed
    // as further entries.
    if (s) s = f->truncate(static_cast<std::int64_t>(out.size()));
    lock.release();
    if (!s) core::log_failure(n, "guesses", s.error());
}

}  // namespace

std::vector<guess_entry> parse_guesses(std::string_view text) {
    std::vector<guess_entry> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Adding 1 to npos would wrap to 0 and read the same
        // line forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        config::split_fields f = config::split_line_text(line);
        if (f.arg_count != 2) continue;
        guess_entry g;
        std::int64_t failures = config::leading_number(f.words[0]);
        g.last = config::leading_number(f.words[1]);
        g.name = key_of(f.words[2]);
        // Checked while still 64 bits wide, so the narrowing to int below cannot change the value.
        if (failures <= 0 || failures > 1'000'000 || g.last <= 0) continue;
        g.failures = static_cast<int>(failures);
        out.push_back(std::move(g));
    }
    return out;
}

std::string format_guesses(const std::vector<guess_entry>& entries) {
    std::string out;
    for (const guess_entry& g : entries)
        out += core::format_text(64, "%d %lld %s\n", g.failures, static_cast<long long>(g.last),
                                 g.name.c_str());
    return out;
}

int guess_delay_seconds(int failures) {
    // Three tries are a caller's mistakes; from then on each failure doubles the wait.
    if (failures < 3) return 0;
    // Capping the shift keeps it defined for large counts. Failures 3, 4, 5, 6 and 7 give 1, 2, 4,
    // 8 and 16 seconds; from 8 on, 32 is cut to 30.
    int shift = std::min(failures - 3, 5);
    return std::min(30, 1 << shift);
}

int failures_of(context& n, std::string_view name) {
    std::string path = path_of(n);
    if (!platform::is_regular_file(path)) return 0;
    platform::result<std::string> text = platform::read_file(path);
    if (!text) return 0;
    std::string key = key_of(name);
    for (const guess_entry& g : parse_guesses(*text))
        if (g.name == key && n.now() - g.last <= guesses_forgotten) return g.failures;
    return 0;
}

void record_failure(context& n, std::string_view name) {
    std::string key = key_of(name);
    if (key.empty()) return;
    int now_failing = 0;
    update(n, [&](std::vector<guess_entry>& entries) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const guess_entry& g) { return g.name == key; });
        if (it == entries.end() || n.now() - it->last > guesses_forgotten) {
            // A forgotten run starts afresh: a name with 9 old failures goes to 1, not 10. Both
            // erase and push_back can invalidate the iterator, so it is set again below.
            if (it != entries.end()) entries.erase(it);
            entries.push_back({key, 0, 0});
            it = entries.end() - 1;
        }
        ++it->failures;
        it->last = n.now();
        now_failing = it->failures;
    });
    // Logged at 10, 20, 30 and so on, once update has released the lock. The count stays 0 if the
    // file could not be opened.
    if (now_failing > 0 && now_failing % guesses_told == 0)
        core::log_event(n, "Password guessing: %d failed logins for %s", now_failing, key.c_str());
}

void clear_failures(context& n, std::string_view name) {
    if (failures_of(n, name) == 0) return;  // the file is only written when it changes
    std::string key = key_of(name);
    update(n, [&](std::vector<guess_entry>& entries) {
        std::erase_if(entries, [&](const guess_entry& g) { return g.name == key; });
    });
}

}  // namespace kestle::accounts
