// The console's own picture of its text screen: a small interpreter of what it sends.
#include "system/platform/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace kestle::platform {
namespace {

// PC colour numbers (blue first) to ANSI colour numbers (red first).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A sequence longer than any the console or a caller's text file sends is swallowed whole
// rather than kept growing.
constexpr std::size_t params_limit = 64;

}  // namespace

// Bits 0 to 2 pick the foreground, bit 3 makes it bold, bits 4 to 6 pick the background and bit 7
// blinks. 0x1E gives blue-first 6 on 1, which the table turns into fg 3 and bg 4, with bold.
pen pen_for_attribute(int attribute) {
    pen p;
    if (attribute == 7) return p;  // the terminal's own colours
    p.fg = ansi_colour[attribute & 7];
    p.bg = ansi_colour[(attribute >> 4) & 7];
    p.bold = (attribute & 8) != 0;
    p.blink = (attribute & 0x80) != 0;
    return p;
}

// The leading 0 clears whatever was set before, so the result never depends on the terminal's
// earlier state. The pen for 0x1E becomes ESC [0;1;33;44m; a colour of -1 adds no number and stays
// at the default.
std::string sgr_of(const pen& p) {
    // Built piece by piece: g++ 12 at -O3 warns falsely on ";" + std::string.
    std::string s = "\x1b[0";
    if (p.bold) s += ";1";
    if (p.blink) s += ";5";
    if (p.reverse) s += ";7";
    if (p.fg >= 0) {
        s += ';';
        s += std::to_string(30 + p.fg);
    }
    if (p.bg >= 0) {
        s += ';';
        s += std::to_string(40 + p.bg);
    }
    s += 'm';
    return s;
}

// The views point at string literals, so they stay valid after the call. A code missing from the
// table comes back as "?" in both modes.
std::string_view cp437_glyph(unsigned char c, bool utf8) {
    struct glyph {
        unsigned char code;
        std::string_view utf8;
        std::string_view ascii;
    };
    static constexpr glyph glyphs[] = {
        {179, "\u2502", "|"}, {180, "\u2524", "+"}, {181, "\u2561", "+"}, {184, "\u2555", "+"},
        {186, "\u2551", "|"}, {187, "\u2557", "+"}, {188, "\u255D", "+"}, {190, "\u255B", "+"},
        {191, "\u2510", "+"}, {192, "\u2514", "+"}, {196, "\u2500", "-"}, {198, "\u255E", "+"},
        {200, "\u255A", "+"}, {201, "\u2554", "+"}, {205, "\u2550", "="}, {212, "\u2558", "+"},
        {213, "\u2552", "+"}, {217, "\u2518", "+"}, {218, "\u250C", "+"}, {195, "\u251C", "+"},
    };
    for (const auto& g : glyphs)
        if (g.code == c) return utf8 ? g.utf8 : g.ascii;
    return "?";
}

// Sizes below 1 are raised to 1, so a last row and a last column always exist for clamping. The
// cells and the region bottom are worked out from the clamped members, which must therefore stay
// declared ahead of them.
screen_model::screen_model(int columns, int rows)
    : columns_(std::max(1, columns)),
      rows_(std::max(1, rows)),
      cells_(static_cast<std::size_t>(columns_ * rows_)),
      region_bottom_(rows_ - 1) {}

void screen_model::resize(int columns, int rows) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    // The copy goes through a second vector because a cell's index depends on the row width: going
    // from 80 to 40 columns, column 5 of row 2 moves from index 165 to 85. columns_ and rows_ must
    // keep their old values until the loop is done, as at() reads with them.
    std::vector<cell> cells(static_cast<std::size_t>(columns * rows));
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(columns, columns_); ++c)
            cells[static_cast<std::size_t>(r * columns + c)] = at(c, r);
    cells_ = std::move(cells);
    columns_ = columns;
    rows_ = rows;
    region_top_ = 0;
    region_bottom_ = rows_ - 1;
    column_ = std::min(column_, columns_ - 1);
    row_ = std::min(row_, rows_ - 1);
    wrap_pending_ = false;
    // The remembered cell may now lie outside the grid, and at_mut does not check its arguments.
    // The saved cursor can stay as it is, since move_to clamps it on restore.
    last_column_ = last_row_ = -1;
}

