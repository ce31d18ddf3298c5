// The fault-injecting double of the file layer: a test arms a plan, and the Nth write, fsync,
// rename, truncate or read of the file layer then fails with an error, fills the disk, or kills
// the process where it stands. Nothing in the system arms a plan; disarmed, each check is one
// load of a flag.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestle::platform::faults {

enum class op { write, fsync, rename, truncate, read };
inline constexpr int op_count = 5;

enum class action {
    fail,       // that one call fails with the plan's error
    fill_disk,  // that write stores half its bytes, then it and every later write fail (ENOSPC)
    kill,       // the process is killed by SIGKILL just before the call, as kill -9 would
};

struct plan {
    op which = op::write;
    int nth = 1;  // counted from 1 since arming
    action what = action::fail;
    int error = ENOSPC;
};

// Starts counting from zero and arms the plan.
void arm(const plan& p);
// Narrows the plan armed last to the calls on one file: only they count and fail. Reads,
// fsyncs, renames and truncates name their file; writes name none, so they never match.
void only_on(std::string path);
// Counts calls without failing any (to learn how many a step makes).
void count_only();
void disarm();
// How many calls of a kind were made since arming.
int calls(op which);

// What the file layer asks before each call. The answer says how to go on.
struct decision {
    bool fail = false;
    int error = 0;
    std::size_t allowed = 0;  // for a write that fills the disk: how many bytes still go in
    bool partial = false;
};
decision before(op which, std::size_t bytes = 0, std::string_view path = {});

}  // namespace kestle::platform::faults
