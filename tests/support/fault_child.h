// Work done in a forked child under a fault plan that may kill it at a chosen write, fsync,
// rename or truncate: the crash tests of every part that writes files run their update here.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include "core/ending.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {

// Runs work in a child armed with the plan; true when it ran to its end (a call or run ending
// it threw counts as an end), false when the plan killed it.
template <class Work>
bool ran_to_end_in_child(const platform::faults::plan& p, Work&& work) {
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        return true;
    }
    if (pid == 0) {
        platform::faults::arm(p);
        int code = 0;
        try {
            work();
        } catch (const core::run_ending&) {
            code = 3;
        }
        platform::faults::disarm();
        _exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return false;
    }
    return true;
}

}  // namespace kestle::testing
