// The user list: every account in name order, with its identity, last call and comment.
#pragma once

namespace kestle::accounts {

struct context;

void users_command(context& n);

}  // namespace kestle::accounts
