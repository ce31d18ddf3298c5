// A detached console that the sysop can attach to from another terminal: what it shows still
// goes where the detached console writes, and also, live, to every viewer connected to its
// socket, whose keys become console keys.
#pragma once

#include <cstddef>
#include <memory>

#include "system/platform/attach_socket.h"
#include "system/platform/console.h"

namespace kestle::platform {

struct attach_limits {
    std::size_t viewers = 8;                     // watching at once; more are turned away
    std::size_t backlog = std::size_t{1} << 20;  // bytes waiting for a viewer before it is dropped
    int request_wait_ms = 5000;                  // for the first byte of a new connection
};

// detached is the console as it would be without viewers (a stream console without keyboard);
// it is taken only when the attachable console can be made, so that it stays the fallback.
result<std::unique_ptr<console>> make_attachable_console(viewer_listener listener,
                                                         std::unique_ptr<console>& detached,
                                                         attach_limits limits = {});

}  // namespace kestle::platform
