// The cookie jar: sayings picked at random from a random offset, listed, and added by callers
// under the file lock; the voting notice.
#include "shell/cookies.h"

#include <cstdlib>
#include <string>

#include "config/line_split.h"
#include "config/text.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "shell/context.h"
#include "system/platform/random.h"

namespace kestle::shell {
namespace {

// Picks, lists and adds sayings in files where "|" ends each entry. A pick runs from
// cookie_command or a template escape through cookie_text to pick_cookie, which gets its offsets
// from a function handed to it and lets one_try read on from there. Listing finds a start offset
// first and then shows the file line by line. Adding writes an entry in the shape the reading side
// expects, with a line end in front and one "|" behind. The voting notice stands apart: it
// compares a number in a file with the caller's record.
constexpr int cookie_tries = 8;
constexpr std::size_t cookie_line_limit = 511;
constexpr int cookie_page = 14;  // lines between pager prompts, whatever the caller's page

std::string jar_path(const context& n, std::string_view name) {
    return n.cfg.kestle + "/system/" + std::string(name);
}

// One setting does two jobs: below 10 it is the lowest level_index that may add a cookie, and from
// 10 up it turns cookies off. With 3, a caller at level 2 can read but not add. list_cookies and
// add_cookie do not ask here, so cookie_command has to ask before it calls them.
bool cookies_off(const context& n) {
    return n.cfg.cookie_ok >= 10;
}

// A cookie file is only read when it is a plain file: a FIFO would hold the caller up for ever.
std::optional<platform::file> open_jar(const std::string& path) {
    if (!platform::is_regular_file(path)) return std::nullopt;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return std::nullopt;
    return std::move(*f);
}

// The bytes of a file from an offset on, read in blocks.
class byte_reader {
  public:
    // Keeps a reference to the file, so the file must outlive the reader.
    byte_reader(const platform::file& f, std::int64_t at) : f_(f), at_(at) {}
    // The next byte, or -1 at the end (or when the file cannot be read).
    int next() {
        if (pos_ == len_) {
            platform::result<std::size_t> got = f_.read_at(at_, buf_, sizeof buf_);
            if (!got || *got == 0) return -1;
            at_ += static_cast<std::int64_t>(*got);
            len_ = *got;
            pos_ = 0;
        }
        // The cast keeps a byte of 0xFF at 255; as a signed char it could come out as -1 and look
        // like the end.
        return static_cast<unsigned char>(buf_[pos_++]);
    }

