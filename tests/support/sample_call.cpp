// Logging in and leaving a call on the sample system.
#include "support/sample_call.h"

namespace kestle::testing {

bool sample_call::log_in(const std::string& name, const program& p, const pty_options& options) {
    s_ = std::make_unique<pty_session>(p, options);
    if (!s_->wait_for_next("Login or NEW: ")) return false;
    s_->send(name + "\r");
    return s_->wait_for_next("(?=help!) -> ");
}

exit_status sample_call::leave() {
    s_->send("bye\r");
    exit_status e = s_->wait_exit();
    s_.reset();
    return e;
}

}  // namespace kestle::testing
