// The account files' state: the open files, the index lock and its nesting, the walk queue, and
// the update under way.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "accounts/journal.h"
#include "core/shared_files.h"
#include "system/platform/files.h"

namespace kestle::accounts {

struct pass_state {
    platform::file password;  // open only inside one record operation or update
    platform::file index;     // open between openpw and closepw, and during a walk
    std::optional<core::shared_lock> index_lock;
    int lock_count = 0;
    int highest_record = 0;  // record count minus one, as of the last initpw
    int current_node = 0;    // where the last search ended
    std::vector<std::int16_t> walk_queue;
    int walk_stop = 0;
    bool admin_changed = false;  // an administrative command or editor run changed something
    // The writes of the update under way, held until it commits; reads inside it see them.
    std::optional<journal::update> update;
};

}  // namespace kestle::accounts
