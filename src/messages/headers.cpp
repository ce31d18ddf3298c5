// The header set: its table, the recognising of stored header lines, the values of the message
// shown last and the reply headers, Message-IDs, the header questions and editor, the short date
// of listings and rotated letters.
#include "messages/headers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "config/text.h"
#include "core/format.h"
#include "core/input.h"
#include "core/output.h"
#include "messages/context.h"

namespace kestle::messages {

namespace {

struct table_row {
    std::string_view name;
    int flags;
};

// The order is the order headers are written in.
constexpr std::array<table_row, header_count> table_rows = {{
    {"Received", 0},     {"To", 4},         {"Cc", 4},
    {"Path", 0},         {"Newsgroups", 4}, {"Subject", 0},
    {"Keywords", 0},     {"Summary", 0},    {"Return-Path", 0},
    {"From", 0},         {"Errors-To", 0},  {"Reply-To", 0},
    {"Followup-To", 0},  {"Comments", 0},   {"Control", 0},
    {"Distribution", 0}, {"Message-ID", 0}, {"References", 0},
    {"Date", 0},         {"Expires", 0},    {"Sender", 0},
    {"In-Reply-To", 0},  {"Priority", 0},   {"Organization", 0},
    {"Approved", 0},     {"Lines", 0},      {"Content-Type", 0},
    {"XRef", 4},         {"X-Mailer", 0},   {"Nntp-Posting-Host", 4},
    {"Article-I.D.", 4},
}};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && config::same_word(text.substr(0, prefix.size()), prefix);
}

std::string lower(std::string_view s) {
    return config::lower_case(s);
}

header_entry* entry_named(context& n, std::string_view name) {
    for (auto& e : n.msg.hdr.table)
        if (config::same_word(e.name, name)) return &e;
    return nullptr;
}

void add_flag(context& n, const config::word_list& names, int flag) {
    for (const auto& name : names)
        if (header_entry* e = entry_named(n, name)) e->flags |= flag;
}

// The UUCP envelope line: "From sender  Tue Dec 22 09:31:27 2026" (or ">From ..."). The time
// stamp's first colon stands 13 characters after its start.
void take_envelope(context& n, std::string_view line) {
    auto& h = n.msg.hdr;
    std::size_t blank = line.find(' ');
    std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    std::string_view sender = rest.substr(0, std::min(rest.size(), header_value_limit));
    sender = sender.substr(0, sender.find(' '));
    h[header::from] = std::string(sender);

    // The time stamp follows the sender: a colon inside the sender (an address with a colon
    // in it) is never taken for the stamp's, and nothing is read from before the line.
    std::size_t sender_end = line.size();
    if (std::size_t next = rest.find(' '); next != std::string_view::npos)
        sender_end = blank + 1 + next;
    std::size_t colon = line.find(':', sender_end);
    if (colon == std::string_view::npos || colon < sender_end + 13) return;
    h[header::date] = std::string(line.substr(colon - 13, 24));
}

}  // namespace

editor_buffer::editor_buffer(int buflines)
    : edit_max(buflines - 2 > 0 ? buflines - 2 : 1),
      lines_(static_cast<std::size_t>(edit_max) + 1) {}
std::string& editor_buffer::line(int number) {
    return lines_.at(static_cast<std::size_t>(number));
}
const std::string& editor_buffer::line(int number) const {
    return lines_.at(static_cast<std::size_t>(number));
}

void init_headers(context& n) {
    auto& table = n.msg.hdr.table;
    for (std::size_t i = 0; i < header_count; ++i) {
        table[i].name = table_rows[i].name;
        table[i].flags = table_rows[i].flags;
    }
    add_flag(n, n.cfg.ignore, header_ignore);
    add_flag(n, n.cfg.alter, header_alter);
    n.msg.edit = editor_buffer(n.cfg.buflines);
}

void clear_headers(context& n) {
    for (auto& e : n.msg.hdr.table)
        e.value.clear();
}

header_entry* parse_header_line(context& n, std::string_view line) {
    auto& h = n.msg.hdr;
    bool envelope = h[header::from].empty() && line.size() >= 5 && line[0] == 'F' &&
                    starts_with_nocase(line.substr(1), "rom ");
    if (envelope || starts_with_nocase(line, ">From ")) take_envelope(n, line);

    for (auto& e : h.table) {
        if (e.name.empty() || line.size() <= e.name.size() || line[e.name.size()] != ':') continue;
        if (!starts_with_nocase(line, e.name)) continue;
        // The colon and the blank after it are passed over, whatever the second one is.
        std::size_t from = std::min(line.size(), e.name.size() + 2);
        e.value = std::string(line.substr(from, header_value_limit));
        return &e;
    }
    return nullptr;
}

std::string* header_value(context& n, std::string_view name) {
    header_entry* e = entry_named(n, name);
    return e ? &e->value : nullptr;
}

int headers_contain(const context& n, std::string_view text) {
    std::string wanted = lower(text);
    for (const auto& e : n.msg.hdr.table)
        if (lower(e.value).find(wanted) != std::string::npos) return 1;
    return 0;
}

void ask_headers(context& n, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        header_entry* e = entry_named(n, name);
        if (!e || !e->value.empty()) continue;
        std::string shown(e->name);
        core::prompt_and_read(n, "%s: ", shown.c_str());
        e->value = n.in.line_buffer.substr(0, typed_value_limit);
    }
}

void save_previous_headers(context& n) {
    auto& h = n.msg.hdr;
    auto& p = h.previous;
    p.newsgroups = h[header::newsgroups];
    p.subject = h[header::subject];
    p.keywords = h[header::keywords];
    p.references = h[header::references];
    p.from = h[header::from];
    p.reply_to = h[header::reply_to];
    p.followup_to = h[header::followup_to];
    p.message_id = h[header::message_id];
}

