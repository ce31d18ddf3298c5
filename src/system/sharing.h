// Files shared by every node: opened with retries while another run holds them, and updated
// under the four-byte lock at their start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "system/platform/file_lock.h"
#include "system/platform/files.h"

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

// What the sharing layer needs from the running node: a message to the caller, the timed waits,
// the end of the run, and the error report for a failed unlock.
class share_services {
  public:
    virtual ~share_services() = default;
    virtual void tell_caller(std::string_view text) = 0;
    virtual void wait_hundredths(int hundredths) = 0;
    // Waits at most timeout_ms for the lock of a file (the node's clock decides what a wait is).
    virtual platform::lock_wait wait_for_lock(int fd, int timeout_ms) = 0;
    [[noreturn]] virtual void give_up() = 0;  // terminate with the fail code
    virtual void report_error(std::string_view what, std::string_view detail, int error_code) = 0;
};

// Sets the flags from the multitask words. Sharing between runs is always there on this system
// (advisory locks need no resident program), so "dos" cannot find it missing.
void detect_multitasker(sharing_state& s, const config::word_list& multitask);

// Opens with the retry policy: a conflict is tried again at once twenty times, then once a second
// with "File locked; retrying.." twenty times more; the 41st failure ends the run with
// "Temporary system malfunction %d..". Any other failure comes back at once, without a word.
platform::result<platform::file> open_shared(share_services& svc, const std::string& path,
                                             platform::open_mode mode);

// The four-byte lock of one update, taken when made and let go by release() or, on every other
// way out (a call that ends by unwinding), by the destructor. The wait sleeps in the kernel:
// "File locked, retrying.." once for each second waited, and after twenty seconds
// "Temporary system malfunction 5.." and the end of the run. Without sharing it does nothing.
class shared_lock {
  public:
    shared_lock(const sharing_state& s, share_services& svc, const platform::file& f);
    ~shared_lock();
    shared_lock(const shared_lock&) = delete;
    shared_lock& operator=(const shared_lock&) = delete;

    // Lets the lock go now; a refusal is reported ("unlock", "huh?") and the run goes on.
    void release();

  private:
    share_services& svc_;
    int fd_ = -1;  // -1: nothing held
};

// The network login name of this workstation; there is no network shell here, so none.
std::optional<std::string> network_login_name(const sharing_state& s);

}  // namespace kestle::system
