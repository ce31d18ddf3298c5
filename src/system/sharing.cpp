// Shared files: the retry policy of the open, the four-byte lock, and the environment flags.
#include "system/sharing.h"

#include <cerrno>
#include <cstdio>

#include "system/platform/file_lock.h"

namespace kestle::system {
namespace {

constexpr int quiet_retries = 20;  // tried again at once, without a word
constexpr int last_retry = 40;     // after this many the run gives up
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

// One more failed try of an open or a lock: quiet at first, then a message and a second's
// wait each time, and after the last try the run gives up.
void after_failure(share_services& svc, int tries, const char* waiting, int shown_code) {
    if (tries > last_retry) {
        svc.tell_caller(numbered("Temporary system malfunction %d..\n", shown_code));
        svc.give_up();
    }
    if (tries > quiet_retries) {
        svc.tell_caller(waiting);
        svc.wait_hundredths(100);
    }
}

}  // namespace

void detect_multitasker(sharing_state& s, const config::word_list& multitask) {
    s.share_active = config::list_has(multitask, "dos");
    // DESQview, Windows and NetWare never answer here: their flags stay clear.
    s.desqview_active = false;
    s.windows_active = false;
    s.netware_active = false;
}

std::FILE* open_shared(share_services& svc, const std::string& path, const char* mode) {
    for (int retries = 1;; ++retries) {
        errno = 0;
        std::FILE* f = std::fopen(path.c_str(), mode);
        if (f) return f;
        int code = conflict_code(errno);
        if (code == 0) return nullptr;  // missing, forbidden...: no retry, no message
        after_failure(svc, retries, "File locked; retrying..\n", code);
    }
}

void lock_shared(const sharing_state& s, share_services& svc, std::FILE* f) {
    if (!s.share_active || !f) return;
    std::fflush(f);
    int fd = fileno(f);
    for (int failures = 1;; ++failures) {
        if (platform::try_lock_region(fd)) return;
        int error = errno;
        after_failure(svc, failures, "File locked, retrying..\n",
                      error == EAGAIN || error == EACCES ? access_denied : error);
    }
}

void unlock_shared(const sharing_state& s, share_services& svc, std::FILE* f) {
    if (!s.share_active || !f) return;
    std::fflush(f);
    if (!platform::unlock_region(fileno(f))) svc.report_error("unlock", "huh?", errno);
}

void release_time_slice(const sharing_state&) {}

std::optional<std::string> network_login_name(const sharing_state& s) {
    if (!s.netware_active) return std::nullopt;
    return std::nullopt;
}

}  // namespace kestle::system
