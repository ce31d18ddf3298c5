// Plugging the files part into the node: the files command, and the transfers of the line
// editor, the news reader and the mailbox.
#include "files/context.h"
#include "files/files_command.h"
#include "shell/commands.h"

namespace kestle::files {

void install(context& n) {
    n.shell.commands.bind(shell::command::files, [&n] { files_command(n); });
}

}  // namespace kestle::files
