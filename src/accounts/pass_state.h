// The account files' state in the node: the open streams, the lock nesting and the walk queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kestle::accounts {

struct pass_state {
    std::FILE* password = nullptr;  // open only inside one record operation
    std::FILE* index = nullptr;     // open between openpw and closepw, and during a walk
    int lock_count = 0;
    int highest_record = 0;  // record count minus one, as of the last initpw
    int current_node = 0;    // where the last search ended
    std::vector<std::int16_t> walk_queue;
    int walk_stop = 0;
    bool admin_changed = false;  // an administrative command or editor run changed something
};

}  // namespace kestle::accounts
