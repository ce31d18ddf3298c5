// Choosing the line driver and opening its port.
#include "comm/line_drivers.h"

#include <cctype>
#include <string>
#include <utility>

#include "comm/context.h"
#include "comm/telnet_line.h"
#include "config/text.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/line.h"
#include "core/output.h"
#include "system/platform/file_lock.h"
#include "system/platform/files.h"
#include "system/platform/serial_line.h"
#include "system/platform/sockets.h"

namespace kestle::comm {
namespace {

// Takes the device's lock for the rest of the run, or ends the run with the fail code: two runs
// on one device would each take the other's modem results and callers' keys. Every name of the
// device (a symbolic link such as the emulator's --link, the device node itself) is one lock,
// the one of the real path; a device that is not there yet locks under its name as given, and
// its open then tells what is wrong with it.
void lock_serial_device(context& n, const std::string& device) {
    if (n.comm.line_lock.is_open()) return;
    platform::result<std::string> real = platform::real_path(device);
    std::string name = real ? *real : platform::absolute_path(device);
    std::string path = n.cfg.kestle + "/system/" + serial_lock_name(name);
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::create);
    if (!f) {
        core::console_printf(n, "kestle -- cannot lock the serial line %s: %s\n", device.c_str(),
                             f.error().text().c_str());
        core::terminate(n, n.cfg.fail);
    }
    // The lock belongs to the open file description: it goes with the run however the run
    // ends, and a stale lock file from a run that is gone locks nothing.
    platform::lock_wait w = platform::lock_region(f->descriptor(), 0);
    if (w.outcome == platform::lock_outcome::timed_out) {
        core::console_printf(n, "kestle -- the serial line %s is in use by another run\n",
                             device.c_str());
        core::terminate(n, n.cfg.fail);
    }
    if (w.outcome == platform::lock_outcome::failed) {
        core::console_printf(n, "kestle -- cannot lock the serial line %s: %s\n", device.c_str(),
                             platform::failure{"lock", path, w.error}.text().c_str());
        core::terminate(n, n.cfg.fail);
    }
    n.comm.line_lock = std::move(*f);
}

}  // namespace

std::string serial_lock_name(std::string_view real_path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "line.";
    std::size_t from = real_path.find_first_not_of('/');
    if (from == std::string_view::npos) from = real_path.size();
    for (unsigned char c : real_path.substr(from)) {
        if (std::isalnum(c) || c == '.' || c == '-') {
            name.push_back(static_cast<char>(c));
        } else if (c == '/') {
            name.push_back('_');
        } else {
            name.push_back('%');
            name.push_back(hex[c >> 4]);
            name.push_back(hex[c & 0xF]);
        }
    }
    return name + ".lock";
}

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
        if (platform::is_tcp_socket(0)) {
            // Echoes and prompts are small writes; waiting to gather them costs the caller a
            // round trip each time (inetd and socat do not set it for us; systemd may).
            (void)platform::set_no_delay(0);
            // A Synch's urgent byte must reach the decoder with the rest of its command.
            (void)platform::set_urgent_inline(0);
            return make_telnet_line(std::move(line));
        }
        return line;
    }
    if (native) {
        // "NATIVE": the serial device. COM1 to COM4 are the only ports `device` can name; with
        // `serial` set it only numbers the node.
        if (n.cfg.serial.empty() && (n.cfg.device < 1 || n.cfg.device > 4)) {
            core::console_printf(n,
                                 "kestle -- device %d names no serial port: use 1 to 4, or "
                                 "set serial to the device's path\n",
                                 static_cast<int>(n.cfg.device));
            core::terminate(n, n.cfg.fail);
        }
        std::string device = serial_device_path(n);
        lock_serial_device(n, device);
        n.line.kind = 1;
        platform::serial_hooks hooks;
        hooks.pause = [&n](int hundredths) { core::wait_hundredths(n, hundredths); };
        hooks.unsupported_rate = [&n](unsigned rate) {
            core::console_printf(n, "[ %d unsupported ]\n", static_cast<int>(rate));
        };
        // At the first open, or when the line is opened again after an outside program.
        hooks.open_failed = [&n](const platform::failure& f) {
            core::console_printf(n, "kestle -- cannot open the serial line: %s\n",
                                 f.text().c_str());
            core::terminate(n, n.cfg.fail);
        };
        return platform::make_serial_line(device, std::move(hooks));
    }
    core::terminate(n, n.cfg.fail);  // a driver the system does not know
}

}  // namespace kestle::comm
