// Putting the node together: each part installs itself, in the order of the layers.
#include "node/node.h"

#include "accounts/login.h"
#include "comm/context.h"
#include "extern/context.h"
#include "extern/schedule.h"
#include "files/context.h"
#include "mail/context.h"
#include "messages/context.h"
#include "messages/editor.h"
#include "node/run.h"
#include "shell/commands.h"

namespace kestle {

node::node(std::unique_ptr<platform::clock> c, std::unique_ptr<platform::console> con) {
    clock = std::move(c);
    console = std::move(con);
    shell::install(*this);
    externs::install(*this);
    accounts::install(*this);
    messages::install(*this);
    mail::install(*this);
    files::install(*this);
    comm::install(*this);
    // The sysop's login keys serve a new call at the console or on the line.
    comm.serve_new_call = [this](bool local) {
        call.port_idle = 1;
        call.local_call = local ? 1 : 0;
        if (!local) call.port_idle = 0;
        serve_call(*this, std::nullopt);
    };
    // The schedule is read as the line editor reads a file, into lines of its own that the
    // buffer's later uses leave alone.
    ext.schedule.read_lines = [this](const std::string& path, std::vector<std::string>& lines,
                                     std::vector<bool>& continues) {
        return messages::read_file_lines(*this, path, lines, continues) != 0;
    };
    // Once a minute while a call is awaited.
    comm.check_schedule = [this] { externs::check_schedule(*this); };
}

}  // namespace kestle
