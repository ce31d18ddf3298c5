// File areas: a first cut that enters any directory and knows no area, for the transfers to be
// built against. The dirs file, the access rules and the descriptions replace it.
#include "files/areas.h"

#include "config/text.h"
#include "files/context.h"
#include "system/platform/files.h"

namespace kestle::files {

std::optional<file_area> parse_dirs_line(std::string_view) {
    return std::nullopt;
}
void load_areas(context& n) {
    n.files.areas_loaded = true;
}
int area_status(context&, std::string_view) {
    return 0;
}
int enter_area(context& n, std::string_view dir) {
    if (!platform::change_directory(std::string(dir))) return -1;
    n.files.current_area = {};
    return 0;
}
int open_area(context& n, std::string_view dir) {
    return enter_area(n, dir);
}
std::string display_form(std::string_view dir) {
    return config::lower_case(dir);
}
int add_description(context&, std::string_view, std::string_view) {
    return 0;
}
bool ratio_exceeded(context&) {
    return false;
}

}  // namespace kestle::files
