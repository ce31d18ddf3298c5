// PC attributes and frame characters for ANSI terminals: shared by the terminal console and the
// consoles that viewers attach to.
#include "system/platform/ansi_screen.h"

#include <cctype>
#include <cstdlib>

#include "system/platform/screen_model.h"

namespace kestle::platform {

bool utf8_locale() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string s(v);
            for (auto& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
        }
    }
    return false;
}

// The screen model holds the one table of each: what it reads back is what was sent.
std::string sgr_for(int attribute) {
    return sgr_of(pen_for_attribute(attribute));
}

std::string_view frame_glyph(unsigned char c, bool utf8) {
    return cp437_glyph(c, utf8);
}

}  // namespace kestle::platform
