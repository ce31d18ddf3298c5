// Taking a node number: a lock file per node, tried in order without waiting.
#include "core/node_number.h"

#include "config/text.h"
#include "core/context.h"
#include "core/format.h"
#include "system/platform/file_lock.h"

namespace kestle::core {
namespace {

// Tries node `number` once. The lock is an open-file-description lock on the lock file, so it
// is the run's for as long as its descriptor is open: the end of the run lets it go however
// the run ends, a kill -9 included, and no stale file has to be cleaned up by anybody.
node_taken try_node(context& n, int number, platform::failure& why) {
    std::string path = node_lock_path(n, number);
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::create);
    if (!f) {
        why = f.error();
        return node_taken::failed;
    }
    platform::lock_wait w = platform::lock_region(f->descriptor(), 0);
    if (w.outcome == platform::lock_outcome::timed_out) return node_taken::all_busy;
    if (w.outcome == platform::lock_outcome::failed) {
        why = platform::failure{"lock", path, w.error};
        return node_taken::failed;
    }
    n.node_lock = std::move(*f);
    n.cfg.device = static_cast<std::int16_t>(number);
    // One static file serves every node, so a `channel` name in it would be every node's: the
    // scheduler's stamp, schedule and batch file would be shared where they are meant to be
    // the line's own. The node's number names them instead, as a port's number does.
    n.cfg.channel.clear();
    return node_taken::taken;
}

}  // namespace

node_claim node_claim_for(const std::vector<std::string>& args) {
    if (args.empty() || config::same_word(args[0], "term")) return node_claim::own_device;
    if (config::same_word(args[0], "online") || config::same_word(args[0], "local"))
        return node_claim::lowest_free;
    return node_claim::none;
}

std::string node_lock_path(const context& n, int number) {
    return format_text(512, "%s/system/node%d.lock", n.cfg.kestle.c_str(), number);
}

node_taken take_node_number(context& n, node_claim claim, platform::failure& why) {
    if (n.cfg.nodes <= 0 || claim == node_claim::none) return node_taken::not_asked;
    if (claim == node_claim::own_device) return try_node(n, n.cfg.device, why);
    for (int number = 1; number <= n.cfg.nodes; ++number)
        if (node_taken t = try_node(n, number, why); t != node_taken::all_busy) return t;
    return node_taken::all_busy;
}

}  // namespace kestle::core
