// PC text attributes and code-page 437 frame characters as the bytes an ANSI terminal shows.
#pragma once

#include <string>
#include <string_view>

namespace kestle::platform {

// The select-graphic-rendition sequence for a PC attribute (low nibble foreground, high nibble
// background, 0x80 blink); the normal attribute 7 is the terminal's own colours.
std::string sgr_for(int attribute);
// A frame character of code page 437 as UTF-8, or as its ASCII look-alike; "?" for others.
std::string_view frame_glyph(unsigned char c, bool utf8);
// Whether the locale of the environment says the terminal speaks UTF-8.
bool utf8_locale();

}  // namespace kestle::platform
