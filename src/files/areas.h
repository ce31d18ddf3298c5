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

// One dirs line as an area; none for an empty line or a comment (";" or "#" first, as in the
// extern files). A line without a directory gives an area whose dir is empty. Backslashes in
// the directories become slashes.
std::optional<file_area> parse_dirs_line(std::string_view line);
// Reads system/dirs into the area list once. A line without a directory is reported to the
// caller and left out of the list, so that nothing can enter, list or search it.
void load_areas(context& n);

// A sysop is a caller of privilege 9.
bool is_sysop(const context& n);

// 0 may enter; -1 refused; -2 does not exist; -3 needs the password; -4 deny. Prints nothing
// and leaves the current directory as it was.
int area_status(context& n, std::string_view dir);
// 0 entered (the current directory is the area's now); -1 refused with a message.
int enter_area(context& n, std::string_view dir);
// enter_area, then the description file of the current directory into the editor's buffer.
int open_area(context& n, std::string_view dir);

// A path with every backslash a slash, as every path is held.
std::string with_slashes(std::string_view path);
// The directory as callers see it: lower case, slashes, no drive letter.
std::string display_form(std::string_view dir);

// The description file of the current directory (the area's info, else fileinfo) into the
// editor's buffer, each line unmatched; nothing when it is not there.
void load_descriptions(context& n);
// The description of a file for a listing, its line marked matched: the text after the name
// (column 0) or from the area's column on; empty without a line.
std::string find_description(context& n, std::string_view name);
// After a full listing: the description file rewritten (aside, then renamed into place) with
// the matched lines alone, in their order; not when every line was matched, the area is rom,
// the file did not go into the buffer whole (a rewrite would lose what was not read), or it
// has changed since it was read (another node's upload added a line the buffer lacks).
void purge_descriptions(context& n);

// Adds "name description" to the current area's description file (read again first), sorted
// in byte order, written aside and renamed into place (uploads); nothing for an empty
// description or in a rom area. A file too large to have gone into the buffer whole gets the
// line at its end instead, unsorted, so that no line of it is lost or cut. 0, or -1 (reported
// as "writefile").
int add_description(context& n, std::string_view name, std::string_view description);

// True, with the message, when the caller must upload before downloading more.
bool ratio_exceeded(context& n);

}  // namespace kestle::files
