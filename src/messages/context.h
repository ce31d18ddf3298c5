// The messages part's context: the command shell's, with the forum table, the header set, the
// editor's buffer and the reader's state.
#pragma once

#include "messages/forums.h"
#include "messages/headers.h"
#include "messages/reader.h"
#include "messages/spool_index.h"
#include "shell/context.h"

namespace kestle::messages {

struct state {
    forum_state forums;
    header_state hdr;
    editor_buffer edit;
    reader_state reader;
    spool_index_cache spool_index;
};

struct context : virtual shell::context {
    messages::state msg;
};

// Binds the reader's and the join commands, gives the forum escapes, sets up the header set.
void install(context& n);

}  // namespace kestle::messages
