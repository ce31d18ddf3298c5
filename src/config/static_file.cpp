// The 100 keywords of the static file and how each line of it is read.
#include "config/static_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "config/line_split.h"
#include "config/text.h"

namespace kestle::config {
namespace {

using S = settings;
constexpr unsigned req = item_required;

// Ties each keyword to the settings member it fills. The type of a row must match the type of its
// member, because store_static_value picks the member pointer with std::get by that type and a
// mismatch throws at run time. Obsolete rows carry an empty target, which is not read. Row order
// is also the order in which missing required items are reported.
std::vector<static_item> make_items() {
    using T = item_type;
    return {
        {"alias", T::word_list, 0, &S::alias},
        {"alter", T::word_list, 0, &S::alter},
        {"answer", T::string, 0, &S::answer},
        {"ask", T::word_list, 0, &S::ask},
        {"auto-ata", T::string, 0, &S::auto_ata},
        {"auto-login", T::optional_string, 0, &S::auto_login},
        {"backbone", T::string, 0, &S::backbone},
        {"bar", T::string, 0, &S::bar},
        {"beeps", T::integer, 0, &S::beeps},
        {"bin", T::string, 0, &S::bin},
        {"boardname", T::string, 0, &S::boardname},
        {"buflines", T::integer, 0, &S::buflines},
        {"calls", T::level_table, 0, &S::calls},
        {"channel", T::string, 0, &S::channel},
        {"charsize", T::integer, 0, &S::charsize},
        {"chat_ok", T::integer, 0, &S::chat_ok},
        {"ch_level", T::integer, 0, &S::ch_level},
        {"ch_name", T::integer, 0, &S::ch_name},
        {"ch_rank", T::integer, 0, &S::ch_rank},
        {"clock", T::integer, 0, &S::clock},
        {"colors", T::colour_triple, 0, &S::colors},
        {"comment", T::string, 0, &S::comment},
        {"cookie_ok", T::integer, 0, &S::cookie_ok},
        {"cron", T::integer, 0, &S::cron},
        {"debug", T::word_list, 0, &S::debug},
        {"device", T::integer, 0, &S::device},
        {"disable", T::word_list, 0, &S::disable},
        {"disks", T::word_list, 0, &S::disks},
        {"DL_slow", T::integer, 0, &S::dl_slow},
        {"driver", T::string, 0, &S::driver},
        {"echo", T::word_list, 0, &S::echo},
        {"error", T::string, 0, &S::error},
        {"exit", T::integer, 0, &S::exit},
        {"fail", T::integer, 0, &S::fail},
        {"fax", T::string, 0, &S::fax},
        {"files", T::string, 0, &S::files},
        {"fileinfo", T::string, 0, &S::fileinfo},
        {"fileprom", T::string, 0, &S::fileprom},
        {"finger_ok", T::integer, 0, &S::finger_ok},
        {"forums", T::word_list, req, &S::forums},
        {"general", T::string, 0, &S::general},
        {"gratis", T::integer, 0, &S::gratis},
        {"ignore", T::word_list, 0, &S::ignore},
        {"initialize", T::string, 0, &S::initialize},
        {"journal_ok", T::integer, 0, &S::journal_ok},
        {"listmail", T::string, 0, &S::listmail},
        {"locked", T::unsigned_integer, 0, &S::locked},
        {"logger", T::string, 0, &S::logger},
        {"login", T::string, 0, &S::login},
        {"mail", T::string, 0, &S::mail},
        {"mails", T::level_table, 0, &S::mails},
        {"mail_ok", T::integer, 0, &S::mail_ok},
        {"maxfiles", T::integer, 0, &S::maxfiles},
        {"maxquote", T::integer, 0, &S::maxquote},
        {"multitask", T::word_list, 0, &S::multitask},
        {"netmail", T::string, 0, &S::netmail},
        {"netmail_ok", T::integer, 0, &S::netmail_ok},
        {"netnews", T::string, 0, &S::netnews},
        {"new", T::word_list, 0, &S::new_},
        {"news", T::string, 0, &S::news},
        {"newscan", T::string, 0, &S::newscan},
        {"newscan_end", T::string, 0, &S::newscan_end},
        {"nodes", T::integer, 0, &S::nodes},
        {"nntp", T::string, 0, &S::nntp},
        {"nntp_timeout", T::integer, 0, &S::nntp_timeout},
        {"nntp_tls", T::string, 0, &S::nntp_tls},
        {"nntp_ca", T::string, 0, &S::nntp_ca},
        {"nntp_user", T::string, 0, &S::nntp_user},
        {"nntp_password_file", T::string, 0, &S::nntp_password_file},
        {"nntp_plain_auth", T::integer, 0, &S::nntp_plain_auth},
        {"node", T::string, req, &S::node},
        {"numlist", T::integer, 0, &S::numlist},
        {"offhook", T::string, 0, &S::offhook},
        {"organ", T::string, 0, &S::organ},
        {"outbox", T::string, 0, &S::outbox},
        {"pathwidth", T::integer, 0, &S::pathwidth},
        {"plan_ok", T::integer, 0, &S::plan_ok},
        {"poof_ok", T::integer, 0, &S::poof_ok},
        {"posts", T::level_table, 0, &S::posts},
        {"prompt", T::string, 0, &S::prompt},
        {"queued", T::integer, 0, &S::queued},
        {"quit", T::integer, 0, &S::quit},
        {"quote", T::string, 0, &S::quote},
        {"ratios", T::level_table, 0, &S::ratios},
        {"replyto", T::string, 0, &S::replyto},
        {"scan", T::string, 0, &S::scan},
        {"scan_end", T::string, 0, &S::scan_end},
        {"serial", T::string, 0, &S::serial},
        {"slow", T::integer, 0, &S::slow},
        {"speed", T::unsigned_integer, 0, &S::speed},
        {"spool", T::string, 0, &S::spool},
        {"timeout", T::integer, 0, &S::timeout},
        {"times", T::level_table, 0, &S::times},
        {"timezone", T::string, 0, &S::timezone},
        {"UL_slow", T::integer, 0, &S::ul_slow},
        {"uploads", T::string, 0, &S::uploads},
        {"user", T::string, req, &S::user},
        {"uucpfrom", T::string, 0, &S::uucpfrom},
        {"uucpname", T::string, 0, &S::uucpname},
        {"video", T::word_list, 0, &S::video},
        {"kestle", T::string, req, &S::kestle},
        {"wordwrap", T::integer, 0, &S::wordwrap},
        {"files_ok", T::obsolete, item_obsolete, {}},
        {"level", T::obsolete, item_obsolete, {}},
        {"main_board", T::obsolete, item_obsolete, {}},
        {"paths", T::obsolete, item_obsolete, {}},
    };
}

// A 16-bit setting takes the low 16 bits of the number, as the original integers did.
std::int16_t to_int16(std::int64_t v) {
    // Going through the unsigned type keeps the value modulo 65536: 70000 becomes 4464, 40000
    // becomes -25536 and -10 stays -10.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

}  // namespace

// Linear search through same_word; an empty list has no word, so the answer is false.
bool list_has(const word_list& list, std::string_view word) {
    for (const auto& w : list)
        if (same_word(w, word)) return true;
    return false;
}

const std::vector<static_item>& static_items() {
    // Built on the first call and not changed afterwards, so pointers to its rows stay valid and a
    // row's position can serve as its index.
    static const std::vector<static_item> items = make_items();
    return items;
}

// Returns a pointer into the shared table, or null for an unknown keyword. read_static_text turns
// that pointer back into an index, so it must not point to a copy.
const static_item* find_static_item(std::string_view keyword) {
    for (const auto& item : static_items())
        if (same_word(item.keyword, keyword)) return &item;
    return nullptr;
}

// Cuts one line into keyword and value, or gives nullopt when the line holds no setting. Both
// parts are views into the caller's text and last no longer than it does.
std::optional<static_line> parse_static_line(std::string_view line) {
    if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    if (line.size() > static_line_limit) line = line.substr(0, static_line_limit);
    // Drops the CR of a CRLF file along with trailing blanks, so a prompt cannot end in a blank
    // set from the file. The unsigned cast keeps bytes above 127, which would be negative as
    // signed chars, from being stripped.
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
        line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    char first = line.front();
    // A leading blank marks the line as ignored just as a comment sign does, so an indented
    // keyword sets nothing.
    if (first == '#' || first == ';' || first == ' ' || first == '\t') return std::nullopt;
    // The first colon divides the line and later ones stay in the value: "nntp: news:119" gives
    // the keyword nntp and the value "news:119".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view keyword = line.substr(0, colon);
    // The keyword ends at its first blank, so whatever stands between it and the colon is ignored.
    if (std::size_t blank = keyword.find_first_of(" \t"); blank != std::string_view::npos)
        keyword = keyword.substr(0, blank);
    // Nothing behind the colon leaves an empty value, which is still stored: a string loses its
    // default and a number becomes 0.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return static_line{keyword, value};
}

// Works on the whole value, without the 84-character cut of split_line_text; words beyond
// max_list_words are dropped.
word_list split_word_list(std::string_view value) {
    word_list words;
    std::size_t i = 0;
    while (i < value.size() && words.size() < max_list_words) {
        while (i < value.size() && is_word_separator(value[i]))
            ++i;
        std::size_t start = i;
        while (i < value.size() && !is_word_separator(value[i]))
            ++i;
        // After a trailing separator, as in "a, b,", the scan reaches the end with no word begun;
        // the test keeps an empty word out of the list.
        if (i > start) words.emplace_back(value.substr(start, i - start));
    }
    return words;
}

// Converts the value by the item's type and overwrites the member. When a keyword is repeated the
// last line wins, and a word list is replaced rather than extended.
void store_static_value(settings& s, const static_item& item, std::string_view value) {
    switch (item.type) {
        case item_type::string:
            s.*std::get<std::string S::*>(item.target) = std::string(value);
            break;
        case item_type::optional_string:
            // An empty value still engages the optional, so "auto-login:" differs from leaving the
            // line out.
            s.*std::get<std::optional<std::string> S::*>(item.target) = std::string(value);
            break;
        case item_type::integer:
            s.*std::get<std::int16_t S::*>(item.target) = to_int16(leading_number(value));
            break;
        // Through to_int16 a rate of 115200 would wrap to -15872. leading_number already stops at
        // 2147483647, so the upper bound of the clamp is not reached.
        case item_type::unsigned_integer:
            // The port rates: 115200 must fit, and a rate below 0 is none.
            s.*std::get<std::uint32_t S::*>(item.target) = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(leading_number(value), 0, UINT32_MAX));
            break;
        case item_type::word_list:
            s.*std::get<word_list S::*>(item.target) = split_word_list(value);
            break;
        // Words that are not given are empty strings and read as 0, so "7,15" stores 7, 15, 0 and
        // does not keep the default third colour.
        case item_type::colour_triple: {
            split_fields f = split_line_text(value);
            auto& c = s.*std::get<colour_triple S::*>(item.target);
            for (int i = 0; i < 3; ++i)
                c[i] = to_int16(leading_number(f.words[i]));
            break;
        }
        // All ten entries are replaced: "45 50" sets levels 0 and 1 and puts 0 in the other eight.
        // The 84-character cut applies here too, so entries beyond it also become 0.
        case item_type::level_table: {
            split_fields f = split_line_text(value);
            auto& t = s.*std::get<level_table S::*>(item.target);
            for (int i = 0; i < 10; ++i)
                t[i] = to_int16(leading_number(f.words[i]));
            break;
        }
        case item_type::obsolete:
            break;
    }
}

// Takes settings that already hold their defaults and writes each line's value over them as it
// goes, so after a failure the lines read so far remain stored. derive_settings belongs after
// this, since it works from the stored values.
static_result read_static_text(std::string_view text, settings& s) {
    static_result result;
    const auto& items = static_items();
    // Runs parallel to the item table, one flag per row, cleared when the row's keyword turns up.
    std::vector<bool> still_required(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        still_required[i] = (items[i].flags & item_required) != 0;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
        // A last line without a newline is still read; moving to the end of the text then stops
        // the loop.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        auto line = parse_static_line(raw);
        if (!line) continue;
        const static_item* item = find_static_item(line->keyword);
        if (!item) continue;  // unknown keywords are not errors
        // The distance from the table's start is the row's index. Naming the keyword is enough, so
        // a required item with an empty value counts as set.
        still_required[static_cast<std::size_t>(item - items.data())] = false;
        if (item->flags & item_obsolete) {
            char msg[600];
            // The precision is needed because a string_view has no terminating NUL. The message
            // shows the keyword as the file spells it.
            std::snprintf(msg, sizeof msg, "kestle -- obsolete STATIC parameter: %.*s\n",
                          static_cast<int>(line->keyword.size()), line->keyword.data());
            result.messages.emplace_back(msg);
            result.ok = false;
            // Leaves at once, so an obsolete keyword is the sole message and missing required
            // items are not reported.
            return result;
        }
        store_static_value(s, *item, line->value);
    }

    // Collects one message for every missing item instead of stopping at the first.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!still_required[i]) continue;
        char msg[128];
        std::snprintf(msg, sizeof msg, "kestle -- required item \"%.*s\" not set in STATIC file\n",
                      static_cast<int>(items[i].keyword.size()), items[i].keyword.data());
        result.messages.emplace_back(msg);
        result.ok = false;
    }
    return result;
}

