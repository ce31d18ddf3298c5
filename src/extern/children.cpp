// Running a child program for the call: its streams, the console or the line lent to it, the
// wait with the carrier watch, and the end of what children leave behind.
#include "extern/children.h"

#include "core/context.h"
#include "core/ending.h"
#include "core/line.h"
#include "core/output.h"
#include "extern/context.h"
#include "system/platform/child_process.h"
#include "system/platform/signals.h"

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

}  // namespace

void child_groups::end_all() {
    std::vector<pid_t> groups(groups_.begin(), groups_.end());
    groups_.clear();
    platform::end_groups(groups, child_grace_ms);
}

int run_child(context& n, bool redirect, const std::string& program,
              const std::vector<std::string>& args) {
    core::flush_output(n);
    const bool remote = !n.call.local_call;
    platform::line_port* line = n.line.port.get();
    const bool line_up = remote && !n.call.port_idle && line && line->carrier_without_reading();
    const bool lend_line = line_up && redirect && line->input_fd() >= 0 && line->output_fd() >= 0;

    platform::child_io io;
    if (n.ext.input.is_open()) io.input = n.ext.input.descriptor();
    if (!remote) {
        if (io.input < 0) io.input = n.console->input_fd();
        io.output = n.console->output_fd();
    } else if (lend_line) {
        if (io.input < 0) io.input = line->input_fd();
        io.output = line->output_fd();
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
