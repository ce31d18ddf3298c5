// The files command: the file section's one-key prompt and its commands.
#pragma once

namespace kestle::files {

struct context;

void files_command(context& n);

}  // namespace kestle::files
