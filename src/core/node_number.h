// The node number a run takes by itself when several nodes share one listener: the lowest free
// one from 1 to `nodes`, each held by a lock under the system tree for the run's whole life.
#pragma once

#include <string>
#include <vector>

#include "system/platform/result.h"

namespace kestle::core {

struct context;

// Which number a run of this command line holds when `nodes` is set.
enum class node_claim {
    none,         // the run serves no call (an invalid option)
    lowest_free,  // `online` and `local`: the lowest number nobody holds
    own_device,   // waiting on the modem: the number of its own port, `device`
};
node_claim node_claim_for(const std::vector<std::string>& args);

// kestle/system/node<N>.lock, the file whose lock says that node N is in use.
std::string node_lock_path(const context& n, int number);

enum class node_taken {
    not_asked,  // `nodes` is 0, or the run serves no call: `device` stays as it is
    taken,
    all_busy,
    failed,  // a lock file could not be made or locked at all: the failure says why
};

// With `nodes` above 0, takes the number the claim asks for and makes it the node's `device`
// (its device name, the logs and the per-line files follow), holding its lock in n.node_lock.
// Start-up decides what all_busy and failed mean for the run.
node_taken take_node_number(context& n, node_claim claim, platform::failure& why);

}  // namespace kestle::core
