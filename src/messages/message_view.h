// The display line filter of a stored message: each line (or piece of one) is given in turn,
// the header lines are parsed into the header set and the hidden ones left out, the body is
// shown through the terminal filter with the pager and the caller's stop keys.
#pragma once

#include <string>

#include "messages/terminal_filter.h"

namespace kestle::messages {

struct context;

class message_view {
  public:
    // Resets the display state of the header set for a new message.
    explicit message_view(context& n);

    // One piece of a line; ends_line when the line ends with it. The stop count: not zero once
    // the display is to end (the caller stopped it, or the display's stop count was set).
    int take(std::string line, bool ends_line);

  private:
    void show(const std::string& line, bool ends_line);
    // A hidden line: whatever the filter had open on the line shown before is dropped.
    void drop_line();

    context& n_;
    terminal_filter filter_;
};

}  // namespace kestle::messages
