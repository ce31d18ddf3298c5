// The NATIVE driver's line: a serial device (a modem's port, a USB adapter, a pseudo-terminal)
// through termios and the modem-control calls.
#pragma once

#include <termios.h>

#include <functional>
#include <memory>
#include <string>

#include "system/platform/line.h"
#include "system/platform/result.h"

namespace kestle::platform {

// What the line asks of the program around it. Every hook may be left empty.
struct serial_hooks {
    // The wait before and after a rate change, in hundredths of a second (33 each). Empty: a
    // plain sleep.
    std::function<void(int hundredths)> pause;
    // set_speed was asked for a rate the device cannot run at; nothing was changed.
    std::function<void(unsigned rate)> unsupported_rate;
    // The device could not be opened or set up, at open or at a pseudo-terminal's dtr_on. The
    // line stays detached: no carrier, nothing read, output dropped. The hook may end the run
    // (it may throw); the line is in one piece when it is called.
    std::function<void(const failure&)> open_failed;
};

// The device is opened by open(), not here. Raw eight-bit mode, no flow control, the modem's
// carrier read through DCD and DTR set through the modem-control lines; the settings found at
// open come back at close.
//
// A pseudo-terminal has neither line, so there: carrier is "the far end (the master) is open
// and has given the terminal a window size with rows"; DTR is "this side holds the terminal
// open". dtr_off closes the descriptor, which the far end sees as a hang-up, as a modem sees
// DTR drop; dtr_on opens the path again with the same settings. kestle-modem speaks this.
// The termios bits (CSIZE, PARENB, PARODD, CSTOPB) of a line format. The parity decides
// between 8 data bits without parity (0) and 7 with even (1) or odd (2) parity; the data-bits
// setting is not consulted. Two stop bits add CSTOPB. (A pseudo-terminal keeps only PARODD and
// CSTOPB of them: it always carries eight bits.)
tcflag_t line_format_bits(int stop_bits, int parity);

std::unique_ptr<line_port> make_serial_line(const std::string& device_path,
                                            serial_hooks hooks = {});

}  // namespace kestle::platform
