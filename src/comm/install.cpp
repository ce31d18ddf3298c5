// Plugging the communications part in: the line drivers and the sysop's keys.
#include "comm/console_keys.h"
#include "comm/context.h"
#include "comm/line_drivers.h"

namespace kestle::comm {

void install(context& n) {
    n.up.open_line = [&n] { return open_line_driver(n); };
    n.up.console_key = [&n](int key) { return console_keys(n, key); };
}

}  // namespace kestle::comm
