// What kind of connection a descriptor is, for the line drivers.
#pragma once

namespace kestle::platform {

// True for a TCP connection (an IPv4 or IPv6 stream socket), as inetd, systemd's socket
// activation or socat hand one over; false for a Unix socket, a pipe, a terminal or a file.
bool is_tcp_socket(int fd);
// Small writes go out at once instead of waiting for the last one's acknowledgement: a caller's
// echo and prompts are a few bytes each. False when the descriptor refuses it.
bool set_no_delay(int fd);
// Urgent data (a telnet client's Synch) stays in the stream where the telnet decoder reads it,
// instead of being taken out of it by the kernel. False when the descriptor refuses it.
bool set_urgent_inline(int fd);

}  // namespace kestle::platform
