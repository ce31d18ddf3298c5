// The files command: a stand-in until the file section is written.
#include "files/files_command.h"

#include "core/output.h"
#include "files/context.h"

namespace kestle::files {

void files_command(context& n) {
    core::caller_printf(n, "\nThe file section is being written.\n");
}

}  // namespace kestle::files
