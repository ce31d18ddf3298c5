// Files shared by every node: opened with retries while another run holds them, updated under
// the four-byte lock at their start, and idle time handed back while waiting.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace kestle::system {

// The environment found at start-up. The lock operations are real only when sharing is active;
// otherwise they do nothing, so one code path serves one node and many.
struct sharing_state {
    bool share_active = false;
    bool netware_active = false;
    bool desqview_active = false;
    bool windows_active = false;
    bool reporting = false;  // an error report is being written: its own failures stay quiet
};

// What the sharing layer needs from the running node: a message to the caller, a sleeping wait,
// the end of the run, and the error report for a failed unlock.
class share_services {
  public:
    virtual ~share_services() = default;
    virtual void tell_caller(std::string_view text) = 0;
    virtual void wait_hundredths(int hundredths) = 0;
    [[noreturn]] virtual void give_up() = 0;  // terminate with the fail code
    virtual void report_error(std::string_view what, std::string_view detail, int error_code) = 0;
};

// Sets the flags from the multitask words. Sharing between runs is always there on this system
// (advisory locks need no resident program), so "dos" cannot find it missing.
void detect_multitasker(sharing_state& s, const config::word_list& multitask);

// Opens with the retry policy: a conflict is tried again at once twenty times, then once a second
// with "File locked; retrying.." twenty times more; the 41st failure ends the run with
// "Temporary system malfunction %d..". Any other failure returns none at once, silently.
std::FILE* open_shared(share_services& svc, const std::string& path, const char* mode);
void lock_shared(const sharing_state& s, share_services& svc, std::FILE* f);
void unlock_shared(const sharing_state& s, share_services& svc, std::FILE* f);

// Nothing to hand back to: waits here always sleep in the kernel.
void release_time_slice(const sharing_state& s);
// The network login name of this workstation; there is no network shell here, so none.
std::optional<std::string> network_login_name(const sharing_state& s);

}  // namespace kestle::system
