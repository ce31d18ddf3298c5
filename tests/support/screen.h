// A model of the terminal screen the caller or the sysop would see, rendered by libvterm.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::testing {

struct cursor_position {
    int row = 0;     // from 0, top row first
    int column = 0;  // from 0
};

// Bytes go in as a program wrote them; the screen answers what a terminal would show: the text
// of each row, the cursor, reverse video. Scroll regions, cursor moves and UTF-8 are rendered the
// way an xterm-like terminal renders them. What the terminal would answer to the program (replies
// to status queries) is kept for the caller to send back.
class screen {
  public:
    explicit screen(int rows = 25, int columns = 80);
    ~screen();
    screen(const screen&) = delete;
    screen& operator=(const screen&) = delete;

    void feed(std::string_view bytes);
    // The window is made larger or smaller, as a terminal emulator's window is.
    void resize(int rows, int columns);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // The text of one row (from 0) as UTF-8, without the blanks at its end.
    std::string row(int index) const;
    std::vector<std::string> all_rows() const;
    // On any one row; a row counts as blank up to its last column, so trailing blanks match.
    bool contains(std::string_view text) const;
    cursor_position cursor() const;
    bool reverse_at(int row, int column) const;
    // The cell reads as dark text on a light ground: reverse video over the usual colours, or
    // the PC's highlight attribute (black on grey) drawn with explicit colours.
    bool highlighted_at(int row, int column) const;
    // Where the text first appears on one row (its first cell), if it is on the screen.
    std::optional<cursor_position> find(std::string_view text) const;

    // The answers a terminal would give to queries in what was fed; taking them empties them.
    std::string take_replies();

    // Every row with its number and the cursor, for failure messages.
    std::string dump() const;

  private:
    std::string row_text(int index, bool trimmed) const;
    struct impl;
    std::unique_ptr<impl> impl_;
    int rows_, columns_;
};

}  // namespace kestle::testing
