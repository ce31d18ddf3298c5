// A connected pair of stream sockets for a child program that must not have the caller's line
// itself: one end becomes the child's standard streams, the other stays with us to relay.
#pragma once

#include <cstddef>
#include <string_view>

#include "system/platform/descriptor_io.h"
#include "system/platform/result.h"

namespace kestle::platform {

class socket_pair {
  public:
    // Both ends close-on-exec, ours non-blocking.
    static result<socket_pair> open();

    socket_pair() = default;
    ~socket_pair() { close(); }
    socket_pair(socket_pair&& other) noexcept;
    socket_pair& operator=(socket_pair&& other) noexcept;
    socket_pair(const socket_pair&) = delete;
    socket_pair& operator=(const socket_pair&) = delete;

    int ours() const { return ours_; }
    int theirs() const { return theirs_; }
    // Once the child has its own copy: our end then hears when the child (and whatever it
    // started) has let go of its end.
    void close_theirs();
    void close();

    // hung_up: the other end is closed everywhere (or the socket failed).
    using transfer = nonblocking_transfer;
    // What the child has written, at most size bytes, without waiting.
    transfer read(char* buffer, std::size_t size);
    // As much of bytes as the child's side takes now, without waiting.
    transfer write(std::string_view bytes);

  private:
    int ours_ = -1;
    int theirs_ = -1;
};

}  // namespace kestle::platform
