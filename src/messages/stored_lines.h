// Stored message text read the way every message reader here reads it: pieces of at most 511
// characters, each cut at its first CR or LF, knowing where stored lines begin and end.
#pragma once

#include <cstdint>
#include <string>

#include "system/platform/files.h"

namespace kestle::messages {

class stored_lines {
  public:
    stored_lines(const platform::file& f, std::int64_t from) : reader_(f, from) {}

    // The next piece without its line end; false at the end of the file or on a failure. A
    // stored line longer than the limit comes in several pieces.
    bool next(std::string& piece);
    // The piece just read began a stored line (a separator line is one whose first byte is 1).
    bool began_line() const { return began_; }
    // The piece just read finished its stored line: its line end was in it or right after it,
    // or the file ended. A line of exactly the limit does not end in an empty piece.
    bool ended_line() const { return ended_; }
    // Where the piece just read began.
    std::int64_t piece_start() const { return piece_start_; }
    bool failed() const { return reader_.failed(); }
    // The text is an article as a news server keeps it in wire format: a line that begins
    // with a dot has one dot too many, and a line of one dot ends the article.
    void undo_dot_stuffing() { unstuff_ = true; }

  private:
    platform::line_reader reader_;
    bool began_ = false;
    bool ended_ = true;
    std::int64_t piece_start_ = 0;
    bool unstuff_ = false;
};

// The file holds one article in wire format, as INN's tradspool writes it by default: its lines
// end in CR LF and it ends with a line of one dot.
bool in_wire_format(const platform::file& f);

// The piece begins a stored line with byte 1: the end of a message in a folder.
inline bool is_separator(const stored_lines& r, const std::string& piece) {
    return r.began_line() && !piece.empty() && piece[0] == '\x01';
}

}  // namespace kestle::messages
