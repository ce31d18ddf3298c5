// The processes of the machine as /proc lists them: who their parent, group, session and
// controlling terminal are.
#pragma once

#include <sys/types.h>

#include <functional>

namespace kestle::platform {

struct process_entry {
    pid_t pid = 0, ppid = 0, pgrp = 0, session = 0;
    long tty = 0;    // the controlling terminal's device number as /proc gives it; 0 for none
    char state = 0;  // 'Z' or 'X' for one that has ended but is not reaped yet
};

// Calls each for every process listed, until it returns false; false when /proc cannot be read.
bool each_process(const std::function<bool(const process_entry&)>& each);

}  // namespace kestle::platform
