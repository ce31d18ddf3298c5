// Shared files: the retry policy of the open, the four-byte lock, and the environment flags.
#include "system/sharing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestle::system {
namespace {

constexpr int quiet_retries = 20;  // tried again at once, without a word
constexpr int last_retry = 40;     // after this many the run gives up
constexpr int lock_seconds = 20;   // how long a lock is waited for before the run gives up
constexpr int access_denied = 5;   // how a refused lock is reported

// The system's word for a conflict with another run; 0 when the failure is of another kind.
// 12 is a general failure, 13 a sharing violation, 14 a lock violation.
int conflict_code(int error) {
    switch (error) {
        case EAGAIN:
            return 14;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
            return 14;
#endif
        case EBUSY:
        case ETXTBSY:
            return 13;
        case EIO:
            return 12;
        default:
            return 0;
    }
}

std::string numbered(const char* format, int value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

[[noreturn]] void malfunction(share_services& svc, int code) {
    svc.tell_caller(numbered("Temporary system malfunction %d..\n", code));
    svc.give_up();
    std::abort();  // give_up never comes back
}

}  // namespace

void detect_multitasker(sharing_state& s, const config::word_list& multitask) {
    s.share_active = config::list_has(multitask, "dos");
    // DESQview, Windows and NetWare never answer here: their flags stay clear.
    s.desqview_active = false;
    s.windows_active = false;
    s.netware_active = false;
}

platform::result<platform::file> open_shared(share_services& svc, const std::string& path,
                                             platform::open_mode mode) {
    for (int retries = 1;; ++retries) {
        platform::result<platform::file> f = platform::file::open(path, mode);
        if (f) return f;
        int code = conflict_code(f.error().error);
        if (code == 0) return f;  // missing, forbidden...: no retry, no message
        if (retries > last_retry) malfunction(svc, code);
        if (retries > quiet_retries) {
            svc.tell_caller("File locked; retrying..\n");
            svc.wait_hundredths(100);
        }
    }
}

shared_lock::shared_lock(const sharing_state& s, share_services& svc, const platform::file& f)
    : svc_(svc) {
    if (!s.share_active || !f.is_open()) return;
    int fd = f.descriptor();
    int code = access_denied;
    for (int second = 0; second <= lock_seconds; ++second) {
        // After the twentieth second one last try, without waiting.
        platform::lock_wait w = svc.wait_for_lock(fd, second < lock_seconds ? 1000 : 0);
        if (w.outcome == platform::lock_outcome::locked) {
            fd_ = fd;
            return;
        }
        if (w.outcome == platform::lock_outcome::failed) {
            code = w.error == EAGAIN || w.error == EACCES ? access_denied : w.error;
            if (second < lock_seconds) svc.wait_hundredths(100);  // a refusal waits its second too
        }
        if (second < lock_seconds) svc.tell_caller("File locked, retrying..\n");
    }
    malfunction(svc, code);
}

shared_lock::~shared_lock() {
    // On the way out of an unwinding call nothing may be reported: the lock just goes.
    if (fd_ >= 0) (void)platform::unlock_region(fd_);
}

void shared_lock::release() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (!platform::unlock_region(fd)) svc_.report_error("unlock", "huh?", errno);
}

std::optional<std::string> network_login_name(const sharing_state& s) {
    if (!s.netware_active) return std::nullopt;
    return std::nullopt;
}

}  // namespace kestle::system
