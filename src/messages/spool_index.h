// The per-forum index of a spool directory: its article numbers and the header values that
// listings and searches read, kept beside the system's own files, written aside and renamed,
// checked against the directory before every use. A missing or stale index only costs speed.
#pragma once

#include <cstdint>
#include <string>

namespace kestle::messages {

// What the node holds of the index of the forum it is in.
struct spool_index_cache {
    std::string directory;  // the spool directory the loaded index describes; empty: none
};

}  // namespace kestle::messages
