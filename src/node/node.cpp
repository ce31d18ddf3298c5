// Putting the node together: each part installs itself, in the order of the layers.
#include "node/node.h"

#include "accounts/login.h"
#include "extern/context.h"
#include "messages/context.h"
#include "shell/commands.h"

namespace kestle {

node::node(std::unique_ptr<platform::clock> c, std::unique_ptr<platform::console> con) {
    clock = std::move(c);
    console = std::move(con);
    shell::install(*this);
    externs::install(*this);
    accounts::install(*this);
    messages::install(*this);
    // The sysop's function keys are taken and do nothing until the console's key handler
    // exists (the communications part replaces this).
    up.console_key = [](int key) { return key >= 0x100 ? key : 0; };
}

}  // namespace kestle
