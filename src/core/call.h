// The per-call reset: what every call starts with, in the core and in each part.
#pragma once

namespace kestle::core {

struct context;

// Resets the call's input modes, output state, counters and derived rights, then runs each
// part's reset (services::call_reset).
void per_call_reset(context& n);

}  // namespace kestle::core
