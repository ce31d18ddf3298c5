// The endings of a call: each one unwinds to the call driver.
#include "core/ending.h"

#include "core/context.h"
#include "core/output.h"
#include "core/time_limits.h"

namespace kestle::core {

// Ends calls by throwing a run_ending whose kind tells the catcher what work remains. carrier_lost
// and idle_timeout prepare the context or tell the caller, then go through end_call with their
// reason.
void end_call(context&, std::string_view reason) {
    throw run_ending{run_ending::kind::end_call, std::string(reason), 0};
}

void hang_up_and_exit(context&) {
    throw run_ending{run_ending::kind::hang_up, {}, 0};
}

void terminate(context&, int code) {
    throw run_ending{run_ending::kind::terminate, {}, code};
}

void carrier_lost(context& n) {
    // Must come before end_call, which throws and so never comes back here.
    n.in.echo_mode = 0;
    end_call(n, "LOST");
}

void idle_timeout(context& n) {
    caller_printf(n, "\n%s: idle limit exceeded - logging out\n", n.cfg.node.c_str());
    end_call(n, "IDLE");
}

void relogin(context& n) {
    if (n.call.captive) {
        caller_printf(n, "\nSorry, LOGIN disabled (captive mode).\n");
        return;
    }
    // The logout record is written here, before the throw leaves this function.
    write_logout_record(n, "IN");
    throw run_ending{run_ending::kind::relogin, "IN", 0};
}

}  // namespace kestle::core