// Positions outside the screen read as one shared blank cell, so callers need no bounds check. A
// reference into the grid does not outlive a resize, which replaces the vector.
const cell& screen_model::at(int column, int row) const {
    static const cell outside;
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return outside;
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
}

std::string screen_model::row_text(int row) const {
    std::string text;
    // Counts bytes, not columns, and is taken after a whole glyph is appended, so the final cut
    // cannot split a UTF-8 character. A blank row leaves it at 0 and gives an empty string.
    std::size_t used = 0;
    for (int c = 0; c < columns_; ++c) {
        std::string_view g = at(c, row).glyph();
        text.append(g);
        if (g != " ") used = text.size();
    }
    text.resize(used);
    return text;
}

// Out-of-range targets stop at the edge, which lets the cursor sequences pass sums and differences
// unchecked. An explicit move also cancels a waiting wrap.
void screen_model::move_to(int column, int row) {
    column_ = std::clamp(column, 0, columns_ - 1);
    row_ = std::clamp(row, 0, rows_ - 1);
    wrap_pending_ = false;
}

// All four edges are inclusive and are clipped to the screen; a rectangle wholly outside ends up
// with left past right or top past bottom and draws nothing. The cursor and the current pen are
// left alone.
void screen_model::fill(int left, int top, int right, int bottom, const pen& p) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, columns_ - 1);
    bottom = std::min(bottom, rows_ - 1);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c)
            at_mut(c, r) = cell{{' '}, 1, p};
}

// Erased cells take the current pen, so an erase after a background colour was set paints that
// background.
void screen_model::blank(int row, int from, int to) {
    fill(from, row, to, row, pen_);
}

// Rows are copied from the top down, each from the one below it before that one is overwritten.
// The freed bottom row is blanked in the current pen; rows outside top to bottom do not move.
void screen_model::scroll_up(int top, int bottom) {
    for (int r = top; r < bottom; ++r)
        for (int c = 0; c < columns_; ++c)
            at_mut(c, r) = at(c, r + 1);
    blank(bottom, 0, columns_ - 1);
}

// Only the region's bottom row scrolls. With a region of rows 0 to 22 on a 25-row screen, a feed
// on row 22 scrolls, one on row 23 moves to 24, and one on row 24 does nothing. The column is
// kept.
void screen_model::line_feed() {
    wrap_pending_ = false;
    if (row_ == region_bottom_)
        scroll_up(region_top_, region_bottom_);
    else if (row_ < rows_ - 1)
        ++row_;
}

// The wrap is put off until the next character. On 80 columns the 80th character leaves column_ at
// 79 with wrap_pending_ set, so a full bottom row does not scroll until more text comes, and a
// carriage return and line feed after it move down one row, not two.
void screen_model::print(std::string_view glyph) {
    if (wrap_pending_) {
        column_ = 0;
        line_feed();
    }
    cell& c = at_mut(column_, row_);
    // A cell holds at most four bytes; a longer glyph is cut to fit.
    c.length = static_cast<std::uint8_t>(std::min<std::size_t>(glyph.size(), c.bytes.size()));
    std::copy_n(glyph.begin(), c.length, c.bytes.begin());
    c.colours = pen_;
    // Remembered apart from the cursor, which moves on at once, so that feed can add the remaining
    // bytes of a UTF-8 character to this cell.
    last_column_ = column_;
    last_row_ = row_;
    if (column_ == columns_ - 1)
        wrap_pending_ = true;
    else
        ++column_;
}

void screen_model::put_glyph(std::string_view glyph) {
    print(glyph);
    // The glyph is already complete, so a stray continuation byte fed next must not be added to
    // it.
    last_column_ = last_row_ = -1;
}

