// The benchmarks' node.
#include "bench_node.h"

#include <memory>

#include "core/ending.h"
#include "core/startup.h"
#include "null_devices.h"
#include "pty_run.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "users/user_record.h"

namespace kestle::bench {

// Starts a node on the system clock with a console on descriptor 2, turning a run_ending into a
// bench_error; remote_caller then recasts a node by replacing its console and line and filling in
// its call fields.
bench_node::bench_node(const std::filesystem::path& static_file)
    : n_(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 2, false)) {
    try {
        core::start_system(n_, static_file.string());
    } catch (const core::run_ending&) {
        throw bench_error("the node could not start over the sample system");
    }
}

null_line& remote_caller(kestle::node& n) {
    n.console = std::make_unique<null_console>();
    auto line = std::make_unique<null_line>();
    // Taken before the pointer is moved into the node, which then owns the line; the reference
    // holds only while the node keeps it.
    null_line& given = *line;
    n.line.port = std::move(line);
    n.line.kind = 2;
    n.line.open = true;
    n.call.local_call = 0;
    n.call.port_idle = 0;
    n.call.connect_speed = 38400;
    users::user_record u;
    u.name = "bench";
    users::set_flag(u, users::flag::no_pager, 1);
    n.call.current_user = u;
    n.out.lines_per_page = 24;
    return given;
}

}  // namespace kestle::bench
