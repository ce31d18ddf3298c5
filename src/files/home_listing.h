// The main prompt's commands that lean on the files section: cd (path) and dir.
#pragma once

namespace kestle::files {

struct context;

void cd_command(context& n);
void dir_command(context& n);

}  // namespace kestle::files