void screen_model::control(unsigned char c) {
    switch (c) {
        case '\r':
            column_ = 0;
            wrap_pending_ = false;
            break;
        case '\n':
        case '\v':
        case '\f':
            line_feed();
            break;
        case '\b':
            // After a full row the cursor still stands on the last column, so the first backspace
            // only cancels the wrap.
            if (wrap_pending_)
                wrap_pending_ = false;
            else if (column_ > 0)
                --column_;
            break;
        case '\t':
            wrap_pending_ = false;
            // Tab stops are every eight columns: from 10 to 16, from 16 to 24. On 80 columns, 78
            // would give 80 and is held at 79.
            column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
            break;
        default:
            break;  // the bell and the rest show nothing
    }
}

// Skips i semicolons, then reads digits up to the next one. In "12;40", param(1, 1) starts at
// index 3 and gives 40. A missing or empty field gives the default, but a written 0 is returned as
// 0, so callers handle that themselves.
int screen_model::param(std::size_t i, int otherwise) const {
    std::size_t at = 0;
    for (std::size_t k = 0; k < i; ++k) {
        at = params_.find(';', at);
        if (at == std::string::npos) return otherwise;
        ++at;
    }
    if (at >= params_.size() || params_[at] == ';') return otherwise;
    return std::atoi(params_.c_str() + at);
}

void screen_model::sgr() {
    std::vector<int> values;
    std::size_t at = 0;
    // The test is <= so that an empty string still yields one field, 0: ESC [m resets the pen just
    // as ESC [0m does. Other empty fields count as 0 too.
    while (at <= params_.size()) {
        std::size_t end = params_.find(';', at);
        if (end == std::string::npos) end = params_.size();
        values.push_back(end > at ? std::atoi(params_.c_str() + at) : 0);
        at = end + 1;
    }
    // Codes apply from left to right, so a 0 wipes those before it. For 38;5;196;1 the index jumps
    // past 5 and 196 and the loop goes on at 1, which sets bold; without the jump the 5 would be
    // taken for blink.
    for (std::size_t i = 0; i < values.size(); ++i) {
        int v = values[i];
        if (v == 0)
            pen_ = pen{};
        else if (v == 1)
            pen_.bold = true;
        else if (v == 5)
            pen_.blink = true;
        else if (v == 7)
            pen_.reverse = true;
        else if (v == 22)
            pen_.bold = false;
        else if (v == 25)
            pen_.blink = false;
        else if (v == 27)
            pen_.reverse = false;
        else if (v >= 30 && v <= 37)
            pen_.fg = v - 30;
        else if (v == 39)
            pen_.fg = -1;
        else if (v >= 40 && v <= 47)
            pen_.bg = v - 40;
        else if (v == 49)
            pen_.bg = -1;
        else if (v >= 90 && v <= 97) {
            // Bright colours become the base colour plus bold, the way a PC attribute holds them:
            // 94 gives fg 4 with bold.
            pen_.fg = v - 90;
            pen_.bold = true;
        } else if ((v == 38 || v == 48) && i + 1 < values.size()) {
            // 256-colour and true-colour forms: their numbers are skipped, the colour is not
            // one a PC attribute can say.
            i += values[i + 1] == 5 ? 2 : values[i + 1] == 2 ? 4 : 1;
        }
    }
}

