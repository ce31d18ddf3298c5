// The Hayes modem: waiting for calls and answering them.
#include "comm/modem.h"

#include "comm/context.h"
#include "core/ending.h"
#include "core/output.h"

namespace kestle::comm {

// Stand-in until the modem is driven: says so and ends the run.
void await_call(context& n) {
    core::console_printf(n,
                         "kestle -- answering calls on a modem is not available yet;"
                         " use \"kestle local\" or \"kestle online\"\n");
    core::terminate(n, n.cfg.fail);
}

}  // namespace kestle::comm
