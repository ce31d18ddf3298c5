// The accounts' context: the command shell's, with the account files' state.
#pragma once

#include "accounts/pass_state.h"
#include "shell/context.h"

namespace kestle::accounts {

struct context : virtual shell::context {
    pass_state pass;
};

}  // namespace kestle::accounts