void screen_model::csi_final(unsigned char c) {
    if (private_) return;  // modes (the cursor shown or hidden, and the like)
    int top = region_top_, bottom = region_bottom_;
    switch (c) {
        case 'H':
        case 'f':
            // The sequence names the row first and counts from 1, while move_to takes the column
            // first and counts from 0. A 0 becomes -1 and is clamped to the first row or column.
            move_to(param(1, 1) - 1, param(0, 1) - 1);
            break;
        case 'A':
            // A count of 0 means 1 in these four moves. They stop at the edges of the screen, not
            // of the scroll region, and never scroll.
            move_to(column_, row_ - std::max(1, param(0, 1)));
            break;
        case 'B':
            move_to(column_, row_ + std::max(1, param(0, 1)));
            break;
        case 'C':
            move_to(column_ + std::max(1, param(0, 1)), row_);
            break;
        case 'D':
            move_to(column_ - std::max(1, param(0, 1)), row_);
            break;
        case 'G':
            move_to(param(0, 1) - 1, row_);
            break;
        case 'd':
            move_to(column_, param(0, 1) - 1);
            break;
        case 'J': {
            // Modes 0 and 1 both include the cursor's own cell. The cursor does not move in any
            // mode.
            int mode = param(0, 0);
            if (mode == 0) {
                blank(row_, column_, columns_ - 1);
                for (int r = row_ + 1; r < rows_; ++r)
                    blank(r, 0, columns_ - 1);
            } else if (mode == 1) {
                for (int r = 0; r < row_; ++r)
                    blank(r, 0, columns_ - 1);
                blank(row_, 0, column_);
            } else if (mode == 2) {
                for (int r = 0; r < rows_; ++r)
                    blank(r, 0, columns_ - 1);
            }
            break;
        }
        case 'K': {
            int mode = param(0, 0);
            if (mode == 0)
                blank(row_, column_, columns_ - 1);
            else if (mode == 1)
                blank(row_, 0, column_);
            else if (mode == 2)
                blank(row_, 0, columns_ - 1);
            break;
        }
        case 'm':
            sgr();
            break;
        case 'r':
            top = param(0, 1) - 1;
            bottom = param(1, rows_) - 1;
            // The region must lie on the screen and span at least two rows; otherwise the old one
            // stays. A sequence without parameters restores the full screen, even on a single-row
            // one, where this test fails. The cursor goes home in every case.
            if (top >= 0 && bottom < rows_ && top < bottom) {
                region_top_ = top;
                region_bottom_ = bottom;
            } else if (params_.empty()) {
                region_top_ = 0;
                region_bottom_ = rows_ - 1;
            }
            move_to(0, 0);
            break;
        case 's':
            saved_ = {column_, row_, pen_};
            break;
        // Shares its slot with ESC 7 and ESC 8, but puts back the position only, while ESC 8
        // restores the colours too. With nothing saved, both go to the top left.
        case 'u':
            move_to(saved_.column, saved_.row);
            break;
        default:
            break;
    }
}

void screen_model::escape_final(unsigned char c) {
    switch (c) {
        case '7':
            saved_ = {column_, row_, pen_};
            break;
        case '8':
            move_to(saved_.column, saved_.row);
            pen_ = saved_.colours;
            break;
        case 'D':
            line_feed();
            break;
        case 'E':
            column_ = 0;
            line_feed();
            break;
        case 'M':
            wrap_pending_ = false;
            if (row_ == region_top_) {
                // The region moves down a row, so the copy runs from the bottom up; from the top
                // down it would repeat the first row all the way.
                for (int r = region_bottom_; r > region_top_; --r)
                    for (int col = 0; col < columns_; ++col)
                        at_mut(col, r) = at(col, r - 1);
                blank(region_top_, 0, columns_ - 1);
            } else if (row_ > 0) {
                --row_;
            }
            break;
        case 'c':
            *this = screen_model(columns_, rows_);
            break;
        default:
            break;
    }
}

