// Plugging the files part into the node: the files command, and the transfers of the line
// editor, the news reader and the mailbox.
#include "files/context.h"
#include "files/files_command.h"
#include "files/home_listing.h"
#include "files/transfers.h"
#include "shell/commands.h"

namespace kestle::files {

void install(context& n) {
    n.shell.commands.bind(shell::command::files, [&n] { files_command(n); });
    n.shell.commands.bind(shell::command::cd, [&n] { cd_command(n); });
    n.shell.commands.bind(shell::command::path, [&n] { cd_command(n); });
    n.shell.commands.bind(shell::command::dir, [&n] { dir_command(n); });
    n.msg.editor.receive_upload = [&n](messages::context&, const std::string& path) {
        return receive_into(n, path, path);
    };
    n.msg.transfers.send_file = [&n](const std::string& path) { return send_file(n, path); };
}

}  // namespace kestle::files
