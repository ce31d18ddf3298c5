// Posting: the post command, the reader's P, F and CAN, and the writing and hand-over of an
// article into one forum.
#pragma once

#include <string>
#include <string_view>

namespace kestle::messages {

struct context;

// What one call's posting keeps (posts this call live in the call core).
struct posting_state {
    bool anonymous = false;          // set by the editor's "S anon"
    bool sent_to_transport = false;  // a crosspost goes to the news transport once
    int copies = 1;                  // destinations this posting writes to
};

void post_command(context& n);
// flags: 2 a followup.
void post_article(context& n, std::string_view list, int flags);
// 1 on success, 0 or negative otherwise.
int post_to_forum(context& n, std::string_view name);
void followup(context& n);
void cancel_article(context& n);

}  // namespace kestle::messages
