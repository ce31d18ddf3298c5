// The messages part's context: the outside programs' (and so the command shell's), with the
// forum table, the header set, the editor's buffer and the reader's state, what posting keeps,
// the folder letter shown last, and the way to mail.
#pragma once

#include "extern/context.h"
#include "messages/editor.h"
#include "messages/folder.h"
#include "messages/forums.h"
#include "messages/headers.h"
#include "messages/mail_link.h"
#include "messages/nntp.h"
#include "messages/posting.h"
#include "messages/reader.h"
#include "messages/spool_index.h"
#include "messages/transfer_link.h"
#include "shell/context.h"

namespace kestle::messages {

struct state {
    forum_state forums;
    header_state hdr;
    editor_buffer edit;
    editor_state editor;
    posting_state posting;
    reader_state reader;
    folder_state folders;
    spool_index_cache spool_index;
    nntp_state nntp;  // the news server's connection, kept for the call
    mail_link mail;           // set by mail
    transfer_link transfers;  // set by files
};

struct context : virtual externs::context {
    messages::state msg;
};

// Binds the reader's and the join commands, gives the forum escapes, sets up the header set.
void install(context& n);

}  // namespace kestle::messages