  private:
    const platform::file& f_;
    std::int64_t at_;
    char buf_[512];
    std::size_t len_ = 0, pos_ = 0;
};

// In the 16 bytes "\nAB\n[x]|\nCD\n[y]|" the separators are at 7 and 15. An offset from 0 to 7
// stops at 7, passes over the line end at 8 and gives "CD\n[y]"; an offset from 8 to 15 stops at
// 15 and fails. Text before the first "|" is therefore never picked.
std::optional<std::string> one_try(const platform::file& jar, std::uint64_t offset) {
    byte_reader r(jar, static_cast<std::int64_t>(offset));
    int c;
    while ((c = r.next()) != -1 && c != '|') {
    }
    if (c == -1) return std::nullopt;
    if (r.next() == -1) return std::nullopt;  // the line end after the "|"
    // The end of the jar before the entry starts fails the try too (after the last "|").
    if ((c = r.next()) == -1) return std::nullopt;
    std::string text;
    for (; c != -1 && c != '|'; c = r.next())
        text.push_back(static_cast<char>(c));
    return text;
}

std::optional<std::uint64_t> system_offset(std::uint64_t length) {
    platform::result<std::uint64_t> r = platform::random_below(length);
    if (!r) return std::nullopt;
    return *r;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<std::string> pick_cookie(const platform::file& jar, const cookie_offsets& offsets) {
    platform::result<std::int64_t> size = jar.size();
    // An empty jar ends here, so the offset function is never asked for a number below 0.
    if (!size || *size <= 0) return std::nullopt;
    for (int i = 0; i < cookie_tries; ++i) {
        std::optional<std::uint64_t> at = offsets(static_cast<std::uint64_t>(*size));
        if (!at) return std::nullopt;
        // A try fails when it lands in the last entry. If that entry fills half of the jar, all
        // eight tries fail about once in 256 picks.
        if (std::optional<std::string> text = one_try(jar, *at)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> cookie_text(context& n, std::string_view name) {
    if (cookies_off(n)) return std::nullopt;
    std::optional<platform::file> jar = open_jar(jar_path(n, name));
    if (!jar) return std::nullopt;
    std::optional<std::string> text = pick_cookie(*jar, system_offset);
    // A jar that can be read but yields nothing still gives a text; none is kept for cookies
    // turned off or a file that cannot be opened.
    return text ? *text + "\n" : std::string("Huzzah!\n");
}

void random_cookie(context& n, std::string_view name) {
    std::optional<std::string> text = cookie_text(n, name);
    if (!text) return;
    if (*text == "Huzzah!\n") {
        core::caller_printf(n, "Huzzah!\n");
        return;
    }
    // The saying goes out byte by byte and never serves as a format string, so a "%" in it is
    // harmless.
    for (char c : *text)
        core::send_char(n, static_cast<unsigned char>(c));
}

void list_cookies(context& n, std::string_view name, int count) {
    std::optional<platform::file> jar = open_jar(jar_path(n, name));
    if (!jar) return;
    std::int64_t start = 0;
    // A count of 0, which COOKIE LIST and COOKIE 0 both give, takes the other branch: it counts up
    // to the first "|" and starts just after it. A file without a "|" shows nothing.
    if (count > 0) {
        platform::result<std::int64_t> size = jar->size();
        if (!size) return;
        start = core::tail_start(
            static_cast<long>(*size), count, '|',
            [](void* source, long offset, std::size_t length, char* buffer) {
                return static_cast<const platform::file*>(source)
                    ->read_exact_at(offset, buffer, length)
                    .ok();
            },
            &*jar);
    } else {
        byte_reader r(*jar, 0);
        int c;
        while ((c = r.next()) != -1 && c != '|')
            ++start;
        if (c == -1) return;
        ++start;
    }
    platform::line_reader lines(*jar, start);
    std::string line;
    int shown = 0;
    while (lines.next_line(line, cookie_line_limit)) {
        // Cuts the line at a Ctrl-Z, the old DOS end-of-file mark; the lines after it are still
        // shown.
        if (std::size_t z = line.find('\x1a'); z != std::string::npos) line.resize(z);
        for (char& c : line)
            if (c == '|') c = '\n';
        // Set again for each line. Both ways out of the loop are breaks, so the reset below it
        // always runs.
        n.out.output_break_mode = 1;
        if (core::caller_printf(n, "%s\n", line.c_str())) break;
        // Counts lines of the file, not rows on the screen: the pager asks after 14, 28 and so on,
        // and a "|" turned into a line feed adds nothing to the count.
        if (++shown % cookie_page == 0 && !core::more_prompt(n)) break;
    }
    n.out.output_break_mode = 0;
}

void add_cookie(context& n, std::string_view name) {
    if (n.call.level_index < n.cfg.cookie_ok ||
        !users::test_flag(n.user(), users::flag::uf_cookies))
        return;
    core::prompt_and_read(n, "\nEnter cookie, but no bufu.\n: ");
    // Others see it: nothing in it may steer their terminals.
    std::string answer = config::strip_controls(n.in.line_buffer);
    // Also catches an empty answer. The control characters are gone by now, so they do not count
    // towards the length.
    if (answer.size() <= 3) {
        core::caller_printf(n, "Spoilsport. No cookie for you.\n");
        return;
    }
    // A "|" inside the answer would end the entry early and leave the rest as a saying of its own.
    if (answer.find('|') != std::string::npos) {
        core::caller_printf(n, "\nNo |'s\n");
        return;
    }
    // These words are long enough to pass the length test, so a command word typed at this prompt
    // has to be caught by name.
    for (const char* word : {"cookie", "bufu", "oreo", "list"}) {
        if (config::same_word(answer, word)) {
            core::caller_printf(n,
                                "\nYour cookie is unacceptable. Type COOKIE LIST for examples.\n");
            return;
        }
    }
    const users::user_record* u = n.user();
    std::string identity = u ? config::strip_controls(u->identity) : std::string();
    // The name a caller gave himself may hold the jar's separator, which would split his entry
    // in two: the second half would come up as a cookie of its own.
    std::erase(identity, '|');
    // The leading line end is the one character one_try passes over after a "|". The blanks then
    // indent the signature by half the answer's length: 20 characters give 10 blanks.
    std::string entry = core::format_text(answer.size() + 8, "\n%s\n", answer.c_str());
    entry.append(answer.size() / 2, ' ');
    entry += core::format_text(identity.size() + 64, "[%s, %s]|", identity.c_str(),
                               core::date_text(n, 2, n.now()).c_str());
    // One write under the lock: several nodes adding at once each add a whole cookie.
    if (platform::status s = core::append_shared_text(n, jar_path(n, name), entry); !s)
        core::log_failure(n, "cookie", s.error());
}

bool voting_topic_is_new(context& n) {
    const users::user_record* u = n.user();
    std::string path = n.cfg.kestle + "/vote/current";
    if (!u || !platform::is_regular_file(path)) return false;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return false;
    platform::line_reader lines(*f);
    std::string first;
    if (!lines.next_line(first, 84)) return false;
    // Reads the number at the start of the line; a line without one gives 0. With "7" in the file,
    // a vote_index of 6 makes the topic new and 7 does not.
    long topic = std::strtol(first.c_str(), nullptr, 10);
    return u->vote_index < topic;
}

void cookie_command(context& n) {
    if (cookies_off(n)) return;
    const std::string& arg = n.in.line_words[1];
    if (config::same_word(arg, "list") || all_digits(arg)) {
        // "5" lists the last five sayings. A bare COOKIE has an empty argument, which all_digits
        // refuses, so it goes on to the show, ask and show again below.
        list_cookies(n, "cookies", all_digits(arg) ? config::leading_int(arg) : 0);
        return;
    }
    if (config::same_word(arg, "add")) {
        add_cookie(n, "cookies");
        return;
    }
    core::caller_printf(n, "\n");
    random_cookie(n, "cookies");
    add_cookie(n, "cookies");
    core::caller_printf(n, "\n");
    random_cookie(n, "cookies");
}

void install_cookie_escapes(context& n) {
    auto cookie = [&n](std::string_view name) {
        // The provider keeps only a view of the name, so the name must last as long as the table;
        // the literals passed below do. The saying is picked afresh each time the escape is asked
        // for.
        return [&n, name]() {
            escape_value v;
            v.how = escape_value::shown::to_caller;
            v.whole = true;
            if (std::optional<std::string> text = cookie_text(n, name)) v.text = *text;
            return v;
        };
    };
    n.shell.escapes.provide('C', cookie("cookies"));
    n.shell.escapes.provide('Z', cookie("zippy"));
    n.shell.escapes.provide('j', [&n]() {
        escape_value v;
        if (voting_topic_is_new(n)) {
            v.text = "  Voting topic: NEW - type VOTE\n";
            v.how = escape_value::shown::to_caller;
        }
        return v;
    });
}

}  // namespace kestle::shell
