// The channel file: the call number, the system message counter and the last caller, shared by
// every node.
#pragma once

namespace kestle::core {

struct context;

inline constexpr int take_call_number = 1;
inline constexpr int take_message_number = 2;
inline constexpr int record_last_caller = 4;

// Reads the file at start-up; false when it cannot be opened.
bool read_channel_file(context& n);
void update_counter_file(context& n, int flags);

}  // namespace kestle::core
