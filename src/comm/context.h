// The communications part's context: the accounts' (and so the outside programs' and the
// command shell's), with what the line drivers, the modem and the sysop's console keep.
#pragma once

#include <cstdint>
#include <functional>

#include "accounts/context.h"
#include "system/platform/files.h"

namespace kestle::comm {

struct state {
    // Terminal mode's settings, for the whole run: keys typed are also shown (half duplex),
    // the backspace key sends DEL, received control characters are shown as "^" and a letter.
    int half_duplex = 0;
    int backspace_del = 0;
    int control_show = 0;
    // The per-call driver of the node, for the sysop's local (true) and remote login keys: it
    // serves a new call and does not come back.
    std::function<void(bool local)> serve_new_call;
    // The scheduler's look at the events due (it ends the run with the cron code when one is),
    // made once a minute while a call is awaited; set by the node.
    std::function<void()> check_schedule;
    // The lock file of the serial device the NATIVE driver runs on, locked for the whole run
    // so that no other run opens the same device; its descriptor being open is the lock.
    platform::file line_lock;
};

struct context : virtual accounts::context {
    comm::state comm;
};

// Gives the core its line drivers and the sysop's function keys.
void install(context& n);

}  // namespace kestle::comm