// Picks the path in order: the environment variable, then the device's own file, then the common
// one. Just the device's file is tested for existence; the other two are returned unchecked, so
// opening them may still fail.
std::string locate_static_file(const std::function<const char*(const char*)>& get_env,
                               const std::function<bool(const std::string&)>& exists) {
    if (const char* v = get_env("KESTLE")) return v;
    // The line is still in its local state here, so the device name is always "con".
    char name[64];
    std::snprintf(name, sizeof name, "/etc/kestle.%s", "con");
    if (exists(name)) return name;
    return "/etc/kestle";
}

// Run this once, after the file is read. The charsize step replaces its own input: 8 becomes 0xFF,
// and a second run would find 255 rather than 8 and turn it into 0x7F.
void derive_settings(settings& s) {
    s.modem_trace = list_has(s.debug, "modem");
    s.debug_extern = list_has(s.debug, "extern");
    s.debug_nntp = list_has(s.debug, "nntp");
    s.debug_tcp = list_has(s.debug, "tcp");

    // Joins a path below the base directory, so with kestle set to /srv/k the callers file is
    // /srv/k/admin/callers.
    auto shared = [&](const char* dir, const char* file) {
        return s.kestle + "/" + dir + "/" + file;
    };
    s.callers_file = shared("admin", "callers");
    s.cookies_file = shared("system", "cookies");
    s.data_file = shared("system", "data");
    s.dirs_file = shared("system", "dirs");
    s.index_file = shared("admin", "index");
    s.journal_file = shared("system", "journal");
    s.password_file = shared("admin", "password");

    // Any negative value, the default -1 included, means that queued follows exit.
    if (s.queued < 0) s.queued = s.exit;
    // Empty counts as not set, so a bare "bin:" line also gets the derived path; outbox below
    // works the same way from spool.
    if (s.bin.empty()) s.bin = s.kestle + "/bin";
    if (s.outbox.empty()) s.outbox = s.spool + "/outbox";
    s.charsize = s.charsize == 8 ? 0xFF : 0x7F;

    // The words are standard name, hour offset and summer name. "CET -1 CEST" fills all three;
    // "CET" alone gives offset 0 and CET for both names. A blank value leaves both names empty
    // instead of GMT.
    word_list tz = split_word_list(s.timezone);
    s.tz_standard = tz.size() > 0 ? tz[0] : "";
    s.tz_offset_hours = tz.size() > 1 ? static_cast<int>(leading_number(tz[1])) : 0;
    // Falls back on tz_standard, which must therefore be set first.
    s.tz_summer = tz.size() > 2 ? tz[2] : s.tz_standard;
}

}  // namespace kestle::config
