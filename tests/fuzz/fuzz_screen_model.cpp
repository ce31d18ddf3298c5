// Fuzzes the console's screen model: any bytes keep the cursor on the screen, and the repaint
// of what they drew draws the same cells, cursor and colours on a blank screen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system/platform/screen_model.h"

using namespace kestle::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    screen_model a(20, 6);
    a.feed(std::string_view(reinterpret_cast<const char*>(data), size));
    if (a.column() < 0 || a.column() >= 20 || a.row() < 0 || a.row() >= 6) __builtin_trap();
    screen_model b(20, 6);
    b.feed(a.repaint(1));
    for (int r = 1; r < 6; ++r)
        for (int c = 0; c < 20; ++c)
            if (a.at(c, r).glyph() != b.at(c, r).glyph() ||
                !(a.at(c, r).colours == b.at(c, r).colours))
                __builtin_trap();
    if (a.column() != b.column() || a.row() != b.row() || !(a.current_pen() == b.current_pen()))
        __builtin_trap();
    return 0;
}