void prepare_reply_headers(context& n) {
    auto& h = n.msg.hdr;
    clear_headers(n);
    const std::string& subject = h.previous.subject;
    if (!subject.empty() && !starts_with_nocase(subject, "re:"))
        h[header::subject] = core::format_text(128, "Re: %.65s", subject.c_str());
    else
        h[header::subject] = subject;
    h[header::keywords] = h.previous.keywords;
    h[header::in_reply_to] = h.previous.message_id;
    if (!h[header::subject].empty())
        core::caller_printf(n, "Subject: %s\n", listing_text(h[header::subject]).c_str());
}

std::string make_message_id(context& n) {
    static constexpr std::string_view digits = "aBcDeFgHiJkLmNoPqRsTuVwXyZ1234567890";
    auto& h = n.msg.hdr;
    ++h.message_id_sequence;
    std::uint32_t t = static_cast<std::uint32_t>(n.now() - 627777777);
    std::string number;
    for (; t != 0; t /= 36)
        number.push_back(digits[t % 36]);
    // Each node serves one call per run, so every node's sequence starts again at 1: the
    // sequences of the nodes are kept apart by their device numbers (node 1 counts 1, 2 ...,
    // node 2 counts 10001 ...), or two nodes posting in the same second would give one
    // identifier to two articles, and a news server keeps only the first.
    long sequence = h.message_id_sequence + 10000L * (n.cfg.device > 1 ? n.cfg.device - 1 : 0);
    return core::format_text(256, "%c%s%ld%c%d%c%c%s%c", '<', number.c_str(), sequence, 'k', 165,
                             'k', '@', n.cfg.node.c_str(), '>');
}

void edit_headers(context& n) {
    auto& table = n.msg.hdr.table;
    auto listed = [&](std::size_t i) {
        return (table[i].flags & header_alter) && !(table[i].flags & header_fixed);
    };
    auto list = [&] {
        core::caller_printf(n, "\n");
        for (std::size_t i = 0; i < header_count; ++i) {
            if (!listed(i)) continue;
            std::string name(table[i].name);
            core::caller_printf(n, "<%2d> %-12.12s : %s\n", static_cast<int>(i + 1), name.c_str(),
                                listing_text(table[i].value).c_str());
        }
    };
    list();
    for (;;) {
        core::prompt_and_read(n, "\nChange #, or hit RETURN: ");
        if (n.in.first_letter == '?' || n.in.first_letter == 'L') {
            list();
            continue;
        }
        std::int32_t number = n.in.line_number;
        if (number == 0) return;
        if (number > static_cast<std::int32_t>(header_count)) continue;
        std::size_t i = static_cast<std::size_t>(number - 1);
        if (!listed(i)) continue;
        // The value comes back as the start of the line, to be edited there.
        n.in.wrap_carry = listing_text(table[i].value).substr(0, typed_value_limit);
        std::string name(table[i].name);
        core::prompt_and_read(n, "<%2d> %-12.12s : ", number, name.c_str());
        table[i].value = n.in.line_buffer.substr(0, typed_value_limit);
    }
}

std::string listing_date(std::string_view date) {
    auto at = [&](std::size_t i) { return i < date.size() ? date[i] : '\0'; };
    auto piece = [](std::string_view s, std::size_t from, std::size_t count) {
        return from < s.size() ? s.substr(from, count) : std::string_view();
    };
    std::string out;
    if (at(3) == ' ' && at(7) == ' ' && at(10) == ' ') {
        // Tue Dec 22 09:31:27 2026
        out = core::format_text(16, "%2.2s %3.3s %2.2s", std::string(piece(date, 8, 2)).c_str(),
                                std::string(piece(date, 4, 3)).c_str(),
                                std::string(piece(date, 22, 2)).c_str());
    } else {
        // Tue, 22 Dec 26 09:31:27 GMT, or 22 Dec 2026 09:31:27, or with a one-digit day.
        std::size_t first = 0;
        while (first < date.size() && !std::isdigit(static_cast<unsigned char>(date[first])))
            ++first;
        std::string_view text = date.substr(first);
        std::string from(text);
        out = text.size() > 1 && text[1] == ' ' ? core::format_text(16, " %8.8s", from.c_str())
                                                : core::format_text(16, "%9.9s", from.c_str());
        auto year_at = [&](std::size_t i) {
            if (i >= text.size() || text[i] == ' ') return false;
            long v = 0;
            for (std::size_t j = i; j < text.size() && j < i + 9; ++j) {
                if (!std::isdigit(static_cast<unsigned char>(text[j]))) break;
                v = v * 10 + (text[j] - '0');
            }
            return v > 1900;
        };
        auto replace_year = [&](std::size_t i) {
            if (i + 2 <= text.size() && out.size() >= 2)
                out.replace(out.size() - 2, 2, text.substr(i, 2));
        };
        if (year_at(6))
            replace_year(8);
        else if (year_at(7))
            replace_year(9);
    }
    // The date of a stranger's message may hold anything: a listing column shows no controls.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return out;
}

void rotate_letters(std::string& line) {
    for (char& c : line) {
        if ((c >= 'a' && c <= 'm') || (c >= 'A' && c <= 'M'))
            c = static_cast<char>(c + 13);
        else if ((c >= 'n' && c <= 'z') || (c >= 'N' && c <= 'Z'))
            c = static_cast<char>(c - 13);
    }
}

std::string listing_text(std::string_view value) {
    return config::strip_controls(value);
}

}  // namespace kestle::messages
