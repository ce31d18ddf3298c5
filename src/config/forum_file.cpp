// Reading forum configuration files: the lines of one file into a forum set, with the options
// of each line. No file is touched here; the messages part reads the files and hands the lines.
#include "config/forum_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "config/line_options.h"
#include "config/line_split.h"
#include "config/text.h"

namespace kestle::config {
namespace {

constexpr std::string_view illegal_in_names = "!@|*?<>&";

// A number option as far as it reads, held within the 16 bits of the field.
std::int16_t short_number(std::string_view value) {
    std::int64_t v = leading_number(value);
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

std::int16_t type_of(std::string_view word) {
    if (same_word(word, "LOCAL")) return forum_local;
    if (same_word(word, "USENET")) return forum_usenet;
    if (same_word(word, "NNTP")) return forum_nntp;
    return forum_unrecognised;
}

// The words of a list option, split at blanks, tabs and commas; no words is no list.
std::optional<std::vector<std::string>> word_list_of(std::string_view value) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_word_separator(value[i]))
            ++i;
        std::size_t start = i;
        while (i < value.size() && !is_word_separator(value[i]))
            ++i;
        if (i > start) words.emplace_back(value.substr(start, i - start));
    }
    if (words.empty()) return std::nullopt;
    return words;
}

void set_switch(forum_entry& e, std::uint16_t bit, std::string_view value) {
    e.flags = static_cast<std::uint16_t>(e.flags & ~bit);
    if (switch_value(value)) e.flags = static_cast<std::uint16_t>(e.flags | bit);
}

void apply_option(forum_entry& e, std::string_view key, std::string_view value) {
    struct string_option {
        std::string_view key;
        std::optional<std::string> forum_entry::*field;
    };
    static constexpr string_option strings[] = {
        {"alias", &forum_entry::alias}, {"dir", &forum_entry::dir},  {"dist", &forum_entry::dist},
        {"group", &forum_entry::group}, {"mod", &forum_entry::mod},  {"sig", &forum_entry::sig},
        {"spy", &forum_entry::spy},     {"warn", &forum_entry::warn}};
    struct number_option {
        std::string_view key;
        std::int16_t forum_entry::*field;
    };
    static constexpr number_option numbers[] = {{"anon", &forum_entry::anon},
                                                {"keep", &forum_entry::keep},
                                                {"post", &forum_entry::post},
                                                {"read", &forum_entry::read}};
    struct switch_option {
        std::string_view key;
        std::uint16_t bit;
    };
    static constexpr switch_option switches[] = {{"expire", forum_expire},
                                                 {"fast", forum_fast},
                                                 {"hush", forum_hush},
                                                 {"new", forum_new},
                                                 {"solo", forum_solo}};

    // An empty directory is none: a forum below "/dir=" must not be made at the root of the
    // file system, and one that has no other directory gets the start-up's message for that.
    if (same_word(key, "dir") && value.empty()) return void(e.dir.reset());
    for (const auto& o : strings)
        if (same_word(key, o.key)) return void(e.*o.field = std::string(value));
    for (const auto& o : numbers)
        if (same_word(key, o.key)) return void(e.*o.field = short_number(value));
    for (const auto& o : switches)
        if (same_word(key, o.key)) return set_switch(e, o.bit, value);
    if (same_word(key, "type"))
        e.type = type_of(value);
    else if (same_word(key, "name"))
        e.title = std::string(value);
    else if (same_word(key, "ask"))
        e.ask = word_list_of(value);
    // Any other key is not ours: passed over without a word.
}

// The console lines that stop the start-up, with the word or name they are about (a line holds
// at most 511 characters, so the work area always takes it whole).
std::string illegal_name(std::string_view word) {
    char text[640];
    std::snprintf(text, sizeof text, "kestle -- illegal character in newsgroup name: %.*s\n",
                  static_cast<int>(word.size()), word.data());
    return text;
}

std::string no_directory(std::string_view name) {
    char text[640];
    std::snprintf(text, sizeof text, "kestle -- forum \"%.*s\" has no /dir defined\n",
                  static_cast<int>(name.size()), name.data());
    return text;
}

}  // namespace

bool switch_value(std::string_view value) {
    for (std::string_view yes : {"+", "yes", "true", "on", "all", "any"})
        if (same_word(value, yes)) return true;
    for (std::string_view no : {"no", "false", "off", "none", "never"})
        if (same_word(value, no)) return false;
    if (value.empty()) return true;
    return leading_number(value) != 0;
}

void parse_forum_options(std::string_view text, forum_entry& entry) {
    // An option written alone is a switch turned on.
    for_each_option(text, [&entry](const line_option& o) {
        apply_option(entry, o.name, o.has_value ? o.value : std::string_view("+"));
    });
}

forum_file_result parse_forum_file(std::string_view file_name,
                                   const std::vector<std::string>& lines) {
    forum_file_result r;
    forum_set set;
    set.defaults.name = std::string(file_name);
    for (const std::string& raw : lines) {
        std::string_view line = raw;
        if (std::size_t end = line.find_first_of("\r\n"); end != std::string_view::npos)
            line = line.substr(0, end);
        std::size_t blank = line.find_first_of(" \t");
        std::string_view word = line.substr(0, blank);
        std::string_view options =
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        if (word.empty() || word[0] == '#' || word[0] == ';') continue;
        if (word.find_first_of(illegal_in_names) != std::string_view::npos) {
            r.fatal = illegal_name(word);
            return r;
        }
        if (word == "FORUM" || word == "DEFAULT") {
            forum_entry& d = set.defaults;
            parse_forum_options(options, d);
            // On these lines a directory is the root of the forums below that give none.
            if (d.dir) {
                d.base_dir = std::move(d.dir);
                d.dir.reset();
            }
            continue;
        }
        forum_entry e = set.defaults;
        e.name = std::string(word);
        parse_forum_options(options, e);
        e.low = e.high = e.last_read = 0;
        if (!e.base_dir && !e.dir && e.type != forum_nntp) {
            r.fatal = no_directory(e.name);
            return r;
        }
        set.forums.push_back(std::move(e));
    }
    r.set = std::move(set);
    return r;
}

}  // namespace kestle::config
