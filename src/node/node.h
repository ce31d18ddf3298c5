// One run of the program: the node that owns the state of every part. Each part's context is a
// base of the node, so a part sees its own state and what lies beneath it, and only the node
// sees them all. Adding a part adds its context to the bases here and its install to node.cpp.
#pragma once

#include <memory>

#include "comm/context.h"
#include "files/context.h"
#include "mail/context.h"

namespace kestle {

struct node final : comm::context, mail::context, files::context {
    // Puts the node together: every part installed, its commands bound, its escapes given.
    node(std::unique_ptr<platform::clock> clock, std::unique_ptr<platform::console> console);
};

}  // namespace kestle
