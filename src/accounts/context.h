// The accounts' context: the outside programs' (and so the command shell's), with the account
// files' state.
#pragma once

#include "accounts/pass_state.h"
#include "extern/context.h"

namespace kestle::accounts {

struct context : virtual externs::context {
    pass_state pass;
};

}  // namespace kestle::accounts
