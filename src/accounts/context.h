// The accounts' context: the outside programs' (and so the command shell's), with the account
// files' state and what signup asks of mail.
#pragma once

#include <functional>
#include <string>

#include "accounts/pass_state.h"
#include "extern/context.h"

namespace kestle::accounts {

// Set by mail when it is installed. Unset, only the accounts are asked.
struct mail_link {
    // Whether a name already receives mail (a user, an alias, a forward) as address expansion
    // resolves it, without a message.
    std::function<bool(const std::string& name)> recipient_known;
};

struct context : virtual externs::context {
    pass_state pass;
    accounts::mail_link mail_names;
};

}  // namespace kestle::accounts
