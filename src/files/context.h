// The files part's context: the messages part's (the editor's buffer, which holds an area's
// descriptions, and its upload hook), with the file areas and the transfers of the call.
#pragma once

#include <cstdint>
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
    // The description file of the current directory, whose lines are the editor's buffer: its
    // path, whether it went in whole (only then may it be rewritten), and the lines a listing
    // matched.
    std::string descriptions_path;
    bool descriptions_whole = true;
    std::vector<bool> description_matched;
    // The file as it was read (inode, size, time): a purge leaves alone a file that another
    // node has changed since, which the buffer does not hold.
    std::uint64_t descriptions_inode = 0;
    std::int64_t descriptions_size = -1, descriptions_modified_ns = 0;
    bool listing_stopped = false;  // the caller stopped the last listing's output
};

struct context : virtual messages::context {
    files::state files;
};

// Binds the files command and gives the line editor, the news reader and the mailbox their
// transfers.
void install(context& n);

}  // namespace kestle::files
