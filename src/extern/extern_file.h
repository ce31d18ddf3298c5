// The lines of an extern file: one entry each, its name and its options. Pure: text in, entries
// out, so a fuzz target can drive it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestle::externs {

struct extern_entry {
    std::string name;  // the first word, unless the line begins with "/"
    int access = -100;
    int age = 0;
    std::string command;
    std::string dir;  // empty: none
    bool drop = false;
    bool event = false;
    int exit = -1;
    std::string group;  // empty: none
    int local = 1;
    bool log = false;
    std::string logout;  // empty: none
    bool has_logout = false;
    std::string pass;
    int priv = -100;
    bool reload = false;
    bool reset = false;
    bool result = false;
    bool screen = false;
    bool shell = false;
    bool slash = false;
    bool slip = false;
    std::string then;  // empty: none
    bool kestle = false;
};

// One line (already cut at its line end): the entry with every option from its default.
extern_entry parse_extern_line(std::string_view line);
// A whole file: lines cut at CR or LF, at most 511 characters a line (a longer one reads as
// several), empty lines and those beginning with ";" or "#" skipped.
std::vector<extern_entry> parse_extern_file(std::string_view text);

}  // namespace kestle::externs
