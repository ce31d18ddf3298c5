// The console's status row kept from a child's output: bytes in, bytes for the console out.
// The console keeps its top row by a scroll region; what a child may do to that row is turned
// into its equivalent below it, and what cannot be turned (a whole-screen clear) is reported so
// that the row is drawn again. No I/O here.
#pragma once

#include <string>
#include <string_view>

namespace kestle::platform {

class status_guard {
  public:
    // rows: the console's rows, the status row included; the child's screen is the rows below it.
    explicit status_guard(int rows) : rows_(rows < 2 ? 2 : rows) {}

    // One piece of the child's output; what the console is to be given is appended to out. An
    // escape sequence cut between pieces is held until the rest comes (never more than a few
    // dozen bytes: a longer one goes through as it is).
    void feed(std::string_view in, std::string& out);
    // Whether the status row was written over since the last ask (a whole-screen clear, another
    // screen buffer, a terminal reset): it wants drawing again.
    bool take_status_lost();

  private:
    enum class state { ground, escape, escape_hash, csi, text_string, text_string_escape };
    void step(unsigned char c, std::string& out);
    void sequence_done(unsigned char final, std::string& out);
    void row_moved(char command, std::string& out);
    void region(std::string& out);
    std::string setup() const;

    int rows_;
    state state_ = state::ground;
    std::string pending_;        // the escape sequence read so far
    bool child_origin_ = false;  // the child set origin mode: its rows count from the region
    bool lost_ = false;
};

}  // namespace kestle::platform
