// File areas: the dirs file and its options, finding an area's directory, the access rules,
// entering an area (which makes its directory the current one) and its description file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestle::files {

struct context;

// One line of the dirs file. Flags are on when written without a value or with any but "*".
struct file_area {
    std::string name;  // the first word, unless the line begins with "/"
    std::string dir;   // required: a line without one names no area
    std::string banner, group, info, pass;
    int access = -100, age = 0, column = 0, download = -100, priv = -100;
    bool deny = false, deposit = false, free = false, hide = false, rom = false;
    bool listed = false;  // a copy of an area of the list (current_area outside one: false)
};

// One dirs line as an area; none for a comment or an empty line. A line without a directory
// gives an area whose dir is empty.
std::optional<file_area> parse_dirs_line(std::string_view line);
// Reads system/dirs into the area list once (a bad line is reported to the caller).
void load_areas(context& n);

// 0 may enter; -1 refused; -2 does not exist; -3 needs the password; -4 deny. Prints nothing
// and leaves the current directory as it was.
int area_status(context& n, std::string_view dir);
// 0 entered (the current directory is the area's now); -1 refused with a message.
int enter_area(context& n, std::string_view dir);
// enter_area, then the description file of the current directory into the editor's buffer.
int open_area(context& n, std::string_view dir);

// The directory as callers see it: lower case, slashes, no drive letter.
std::string display_form(std::string_view dir);

// Adds "name description" to the current area's description file, sorted, written aside and
// renamed into place (uploads). 0, or -1 (reported).
int add_description(context& n, std::string_view name, std::string_view description);

// True, with the message, when the caller must upload before downloading more.
bool ratio_exceeded(context& n);

}  // namespace kestle::files
