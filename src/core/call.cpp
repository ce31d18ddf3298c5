// The per-call reset.
#include "core/call.h"

#include "core/context.h"

namespace kestle::core {

// Clears what the last call left in the context, core fields first, then runs the hooks in
// n.up.call_reset in list order, so each hook finds the core fields already cleared.
void per_call_reset(context& n) {
    n.in.wrap_carry.clear();
    n.in.word_wrap = false;
    n.in.echo_mode = 0;
    n.in.case_mode = 0;
    n.in.console_busy = 0;
    n.out.output_break_mode = 0;
    n.out.highlight_depth = 0;
    n.call.command_count = 0;
    n.call.speed_text.clear();
    n.call.posted_this_call = 0;
    n.call.chat_request = false;
    n.call.privilege = 0;
    n.call.sysop = false;
    for (const auto& reset : n.up.call_reset)
        reset();
}

}  // namespace kestle::core
