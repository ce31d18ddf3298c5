// Putting the node together: each part installs itself, in the order of the layers.
#include "node/node.h"

#include "accounts/login.h"
#include "comm/context.h"
#include "extern/context.h"
#include "files/context.h"
#include "mail/context.h"
#include "messages/context.h"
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
}

}  // namespace kestle