// The parser state lives in members, so a sequence or a UTF-8 character may be split between two
// calls at any byte.
void screen_model::feed(std::string_view bytes) {
    for (unsigned char c : bytes) {
        switch (state_) {
            case state::ground:
                if (c == 0x1b) {
                    state_ = state::escape;
                } else if (c < 0x20) {
                    control(c);
                    // Once a control byte has come, a later continuation byte no longer belongs to
                    // the last character.
                    last_column_ = last_row_ = -1;
                } else if (c == 0x7f) {
                    // nothing to show
                } else if ((c & 0xC0) == 0x80) {
                    // The rest of a UTF-8 character: it belongs to the cell just written.
                    if (last_row_ >= 0) {
                        // A lead byte is printed as a cell of its own and the rest join it here:
                        // C3 A9 first makes a one-byte cell, then A9 brings its length to 2. Bytes
                        // beyond the fourth are dropped.
                        cell& cl = at_mut(last_column_, last_row_);
                        if (cl.length < cl.bytes.size())
                            cl.bytes[cl.length++] = static_cast<char>(c);
                    }
                } else {
                    char ch = static_cast<char>(c);
                    print(std::string_view(&ch, 1));
                }
                break;
            case state::escape:
                last_column_ = last_row_ = -1;
                if (c == '[') {
                    state_ = state::csi;
                    params_.clear();
                    private_ = false;
                } else if (c == ']') {
                    state_ = state::osc;
                } else if (c == '(' || c == ')' || c == '#') {
                    // These are followed by one more byte, which the charset state swallows so
                    // that it does not appear as text.
                    state_ = state::charset;
                } else {
                    state_ = state::ground;
                    escape_final(c);
                }
                break;
            case state::charset:
                state_ = state::ground;
                break;
            case state::csi:
                if (c >= 0x40 && c <= 0x7e) {
                    state_ = state::ground;
                    // When the parameters have reached the limit they may be cut short, so the
                    // sequence is dropped rather than acted on with wrong numbers.
                    if (params_.size() < params_limit) csi_final(c);
                } else if (c == '?' || c == '>' || c == '=' || c == '<') {
                    private_ = true;
                } else if (c < 0x20) {
                    control(c);  // a terminal acts on a control byte inside a sequence
                } else if (params_.size() < params_limit) {
                    params_.push_back(static_cast<char>(c));
                }
                break;
            case state::osc:
                if (c == 0x07)
                    state_ = state::ground;
                else if (c == 0x1b)
                    state_ = state::osc_escape;
                break;
            case state::osc_escape:
                // ESC and a backslash end the string, as the bell does; after any other byte the
                // string goes on.
                state_ = c == '\\' ? state::ground : state::osc;
                break;
        }
    }
}

std::string screen_model::repaint(int first_row) const {
    return repaint_over(nullptr, first_row);
}

std::string screen_model::repaint_over(const screen_model& shown, int first_row) const {
    return repaint_over(&shown, first_row);
}

std::string screen_model::repaint_over(const screen_model* shown, int first_row) const {
    // Cells of screens of different sizes do not correspond, so everything is redrawn. The lambda
    // below uses shown unchecked and is called only where it is not null.
    if (shown && (shown->columns_ != columns_ || shown->rows_ != rows_)) shown = nullptr;
    auto same = [&](int c, int r) {
        const cell& a = at(c, r);
        const cell& b = shown->at(c, r);
        return a.glyph() == b.glyph() && a.colours == b.colours;
    };
    std::string out;
    out.reserve(static_cast<std::size_t>(columns_ * rows_ * 2));
    // The region comes first because setting it sends the cursor home; the cursor's real place is
    // written near the end.
    out +=
        "\x1b[" + std::to_string(region_top_ + 1) + ";" + std::to_string(region_bottom_ + 1) + "r";
    // Follows the pen the terminal has at this point of the output, so a colour sequence is sent
    // only where it changes.
    pen current;
    out += sgr_of(current);
    for (int r = std::max(0, first_row); r < rows_; ++r) {
        // Without a screen to compare with, the whole row; else the run from its first to its
        // last differing cell.
        int from = 0, to = columns_ - 1;
        if (shown) {
            // If only columns 10 and 20 differ, the run is 10 to 20 and the equal cells between
            // them are sent again, under a single cursor move. A row with no difference sends
            // nothing.
            while (from < columns_ && same(from, r))
                ++from;
            if (from == columns_) continue;
            while (to > from && same(to, r))
                --to;
        }
        // Each run is placed by its own cursor move, so a row drawn to its last column does not
        // wrap into the next.
        out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(from + 1) + "H";
        for (int c = from; c <= to; ++c) {
            const cell& cl = at(c, r);
            if (!(cl.colours == current)) {
                current = cl.colours;
                out += sgr_of(current);
            }
            out.append(cl.glyph());
        }
    }
    // A row filled to its last column waits to wrap: writing that last character again puts
    // the terminal in the same state.
    if (wrap_pending_) {
        const cell& cl = at(column_, row_);
        out += "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "H";
        out += sgr_of(cl.colours);
        out.append(cl.glyph());
    } else {
        out += "\x1b[" + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "H";
    }
    // Has to come last, as drawing the cells and the waiting character leaves their colours set in
    // the terminal.
    out += sgr_of(pen_);
    return out;
}

}  // namespace kestle::platform
