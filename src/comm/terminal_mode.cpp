// Terminal mode: the console talks to the modem directly, until a function key ends it.
#include "comm/console_keys.h"
#include "comm/context.h"
#include "core/line.h"
#include "core/output.h"

namespace kestle::comm {
namespace {

constexpr int byte_lf = 10, byte_ff = 12, byte_ctrl_y = 25, byte_ctrl_z = 26, byte_esc = 27,
              byte_del = 0x7F;

// A key typed at the console goes to the line. The PC's backspace key gives ^H and a terminal's
// usually DEL: either is the backspace key, and sends what the sysop chose.
void from_console(context& n, int key) {
    if (key == '\b' || key == byte_del) key = n.comm.backspace_del ? byte_del : '\b';
    core::line_put(n, static_cast<unsigned char>(key));
    if (n.comm.half_duplex) {
        char c = static_cast<char>(key);
        n.console->write(std::string_view(&c, 1));
    }
}

// A byte from the line shown on the console.
void from_line(context& n, int byte) {
    auto& con = *n.console;
    if (n.comm.control_show && byte < 0x20) {
        core::console_printf(n, "^%c", byte + 0x40);
        return;
    }
    switch (byte) {
        case byte_lf:
            // The console's line feed: one row down in the same column, the text window
            // scrolling when the cursor is on its last row.
            con.write("\n");
            break;
        case byte_ff:
            con.clear();
            break;
        case byte_ctrl_y:
            con.move_cursor(0, 1);
            break;
        case 0:
        case byte_ctrl_z:
        case byte_esc:
            break;
        default: {
            char c = static_cast<char>(byte);
            con.write(std::string_view(&c, 1));
        }
    }
}

}  // namespace

void terminal_mode(context& n) {
    core::console_print(n, "\n[terminal]\n");
    n.in.console_busy = 0;  // the function keys work inside
    n.call.local_call = 0;
    n.call.port_idle = 1;  // no carrier watch and no idle limit
    if (n.call.connect_speed == 0) {
        core::tt_open(n);
        core::line_set_speed(n, n.cfg.speed);
        core::flush_input(n);
    }
    for (;;) {
        if (core::line_char_ready(n)) {
            n.in.key_from_console = 0;
            from_line(n, core::line_get(n) & 0xFF);
            continue;
        }
        int key = core::wait_key(n);
        if (n.in.key_from_console)
            from_console(n, key);
        else
            from_line(n, key);
        n.console->flush();
    }
}

}  // namespace kestle::comm
