// A pseudo-terminal for a child program: the master end stays with us to relay, the slave end
// becomes the child's controlling terminal and standard streams.
#pragma once

#include <cstddef>
#include <string_view>

#include "system/platform/descriptor_io.h"
#include "system/platform/result.h"

namespace kestle::platform {

class pseudo_terminal {
  public:
    // A new pair, both ends close-on-exec and neither our controlling terminal, the master
    // non-blocking, the window rows x columns.
    static result<pseudo_terminal> open(int rows, int columns);

    pseudo_terminal() = default;
    ~pseudo_terminal() { close(); }
    pseudo_terminal(pseudo_terminal&& other) noexcept;
    pseudo_terminal& operator=(pseudo_terminal&& other) noexcept;
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    // Once the child has its own copy: the slave's end of the pair is then the child's alone,
    // and the master hears when the child (and whatever it started) has let go of it.
    void close_slave();
    void close();

    // The process group in the foreground of the child's side (the program that reads the
    // keys), -1 when there is none.
    int foreground_group() const;

    // Tells the child's side of the window; it gets SIGWINCH when the size changes.
    void set_window(int rows, int columns);

    // hung_up: no slave end is open any more (or the master failed).
    using transfer = nonblocking_transfer;
    // What the child has written, at most size bytes, without waiting.
    transfer read(char* buffer, std::size_t size);
    // As much of bytes as the child's side takes now, without waiting.
    transfer write(std::string_view bytes);

  private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace kestle::platform
