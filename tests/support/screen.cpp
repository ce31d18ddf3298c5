// The screen model over libvterm.
#include "support/screen.h"

#include <vterm.h>

#include <algorithm>
#include <stdexcept>

namespace kestle::testing {
namespace {

// Appends one code point as one to four bytes: the lead byte carries the length and the top bits,
// each later byte six more. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

struct screen::impl {
    VTerm* vt = nullptr;
    VTermScreen* vs = nullptr;
    // Grows while feed() runs, through on_output, until take_replies() empties it.
    std::string replies;

    static void on_output(const char* bytes, size_t len, void* user) {
        static_cast<impl*>(user)->replies.append(bytes, len);
    }
};

screen::screen(int rows, int columns)
    : impl_(std::make_unique<impl>()), rows_(rows), columns_(columns) {
    impl_->vt = vterm_new(rows, columns);
    if (!impl_->vt) throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(impl_->vt, 1);
    // The callback gets the heap-allocated impl, whose address stays the same for the life of the
    // screen.
    vterm_output_set_callback(impl_->vt, &impl::on_output, impl_.get());
    impl_->vs = vterm_obtain_screen(impl_->vt);
    vterm_screen_reset(impl_->vs, 1);
}

void screen::resize(int rows, int columns) {
    // rows_ and columns_ must change together with libvterm's size, since every loop over the
    // cells is bounded by them.
    vterm_set_size(impl_->vt, rows, columns);
    rows_ = rows;
    columns_ = columns;
}

screen::~screen() {
    // This frees the screen layer behind vs as well, so vs must not be freed separately.
    vterm_free(impl_->vt);
}

void screen::feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

std::string screen::row(int index) const {
    return row_text(index, true);
}

// Untrimmed text keeps the blanks up to the last column, which contains() and find() need to match
// text that ends in spaces.
std::string screen::row_text(int index, bool trimmed) const {
    std::string text;
    std::size_t kept = 0;  // the length up to the last cell that is not blank
    for (int col = 0; col < columns_; ++col) {
        VTermScreenCell cell{};
        VTermPos pos{index, col};
        // A cell outside the screen ends the row, so an index out of range gives an empty string.
        if (!vterm_screen_get_cell(impl_->vs, pos, &cell)) break;
        if (cell.chars[0] == 0) {
            text.push_back(' ');  // an empty cell shows as a blank
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            append_utf8(text, cell.chars[i]);
        // Written spaces do not move kept either, so trimming drops them like empty cells.
        if (cell.chars[0] != ' ') kept = text.size();
        // A double-width character also covers the next cell, which holds no text of its own:
        // width 2 skips one more column.
        if (cell.width > 1) col += cell.width - 1;
    }
    if (trimmed) text.resize(kept);
    return text;
}

std::vector<std::string> screen::all_rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < rows_; ++r)
        out.push_back(row(r));
    return out;
}

bool screen::contains(std::string_view text) const {
    // Rows are searched one by one, so text that wraps onto the next row is not found.
    for (int r = 0; r < rows_; ++r)
        if (row_text(r, false).find(text) != std::string::npos) return true;
    return false;
}

cursor_position screen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row, pos.col};
}

bool screen::reverse_at(int row, int column) const {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(impl_->vs, VTermPos{row, column}, &cell)) return false;
    return cell.attrs.reverse != 0;
}

bool screen::highlighted_at(int row, int column) const {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(impl_->vs, VTermPos{row, column}, &cell)) return false;
    // Converted as copies, because a cell's colour may be a palette index and the brightness sum
    // needs RGB.
    VTermColor fg = cell.fg, bg = cell.bg;
    vterm_screen_convert_color_to_rgb(impl_->vs, &fg);
    vterm_screen_convert_color_to_rgb(impl_->vs, &bg);
    auto light = [](const VTermColor& c) {
        return 299 * c.rgb.red + 587 * c.rgb.green + 114 * c.rgb.blue;  // perceived brightness
    };
    bool dark_on_light = light(fg) < light(bg);
    // The reverse attribute leaves fg and bg unswapped in the cell, so the comparison is turned
    // round: light grey on black, reversed, reads as dark on light.
    return cell.attrs.reverse ? !dark_on_light : dark_on_light;
}

std::optional<cursor_position> screen::find(std::string_view text) const {
    for (int r = 0; r < rows_; ++r) {
        std::string line = row_text(r, false);
        std::size_t at = line.find(text);
        if (at == std::string::npos) continue;
        // A byte offset is no column in UTF-8: in "é|x" the x is at byte 3, but the continuation
        // byte A9 is not counted, giving column 2.
        int column = 0;  // cells before the match: one for each character that starts there
        for (std::size_t i = 0; i < at; ++i)
            if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
        return cursor_position{r, column};
    }
    return std::nullopt;
}

std::string screen::take_replies() {
    std::string r;
    r.swap(impl_->replies);
    return r;
}

std::string screen::dump() const {
    std::string out = "   +" + std::string(static_cast<std::size_t>(columns_), '-') + "+\n";
    for (int r = 0; r < rows_; ++r) {
        std::string number = std::to_string(r + 1);
        // Pads to the width of the frame's margin: two blanks before 7, one before 12. The cap at
        // 2 keeps the unsigned subtraction from wrapping on long numbers.
        out += std::string(3 - std::min<std::size_t>(number.size(), 2), ' ') + number;
        out += "|" + row(r) + "\n";
    }
    cursor_position c = cursor();
    out += "cursor at row " + std::to_string(c.row + 1) + ", column " +
           std::to_string(c.column + 1) + "\n";
    return out;
}

}  // namespace kestle::testing
