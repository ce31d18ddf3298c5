// PC attributes and frame characters for ANSI terminals: shared by the terminal console and the
// consoles that viewers attach to.
#include "system/platform/ansi_screen.h"

#include <cctype>
#include <cstdlib>

namespace kestle::platform {
namespace {

// PC colour numbers (blue first) to ANSI colour numbers (red first).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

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

std::string sgr_for(int attribute) {
    if (attribute == 7) return "\x1b[0m";  // the normal attribute is the terminal's own colours
    int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x07;
    std::string s = "\x1b[0";
    if (fg & 8) s += ";1";
    if (attribute & 0x80) s += ";5";
    // Appended piece by piece: g++ 12 at -O3 warns falsely on ";" + std::string.
    s += ';';
    s += std::to_string(30 + ansi_colour[fg & 7]);
    s += ';';
    s += std::to_string(40 + ansi_colour[bg]);
    s += "m";
    return s;
}

const char* frame_glyph(unsigned char c, bool utf8) {
    struct glyph {
        unsigned char code;
        const char* utf8;
        const char* ascii;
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

}  // namespace kestle::platform
