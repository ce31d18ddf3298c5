// The armed fault plan and its counters.
#include "system/platform/fault_injection.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace kestle::platform::faults {
namespace {

// Decides for each call of the file layer whether it goes ahead, fails, fills the disk or kills
// the process, from one process-wide armed_plan. arm, count_only and disarm replace that state
// whole, which zeroes the counters and drops the path, so only_on must follow arm.
struct armed_plan {
    bool active = false;
    bool counting = false;
    bool disk_full = false;
    plan p;
    std::string path;  // only calls on this file count, when given
    std::array<int, op_count> counts{};
};

armed_plan& current() {
    static armed_plan a;
    return a;
}

}  // namespace

void arm(const plan& p) {
    armed_plan& a = current();
    a = armed_plan{};
    a.active = true;
    a.p = p;
}

void only_on(std::string path) {
    current().path = std::move(path);
}

void count_only() {
    armed_plan& a = current();
    a = armed_plan{};
    a.counting = true;
}

void disarm() {
    current() = armed_plan{};
}

int calls(op which) {
    return current().counts[static_cast<std::size_t>(which)];
}

decision before(op which, std::size_t bytes, std::string_view path) {
    armed_plan& a = current();
    if (!a.active && !a.counting) return {};
    if (!a.path.empty() && path != a.path) return {};
    // Counted before the decision, so calls includes the call that failed.
    int n = ++a.counts[static_cast<std::size_t>(which)];
    // Needed because n has passed nth by now: later writes would otherwise succeed again.
    if (which == op::write && a.disk_full) return {true, ENOSPC, 0, false};
    if (!a.active || which != a.p.which || n != a.p.nth) return {};
    switch (a.p.what) {
        case action::kill:
            ::kill(::getpid(), SIGKILL);
            ::pause();
            return {true, EIO, 0, false};
        case action::fill_disk:
            a.disk_full = true;
            // A write of 9 bytes stores 4; one of 0 or 1 cannot be halved and fails outright.
            if (which == op::write && bytes > 1) return {false, ENOSPC, bytes / 2, true};
            return {true, ENOSPC, 0, false};
        case action::fail:
            break;
    }
    return {true, a.p.error, 0, false};
}

}  // namespace kestle::platform::faults
