// The text screen a console has drawn, cell by cell, read from the bytes it sends its terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::platform {

// The colours of a cell as the terminal's SGR sequences set them.
struct pen {
    int fg = -1, bg = -1;  // ANSI colours 0 to 7; -1 the terminal's own
    bool bold = false, blink = false, reverse = false;
    bool operator==(const pen&) const = default;
};

// A PC text attribute (low nibble foreground, high nibble background, blue first) as a pen: 7,
// the normal attribute, is the terminal's own colours.
pen pen_for_attribute(int attribute);
// The SGR sequence that sets exactly this pen, from the terminal's defaults.
std::string sgr_of(const pen& p);
// A frame character of code page 437 as the terminal shows it: its Unicode box character on a
// UTF-8 terminal, a plain "+", "-", "=" or "|" otherwise.
std::string_view cp437_glyph(unsigned char c, bool utf8);

struct cell {
    std::array<char, 4> bytes{' '};  // one character, UTF-8 when the terminal is
    std::uint8_t length = 1;
    platform::pen colours;
    std::string_view glyph() const { return {bytes.data(), length}; }
};

// A pop-up box is drawn over whatever the caller's output left on the console; to put that back
// the console must know it. It does, without asking the terminal (which cannot be asked), by
// reading what it sent there itself: printable text (UTF-8 taken as one cell a character),
// carriage return, line feed with the scroll region, backspace, tab, cursor moves and saves,
// erases, colours. Anything else (other escapes, private modes) changes nothing here. It does
// no I/O: bytes in, cells out, so any bytes at all can be fed to it.
class screen_model {
  public:
    explicit screen_model(int columns = 80, int rows = 25);

    // Keeps what fits of the old text.
    void resize(int columns, int rows);
    void feed(std::string_view bytes);
    // A character that is not to be read as a terminal byte (a frame character of the memory
    // console, whatever its bytes): one cell at the cursor.
    void put_glyph(std::string_view glyph);
    // The direct operations of a console that does not speak to a terminal.
    void move_to(int column, int row);
    void set_pen(const pen& p) { pen_ = p; }
    void fill(int left, int top, int right, int bottom, const pen& p);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The column the next character goes to (0 after a full row, as it then wraps).
    int column() const { return wrap_pending_ ? 0 : column_; }
    int row() const { return row_; }
    const platform::pen& current_pen() const { return pen_; }
    const cell& at(int column, int row) const;
    // The characters of a row, without the blanks at its end.
    std::string row_text(int row) const;

    // The bytes that draw the rows from first_row down as they are held here, then put the
    // scroll region, the cursor (with a wrap still to come) and the colours back.
    std::string repaint(int first_row) const;
    // The same, drawing only the cells where the terminal, as `shown` holds it, differs from
    // this: what a pop-up box covered comes back, and what the box left alone is not touched
    // (text a child program wrote past the model stays on the screen).
    std::string repaint_over(const screen_model& shown, int first_row) const;

  private:
    std::string repaint_over(const screen_model* shown, int first_row) const;
    enum class state { ground, escape, charset, csi, osc, osc_escape };
    void print(std::string_view glyph);
    void line_feed();
    void scroll_up(int top, int bottom);
    void blank(int row, int from, int to);
    void control(unsigned char c);
    void escape_final(unsigned char c);
    void csi_final(unsigned char c);
    void sgr();
    int param(std::size_t i, int otherwise) const;
    cell& at_mut(int column, int row) {
        return cells_[static_cast<std::size_t>(row * columns_ + column)];
    }

    int columns_, rows_;
    std::vector<cell> cells_;
    int column_ = 0, row_ = 0;
    bool wrap_pending_ = false;
    platform::pen pen_;
    int region_top_ = 0, region_bottom_;
    struct saved_cursor {
        int column = 0, row = 0;
        platform::pen colours;
    } saved_;
    state state_ = state::ground;
    std::string params_;
    bool private_ = false;  // a CSI sequence with "?" or ">": a mode, not a cursor move
    int last_column_ = -1, last_row_ = -1;  // the cell a UTF-8 continuation byte belongs to
};

}  // namespace kestle::platform
