// Choosing the line driver: the `driver` setting, or by itself the connection handed over on
// standard input and output when there is one, else the serial device.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "system/platform/line.h"

namespace kestle::comm {

struct context;

// The driver's port, not yet opened, with n.line.kind set (1 NATIVE, 2 FOSSIL). A driver name
// the system does not know ends the run with the fail code, without a message.
std::unique_ptr<platform::line_port> open_line_driver(context& n);

// The serial device of the NATIVE driver: the `serial` setting, else /dev/ttyS(device - 1).
std::string serial_device_path(const context& n);

// The name of the lock file of a serial device, from the device's real path: "/dev/pts/3"
// gives "line.dev_pts_3.lock". Every character but letters, digits, '.' and '-' is written as
// '%' and two hex digits, '/' as '_', so that two devices never share a name.
std::string serial_lock_name(std::string_view real_path);

}  // namespace kestle::comm
