// The one loop that writes bytes to a descriptor: files, the caller's line and the console all
// go through it, so a short write, a signal or a full pipe is handled the same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestle::platform {

struct write_options {
    std::int64_t offset = -1;  // where in a file (positioned writes); -1 for the current end
    int wait_ms = -1;          // how long to wait in all for room to write; -1 for no limit
    bool (*stop)() = nullptr;  // asked after a signal: true ends the write there
    bool counted = false;      // a write of the file layer: the fault double may fail it
};

struct write_outcome {
    std::size_t written = 0;
    int error = 0;           // 0 when every byte went out
    bool timed_out = false;  // nobody took the bytes within wait_ms
    bool stopped = false;    // stop() said so
    bool complete() const { return error == 0 && !timed_out && !stopped; }
};

write_outcome write_all(int fd, std::string_view bytes, const write_options& options = {});

// Makes a descriptor non-blocking (or blocking again); the old setting comes back.
bool set_nonblocking(int fd, bool on);

// What a read or write on a non-blocking descriptor did, without waiting: the relays to a
// child program (a pseudo-terminal's master, our end of a socket pair) go through these.
struct nonblocking_transfer {
    std::size_t bytes = 0;
    bool would_block = false;  // nothing more for now
    bool hung_up = false;      // the other side is closed everywhere (or the descriptor failed)
};
// At most size bytes; a descriptor below 0, the end of the stream or a failure is a hang-up.
nonblocking_transfer read_now(int fd, char* buffer, std::size_t size);
// As much of bytes as the descriptor takes now. A socket is written with MSG_NOSIGNAL: a peer
// gone away is a hang-up to see, not a SIGPIPE.
nonblocking_transfer write_now(int fd, std::string_view bytes, bool socket);

// Closes a descriptor that may be -1 and marks it closed.
void close_quietly(int& fd);

}  // namespace kestle::platform
