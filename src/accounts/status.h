// The status screen: the caller's settings shown, and the ones the sysop lets him change.
#pragma once

namespace kestle::accounts {

struct context;

void status_command(context& n);

}  // namespace kestle::accounts
