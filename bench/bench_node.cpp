// The benchmarks' node.
#include "bench_node.h"

#include <memory>

#include "core/ending.h"
#include "core/startup.h"
#include "pty_run.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

namespace kestle::bench {

bench_node::bench_node(const std::filesystem::path& static_file)
    : n_(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 2, false)) {
    try {
        core::start_system(n_, static_file.string());
    } catch (const core::run_ending&) {
        throw bench_error("the node could not start over the sample system");
    }
}

}  // namespace kestle::bench
