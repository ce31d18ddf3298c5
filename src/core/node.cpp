// The node: construction and the few facts derived from its state.
#include "core/node.h"

#include "core/format.h"

namespace kestle {

node::node(std::unique_ptr<platform::clock> c, std::unique_ptr<platform::console> con)
    : hooks(core::standin_hooks()), clock(std::move(c)), console(std::move(con)) {}

node::~node() {
    if (out.echo_file) std::fclose(out.echo_file);
    if (out.logger_file) std::fclose(out.logger_file);
}

std::string node::device_name() const {
    if (call.local_call) return "con";
    return core::format_text(16, "com%d", cfg.device);
}

}  // namespace kestle
