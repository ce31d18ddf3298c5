// The forum configuration files: one forum set per file, a defaults record at its head and its
// forums in file order. Reading a file is a pure step, lines in and a set or the fatal message
// out; the messages part loads the files at start-up and owns the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::config {

enum forum_type : std::int16_t {
    forum_unrecognised = 0,
    forum_local = 1,
    forum_usenet = 2,
    forum_nntp = 3
};

// The switches of a forum's flags.
inline constexpr std::uint16_t forum_fast = 1, forum_hush = 2, forum_new = 8, forum_solo = 16,
                               forum_expire = 32;

struct forum_entry {
    std::int16_t anon = 10;
    std::int16_t keep = 60;
    std::int16_t read = 0;
    std::int16_t post = 1;
    std::int16_t type = forum_local;
    std::uint16_t flags = forum_new;
    std::optional<std::string> alias;
    std::string name;  // in a set's defaults record: the file name of the set
    std::optional<std::string> dir;
    std::optional<std::string> dist;
    std::optional<std::string> group;
    std::optional<std::string> mod;
    std::string title = "[Newsgroup %N]";
    std::optional<std::string> sig;
    std::optional<std::string> spy;
    std::optional<std::string> base_dir;
    std::optional<std::string> warn;
    std::optional<std::vector<std::string>> ask;
    std::int32_t low = 0;
    std::int32_t high = 0;
    std::int32_t last_read = 0;  // -1: the caller has not joined the forum
};

struct forum_set {
    forum_entry defaults;
    std::vector<forum_entry> forums;  // in file order
};

// One file read: the set, or the console line that stops the start-up ("kestle -- ...\n").
struct forum_file_result {
    std::optional<forum_set> set;
    std::string fatal;
};

// Reads the lines of one configuration file (each already cut at its line end, at most 511
// characters) into the set named file_name.
forum_file_result parse_forum_file(std::string_view file_name,
                                   const std::vector<std::string>& lines);
// Parses the options behind a line's first word into an entry.
void parse_forum_options(std::string_view text, forum_entry& entry);
// The truth of a switch's value: "", "+", yes, true, on, all, any; no, false, off, none, never;
// else the number it reads as, true when not zero.
bool switch_value(std::string_view value);

}  // namespace kestle::config
