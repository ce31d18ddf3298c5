// A node over an installed system tree, started as a run starts (static file, derived settings,
// program clock, sharing), for the benchmarks that go through the system's own code.
#pragma once

#include <filesystem>

#include "node/node.h"

namespace kestle::bench {

class bench_node {
  public:
    // Its console writes to standard error, where a lock wait would be told. Throws bench_error
    // when the node cannot start.
    explicit bench_node(const std::filesystem::path& static_file);
    kestle::node& get() { return n_; }

  private:
    kestle::node n_;
};

class null_line;

// Makes the node's call a remote caller's at 38400 bit/s on a line that discards what it is sent
// (every byte is still formatted and counted), logged in as "bench" with the pager off, the
// console showing nothing. Gives the line.
null_line& remote_caller(kestle::node& n);

}  // namespace kestle::bench
