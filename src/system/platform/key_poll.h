// The consoles' look for waiting key bytes: never blocking, and while output streams out (the
// console is asked after every character) one real look per clock tick.
#pragma once

#include <cstddef>

namespace kestle::platform {

class key_poll {
  public:
    explicit key_poll(int fd) : fd_(fd) {}

    void wrote() { wrote_since_look_ = true; }
    void flushed() { wrote_since_look_ = false; }  // the next look is a real one

    // Reads the bytes waiting into buf; 0 when none wait (or the look was skipped).
    std::size_t read_waiting(unsigned char* buf, std::size_t size);
    bool closed() const { return closed_; }  // the input has ended or hung up
    int fd() const { return fd_; }

  private:
    int fd_;
    bool closed_ = false;
    bool wrote_since_look_ = false;
    long long last_look_ms_ = -1;
};

}  // namespace kestle::platform
