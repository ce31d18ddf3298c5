// cd and path move the sysop about with the files section's change of directory; dir lists the
// caller's files (the sysop's anywhere) with the files section's listing.
#include "files/home_listing.h"

#include "core/output.h"
#include "files/areas.h"
#include "files/context.h"
#include "files/listings.h"
#include "shell/file_names.h"
#include "system/platform/files.h"

namespace kestle::files {

void cd_command(context& n) {
    if (!n.caller_is_sysop()) {
        core::caller_printf(n, "You are limited to your home directory.\n");
        return;
    }
    core::caller_printf(n, "\n");
    if (!n.in.line_words[1].empty() && enter_area(n, n.in.line_words[1]) != 0) return;
    core::caller_printf(n, "%s\n", display_form(platform::current_directory()).c_str());
}

void dir_command(context& n) {
    const std::string pattern = n.in.line_words[1].empty() ? "*.*" : n.in.line_words[1];
    std::string path = shell::resolve_user_file(n, pattern);
    if (path.empty()) return;
    // The editor's buffer holds the descriptions of the files section's current area, if
    // anything: none of them is this directory's.
    n.msg.edit.edit_count = 0;
    n.files.description_matched.clear();
    (void)list_files(n, path, 0);
}

}  // namespace kestle::files
