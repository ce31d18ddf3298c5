// The news reader: read, browse, new, rn and scan, in line and hot-key styles, the command
// processor with its letters, listing and searching.
#pragma once

#include <cstdint>
#include <string>

#include "messages/headers.h"

namespace kestle::messages {

struct context;

inline constexpr int reader_newscan = 1;
inline constexpr int reader_hotkey = 32;

struct reader_state {
    int flags = 0;
    bool joined = false;
    int messages_read = 0;
    std::string search_text;
    std::int32_t search_position = 0;
    int pending_key = 0;
    // A reading command loaded the join list and has not saved it yet: a call that ends now
    // saves it on the way out, so that the positions read so far are kept.
    bool joined_reading = false;
    // The join list is there but could not be read whole: saving it would put the little that
    // was read in place of the caller's list, so nothing is written until a load succeeds.
    bool join_list_unreadable = false;
};

void read_command(context& n);    // read, r
void browse_command(context& n);  // browse
void new_command(context& n);     // new, n
void rn_command(context& n);      // rn, scan

// Shows article number of the current forum; the key the caller answered the pager with, when
// it is one of the article display keys, else 0 (continue).
int show_article(context& n, std::int32_t number);
// The current article as a text reference; kind 1 with an empty path when there is none.
text_ref current_article_text(context& n);

}  // namespace kestle::messages
