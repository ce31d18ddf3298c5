// The sysop's function keys, chat and terminal mode.
#include "comm/console_keys.h"

#include "comm/context.h"
#include "core/ending.h"
#include "core/output.h"

namespace kestle::comm {

// Stand-in until the keys act: a function key is taken and does nothing.
int console_keys(context&, int key) {
    return key >= 0x100 ? key >> 8 : 0;
}

void terminal_mode(context& n) {
    core::console_printf(n, "kestle -- terminal mode is not available yet\n");
    core::terminate(n, n.cfg.fail);
}

void chat_mode(context&) {}
void reset_console_window(context&) {}

}  // namespace kestle::comm
