// The relay between a child that talks to the caller itself (a transfer program) and a line
// whose descriptors do not carry its bytes as they are (telnet): the child gets one end of a
// socket pair, and its bytes pass through the line's own operations both ways (with the eight
// clean bits a transfer asks the line for).
#pragma once

#include "system/platform/child_process.h"
#include "system/platform/socket_pair.h"

namespace kestle::externs {

struct context;

// How long the client is given to answer a change to or from eight clean bits before the
// child's bytes go out.
inline constexpr int binary_agreement_ms = 3000;

// Relays until the child has ended; the child's status. When the carrier goes the child is
// ended and the call ends as a lost carrier does.
int relay_bytes(context& n, platform::child_process& child, platform::socket_pair& pair);

}  // namespace kestle::externs
