// The process groups of the children a call started: each child runs in a group of its own,
// and whatever is left of a group when the call ends is hung up and then killed.
#pragma once

#include <string>
#include <vector>

namespace kestle::externs {

struct context;

inline constexpr int child_grace_ms = 2000;  // between the hang-up and the kill

class child_groups {
  public:
    child_groups() = default;
    // What a run leaves behind goes with it, however it ended.
    ~child_groups() { end_all(); }
    child_groups(const child_groups&) = delete;
    child_groups& operator=(const child_groups&) = delete;

    void add(int group) {
        groups_.push_back(group);
        started_ = true;
    }
    // A group that has gone of itself needs no ending.
    void forget(int group) { std::erase(groups_, group); }
    // SIGHUP to every group still there, SIGKILL after a short grace for those that stay.
    void end_all();
    const std::vector<int>& groups() const { return groups_; }
    // The run is the parent of its descendants' orphans (become_subreaper): the end of a call
    // also ends whatever left its group and was handed to us.
    void sweep_orphans(bool on) { sweep_orphans_ = on; }

  private:
    std::vector<int> groups_;
    bool sweep_orphans_ = false;
    bool started_ = false;  // a child ran since the last end: only then can orphans be ours
};

// Runs the program (a path, never looked for along PATH) with the argument vector and waits for
// it. Its standard streams: the input file of the run when there is one; at a local call the
// console's terminal; on a remote call with redirect a pseudo-terminal relayed to the caller's
// line and the console; without redirect the caller's line itself (standard error to the
// console), or, when the line has no descriptors or no caller is on it, nothing to read and the
// console (nothing when it is detached) to write to. When the line drops meanwhile its group is
// ended and the call ends as a lost carrier does. The status, or -1 when it cannot be started
// (the system's error number in n.ext.last_error).
int run_child(context& n, bool redirect, const std::string& program,
              const std::vector<std::string>& args);

}  // namespace kestle::externs
