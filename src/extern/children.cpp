// Running a child program for the call: its streams (the console lent to it, a pseudo-terminal
// relayed to the caller, or the line itself), the wait with the carrier watch, and the end of
// what children leave behind.
#include "extern/children.h"

#include <algorithm>
#include <optional>

#include "core/context.h"
#include "core/ending.h"
#include "core/line.h"
#include "core/output.h"
#include "extern/byte_relay.h"
#include "extern/context.h"
#include "extern/relay.h"
#include "system/platform/child_process.h"
#include "system/platform/pseudo_terminal.h"
#include "system/platform/signals.h"
#include "system/platform/socket_pair.h"

namespace kestle::externs {
namespace {

constexpr int watch_every_ms = 1000;  // how often the carrier is looked at without a hang-up

// The console's terminal or the caller's line, the child's for as long as it runs, and ours
// again on every way out.
class lent_streams {
  public:
    lent_streams(platform::console* console, platform::line_port* line)
        : console_(console), line_(line) {
        if (console_) console_->lend();
        if (line_) line_->lend();
    }
    ~lent_streams() { take_back(); }
    lent_streams(const lent_streams&) = delete;
    lent_streams& operator=(const lent_streams&) = delete;

    void take_back() {
        if (line_) line_->take_back();
        if (console_) console_->take_back();
        line_ = nullptr;
        console_ = nullptr;
    }

  private:
    platform::console* console_;
    platform::line_port* line_;
};

// On every way out of a relayed child: the groups its session still holds (jobs a shell left
// in the background, say) are the call's to end.
class session_scope {
  public:
    session_scope(context& n, pid_t session) : n_(n), session_(session) {}
    ~session_scope() {
        for (pid_t g : platform::session_groups(session_)) {
            const auto& known = n_.ext.children.groups();
            if (std::find(known.begin(), known.end(), g) == known.end()) n_.ext.children.add(g);
        }
    }
    session_scope(const session_scope&) = delete;
    session_scope& operator=(const session_scope&) = delete;

  private:
    context& n_;
    pid_t session_;
};

}  // namespace

void child_groups::end_all() {
    std::vector<pid_t> groups(groups_.begin(), groups_.end());
    groups_.clear();
    platform::end_groups(groups, child_grace_ms);
    if (sweep_orphans_ && started_) platform::end_orphans(child_grace_ms);
    started_ = false;
}

int run_child(context& n, bool redirect, const std::string& program,
              const std::vector<std::string>& args) {
    core::flush_output(n);
    const bool remote = !n.call.local_call;
    platform::line_port* line = n.line.port.get();
    const bool line_up = remote && !n.call.port_idle && line && line->carrier_without_reading();
    // Redirected, the child talks to the caller through a pseudo-terminal we relay; without, a
    // program that talks to the port itself (a transfer program) has the line's own
    // descriptors, with its messages on the console.
    const bool relayed = line_up && redirect;
    // A line that does not carry a program's bytes as they are (telnet) is not lent: the program
    // gets a socket pair whose bytes pass through the line's own operations.
    const bool byte_relayed = line_up && !redirect && !line->carries_bytes_as_they_are();
    const bool lend_line =
        line_up && !redirect && !byte_relayed && line->input_fd() >= 0 && line->output_fd() >= 0;

    platform::child_io io;
    if (n.ext.input.is_open()) io.input = n.ext.input.descriptor();
    std::optional<platform::pseudo_terminal> pty;
    std::optional<platform::socket_pair> pair;
    if (!remote) {
        // A console a child can use is a terminal or stream of our own; one that viewers reach
        // over a socket (or nobody) has no descriptor to give it, and the child reads nothing.
        const bool usable = n.console->output_fd() >= 0;
        if (io.input < 0 && usable) io.input = n.console->input_fd();
        io.output = n.console->output_fd();
        // The console's keys are the child's while it runs, Ctrl-C included, whatever its input.
        if (usable) io.foreground = n.console->input_fd();
    } else if (relayed) {
        int rows = line->window_rows() > 0 ? line->window_rows() : default_rows;
        int columns = line->window_columns() > 0 ? line->window_columns() : default_columns;
        platform::result<platform::pseudo_terminal> opened =
            platform::pseudo_terminal::open(rows, columns);
        if (!opened) {
            n.ext.last_error = opened.error().error;
            return -1;
        }
        pty = std::move(*opened);
        if (io.input < 0) io.input = pty->slave();
        io.output = pty->slave();
        io.controlling_terminal = pty->slave();
    } else if (byte_relayed) {
        platform::result<platform::socket_pair> opened = platform::socket_pair::open();
        if (!opened) {
            n.ext.last_error = opened.error().error;
            return -1;
        }
        pair = std::move(*opened);
        if (io.input < 0) io.input = pair->theirs();
        io.output = pair->theirs();
        io.error = n.console->output_fd();
    } else if (lend_line) {
        if (io.input < 0) io.input = line->input_fd();
        io.output = line->output_fd();
        io.error = n.console->output_fd();
    } else {
        io.output = n.console->output_fd();
    }
    lent_streams lent(remote ? nullptr : n.console.get(), lend_line ? line : nullptr);

    platform::result<platform::child_process> started =
        platform::child_process::start(program, args, io);
    if (!started) {
        n.ext.last_error = started.error().error;
        return -1;
    }
    platform::child_process& child = *started;
    n.ext.children.add(child.group());

    if (pty) {
        pty->close_slave();
        // Whatever groups the child made in its session end with the call as its own does,
        // however the relay ends.
        session_scope session(n, child.group());
        int status = relay_child(n, child, *pty);
        if (!platform::group_alive(child.group())) n.ext.children.forget(child.group());
        return status;
    }

    if (pair) {
        pair->close_theirs();
        int status = relay_bytes(n, child, *pair);
        if (!platform::group_alive(child.group())) n.ext.children.forget(child.group());
        return status;
    }

    bool watch = line_up;
    int watch_fd = watch ? line->input_fd() : -1;
    for (;;) {
        platform::child_process::wake w = child.wait(watch_every_ms, watch_fd);
        if (w == platform::child_process::wake::ended) break;
        if (platform::termination_requested() || (!remote && platform::hangup_received())) {
            // A stop signal, or the console's own terminal hung up: the call ends, and the
            // child with it.
            child.end(child_grace_ms);
            lent.take_back();
            core::check_signals(n);
        }
        if (watch && !line->carrier_without_reading()) {
            child.end(child_grace_ms);
            lent.take_back();
            core::confirm_carrier_loss(n);
            watch = false;  // it came back: the child has gone all the same
        }
        // A hang-up the line does not count as one is not looked at again: it would wake the
        // wait at once, over and over.
        if (w == platform::child_process::wake::hung_up) watch_fd = -1;
    }
    if (!platform::group_alive(child.group())) n.ext.children.forget(child.group());
    return child.status();
}

}  // namespace kestle::externs
