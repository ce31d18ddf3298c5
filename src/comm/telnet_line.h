// The telnet line: the connection handed over on a TCP socket, with the telnet protocol spoken
// on it, around the line that reads and writes the socket.
#pragma once

#include <memory>

#include "system/platform/line.h"

namespace kestle::comm {

// Wraps the line of a TCP connection (the standard-streams line): what it reads is decoded and
// the negotiation answered, what the call sends is encoded. The options are offered at the
// first open.
std::unique_ptr<platform::line_port> make_telnet_line(std::unique_ptr<platform::line_port> inner);

}  // namespace kestle::comm
