// Child programs: started with an argument vector in a process group of their own, given their
// standard streams, waited for without spinning, and their groups hung up and killed at the end.
#pragma once

#include <sys/types.h>

#include <signal.h>

#include <span>
#include <string>
#include <vector>

#include "system/platform/result.h"

namespace kestle::platform {

// The child's standard streams; -1 gives it /dev/null. Standard error is its standard output
// unless it is given apart. No other descriptor reaches the child.
struct child_io {
    static constexpr int as_output = -2;
    int input = -1;
    int output = -1;
    int error = as_output;
    // A terminal whose foreground the child's group gets while it runs, when this program holds
    // it; -1: its standard input, when that is a terminal.
    int foreground = -1;
    // A terminal (a pseudo-terminal's slave) that becomes the child's controlling terminal: the
    // child then leads a session of its own, whose group is its own process id all the same.
    int controlling_terminal = -1;
};

// A descriptor to wake for while a child runs, and what it was found ready for.
struct fd_watch {
    int fd = -1;
    bool for_input = false;
    bool for_output = false;
    bool readable = false;
    bool writable = false;
    bool hung_up = false;
};

class child_process {
  public:
    // Starts the program at path, as it is named (no search along PATH), with args as its
    // argument vector and the program's own environment. When its standard input is a terminal
    // whose foreground this program holds, the child's group gets the foreground while it
    // runs. A failure when it cannot be started (the exec's error comes back from the child).
    static result<child_process> start(const std::string& path,
                                       const std::vector<std::string>& args, const child_io& io);

    child_process() = default;
    // A child still running is ended as end() does: nothing is left behind by a way out.
    ~child_process();
    child_process(child_process&& other) noexcept;
    child_process& operator=(child_process&& other) noexcept;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Its process group (its own process id).
    pid_t group() const { return pid_; }

    enum class wake { ended, hung_up, time_passed, ready };
    // Sleeps until the child ends, watch_fd (when not -1) hangs up, a signal arrives or
    // timeout_ms passes. A child found stopped is sent on (SIGCONT to its group).
    wake wait(int timeout_ms, int watch_fd = -1);
    // Sleeps until the child ends, one of the watched descriptors is ready for what it is
    // watched for (or hangs up), a signal arrives or timeout_ms passes; each watch tells what
    // it was found ready for. ready when any was, even as the child ended meanwhile: what it
    // left to read is read before the end is taken.
    wake wait(int timeout_ms, std::span<fd_watch> watches);
    bool ended() const { return reaped_; }
    // Once ended: its exit code, or 128 and the number of the signal that ended it.
    int status() const { return status_; }

    // SIGHUP to its group, SIGKILL after grace_ms when the child is still there, and the child
    // reaped; the terminal's foreground comes back.
    void end(int grace_ms = 2000);

  private:
    void reaped(int wait_status);
    void take_foreground_back();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = true;
    int status_ = 0;
    int terminal_ = -1;  // the terminal whose foreground the child's group holds
    bool mask_saved_ = false;
    sigset_t saved_mask_{};
};

// Whether any process of the group is still there.
bool group_alive(pid_t group);
// The process groups that live in a session (a child that leads one may have made several).
std::vector<pid_t> session_groups(pid_t session);
// SIGHUP to the group, and SIGCONT should it be stopped; no wait.
void hang_up_group(pid_t group);
// Each group still there gets SIGHUP (and SIGCONT, should it be stopped), and SIGKILL when any
// of them stays after grace_ms. The wait sleeps; it ends as soon as every group is gone.
void end_groups(const std::vector<pid_t>& groups, int grace_ms);

// This process becomes the parent of every orphan among its descendants (a job a shell left
// behind, a daemon that forked away into a session of its own), so that none of them escapes
// end_orphans. False when the system refuses.
bool become_subreaper();
// Every process whose parent this one is and that no child_process waits for (run only between
// children): each gets SIGHUP (and SIGCONT), SIGKILL after grace_ms, and is reaped; what they in
// turn leave comes to this process and goes the same way, a few rounds deep.
void end_orphans(int grace_ms);

}  // namespace kestle::platform
