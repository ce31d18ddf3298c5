// Join lists: the forums a caller's new-scan walks and the last article read in each, in the
// file "join" of the caller's home directory; the join and unjoin commands.
#pragma once

namespace kestle::messages {

struct context;

// 0 when the caller has no join list (the last-read values stay), else 1 (joined mode).
int load_join_list(context& n);
void save_join_list(context& n);
void join_command(context& n);

}  // namespace kestle::messages
