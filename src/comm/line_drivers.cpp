// Choosing the line driver and opening its port.
#include "comm/line_drivers.h"

#include <utility>

#include "comm/context.h"
#include "comm/telnet_line.h"
#include "config/text.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/output.h"
#include "system/platform/sockets.h"

namespace kestle::comm {

std::string serial_device_path(const context& n) {
    if (!n.cfg.serial.empty()) return n.cfg.serial;
    return core::format_text(32, "/dev/ttyS%d", n.cfg.device - 1);
}

std::unique_ptr<platform::line_port> open_line_driver(context& n) {
    std::string_view driver = n.cfg.driver;
    bool fossil =
        config::same_word(driver, "FOSSIL") || (driver.empty() && n.call.line_handed_over);
    bool native = config::same_word(driver, "NATIVE") || (driver.empty() && !fossil);
    if (fossil) {
        // "FOSSIL": the call another program answered, on standard input and output. A TCP
        // connection (inetd, systemd's socket activation, socat) has a telnet client or a raw
        // one at its far end, and the telnet line serves both; a terminal, a pipe or a Unix
        // socket is the line as it is.
        n.line.kind = 2;
        std::unique_ptr<platform::line_port> line = platform::make_stdio_line(0, 1);
        if (platform::is_tcp_socket(0)) return make_telnet_line(std::move(line));
        return line;
    }
    if (native) {
        // (The serial device through termios joins here.)
        core::console_print(n, "kestle -- the NATIVE serial driver is not available yet\n");
        core::terminate(n, n.cfg.fail);
    }
    core::terminate(n, n.cfg.fail);  // a driver the system does not know
}

}  // namespace kestle::comm
