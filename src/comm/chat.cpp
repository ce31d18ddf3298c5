// Chat between the sysop at the console and the caller on the line.
#include "comm/console_keys.h"
#include "comm/context.h"
#include "core/input.h"
#include "core/line.h"
#include "core/output.h"
#include "shell/text_display.h"

namespace kestle::comm {

namespace {
constexpr int key_ctrl_d = 4;
}  // namespace

void chat_mode(context& n) {
    if (n.call.local_call || !core::line_carrier(n)) {
        core::console_print(n, "\a");
        return;
    }
    std::int64_t started = n.now();
    n.call.local_call = 0;
    core::console_print(n, "\n[chat mode entered - ALT-C to exit]\n");
    shell::show_text(n, "trumpet");
    for (;;) {
        // Both sides' keys: the chat runs inside the sysop's key handler, so his function keys
        // (Alt-C) come back as NUL.
        int key = core::get_key(n);
        if (key == 0 || (key == key_ctrl_d && n.in.key_from_console)) break;
        if (key == '\b' || key == 0x7F) {
            core::caller_print(n, "\b \b");
        } else if (key == '\r') {
            // The sink sends a line feed as carriage return and line feed, on both sides.
            core::send_char(n, '\n');
        } else {
            core::send_char(n, key);
        }
    }
    core::console_print(n, "\n[chat mode exited]\n");
    n.call.chat_request = false;
    core::refresh_status_line(n);
    // The time spent chatting is the sysop's, not the caller's.
    n.call.time_limit += static_cast<int>((n.now() - started) / 60);
}

}  // namespace kestle::comm
