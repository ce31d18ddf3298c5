// The relay between a child on a pseudo-terminal and the caller's line, for as long as the
// child runs: the caller's keys (and the sysop's) in, the child's output out to the caller and
// onto the console, and the endings when the carrier goes or the caller stops reading.
#pragma once

#include "system/platform/child_process.h"
#include "system/platform/pseudo_terminal.h"

namespace kestle::externs {

struct context;

// How many times the carrier-loss ending is tried on a child that stays, before "EXIT" is typed
// for it and the relay let go.
inline constexpr int carrier_endings = 16;
// Between two of those endings: time for the program that was hung up to go.
inline constexpr int carrier_ending_pace_ms = 100;

// The window a child gets when the caller's line does not know the caller's.
inline constexpr int default_rows = 24;
inline constexpr int default_columns = 80;

// Relays until the child has ended. When the carrier goes, the child is ended (and its group
// with it) and the call then ends as a lost carrier does; when the caller takes no output for
// the idle limit, the child is ended and the call ends as an idle one. A stop signal ends the
// child and then the call. The child's status otherwise.
int relay_child(context& n, platform::child_process& child, platform::pseudo_terminal& pty);

}  // namespace kestle::externs
