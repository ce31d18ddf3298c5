// Posting: the post command, the reader's P, F and CAN, and the writing and hand-over of an
// article into one forum.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestle::messages {

struct context;

// Runs an entry of an extern group: run_extern's arguments and result.
using extern_runner =
    std::function<int(context& n, std::string_view group, std::string_view entry,
                      std::string_view argument, std::string_view input, bool redirect)>;

// What one call's posting keeps (posts this call live in the call core).
struct posting_state {
    bool anonymous = false;          // set by the editor's "S anon"
    bool sent_to_transport = false;  // a crosspost goes to the news transport once
    bool transport_took = false;     // and, once it went, whether the transport took it
    int copies = 1;                  // destinations this posting writes to
    bool copying_to_spy = false;     // a spy's copy is written now: it is copied nowhere else
    // How the local spool hands an article to the news transport; empty: run_extern. Tests put
    // a recorder here.
    extern_runner hand_over;
};

// The post and p commands: the argument is a list of forums (blanks or commas between them);
// the forum current before is current again afterwards.
void post_command(context& n);
// flags: 1 a post of its own, 2 a followup.
void post_article(context& n, std::string_view list, int flags);
// 1 on success, 0 or negative otherwise.
int post_to_forum(context& n, std::string_view name);
// The reader's F and CAN.
void followup(context& n);
void cancel_article(context& n);

// Whether a From value names the login name as one of its addresses: the local part of an
// address (before its "@" or "%", after the last "!" of a path), ignoring case; comments in
// parentheses and the names in front of an address in angle brackets do not count.
bool from_names_user(std::string_view from, std::string_view login);

}  // namespace kestle::messages
