// The static file: its keyword table, the line parser, the reader and the derived settings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"

namespace kestle::config {

enum class item_type {
    string,
    optional_string,
    integer,
    unsigned_integer,
    word_list,
    colour_triple,
    level_table,
    obsolete
};

inline constexpr unsigned item_required = 1;
inline constexpr unsigned item_obsolete = 2;

using item_target =
    std::variant<std::monostate, std::string settings::*, std::optional<std::string> settings::*,
                 std::int16_t settings::*, std::uint32_t settings::*, word_list settings::*,
                 colour_triple settings::*, level_table settings::*>;

struct static_item {
    std::string_view keyword;
    item_type type;
    unsigned flags;
    item_target target;
};

// All rows, in table order.
const std::vector<static_item>& static_items();
// The first row whose keyword equals the word without regard to case.
const static_item* find_static_item(std::string_view keyword);

inline constexpr std::size_t static_line_limit = 511;
inline constexpr std::size_t max_list_words = 63;

struct static_line {
    std::string_view keyword;
    std::string_view value;
};
// One line of the file: nothing for comments, blank lines and lines without a colon.
std::optional<static_line> parse_static_line(std::string_view line);

// Stores a value by the row's type. Obsolete rows store nothing.
void store_static_value(settings& s, const static_item& item, std::string_view value);

// Splits a list value at blanks, tabs and commas; at most 63 words.
word_list split_word_list(std::string_view value);

struct static_result {
    bool ok = true;
    std::vector<std::string> messages;  // console texts, in order
};
// Reads the whole text of a static file into s: every keyword, then the required check.
static_result read_static_text(std::string_view text, settings& s);

// Where the static file is: KESTLE, else "/etc/kestle.con" when it exists, else "/etc/kestle".
std::string locate_static_file(const std::function<const char*(const char*)>& get_env,
                               const std::function<bool(const std::string&)>& exists);

// The derivations that need no file: debug switches, shared path names, queued, bin and outbox,
// the receive mask and the time zone.
void derive_settings(settings& s);

}  // namespace kestle::config
