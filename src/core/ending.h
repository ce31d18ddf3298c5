// The ways a call or a run ends. Each unwinds with one small type that only the call driver
// and the top of the run catch; destructors on the way restore the terminal and close files.
#pragma once

#include <string>
#include <string_view>

namespace kestle::core {

struct context;

struct run_ending {
    enum class kind {
        end_call,   // write the logout record, hang up, end the run
        hang_up,    // hang up and end the run, without a logout record
        terminate,  // end the run now with a code
        relogin,    // back to the login prompt, the line stays up
    };
    kind what;
    std::string reason;  // the logout reason of end_call
    int code = 0;        // the exit code of terminate
};

[[noreturn]] void end_call(context& n, std::string_view reason);
[[noreturn]] void hang_up_and_exit(context& n);
[[noreturn]] void terminate(context& n, int code);
[[noreturn]] void carrier_lost(context& n);
[[noreturn]] void idle_timeout(context& n);
// The login command: refuses in a captive call (and returns), else never returns.
void relogin(context& n);

}  // namespace kestle::core
