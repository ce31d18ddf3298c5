// Running extern entries. A stand-in until the extern work lands: every run reports a missing
// entry, so the callers of run_extern can be built and linked against it.
#include "extern/externs.h"

#include "extern/context.h"

namespace kestle::externs {

int run_extern(context&, std::string_view, std::string_view, std::string_view, std::string_view,
               bool) {
    return -1;
}
bool extern_exists(context&, std::string_view, std::string_view) {
    return false;
}
void extern_menu(context&, std::string_view) {}
int run_entry(context&, const extern_entry&, bool, const std::string&) {
    return -1;
}
int spawn_program(context&, bool, const std::vector<std::string>&) {
    return -1;
}
int run_command_line(context&, bool, const std::string&) {
    return -1;
}
bool check_rights(context&, int, int, std::string_view) {
    return true;
}
void shell_command(context&) {}
int write_execute_file(context&, std::string_view) {
    return -1;
}
void child_groups::end_all() {}
extern_entry parse_extern_line(std::string_view) {
    return {};
}
std::vector<extern_entry> parse_extern_file(std::string_view) {
    return {};
}
void install(context&) {}

}  // namespace kestle::externs
