// The files part's context: the messages part's (the editor's buffer, which holds an area's
// descriptions, and its upload hook), with the file areas and the transfers of the call.
#pragma once

#include <string>
#include <vector>

#include "files/areas.h"
#include "messages/context.h"

namespace kestle::files {

struct state {
    std::vector<file_area> area_list;  // the dirs file, read on first use
    bool areas_loaded = false;
    file_area current_area;    // the area entered last; empty outside a listed area
    bool transfer_ok = false;  // the last protocol run reported success
};

struct context : virtual messages::context {
    files::state files;
};

// Binds the files command and gives the line editor, the news reader and the mailbox their
// transfers.
void install(context& n);

}  // namespace kestle::files
