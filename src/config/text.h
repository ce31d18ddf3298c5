// Text helpers every part uses: names compared without regard to case, and case changes.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kestle::config {

inline bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A control character (below 32, or DEL) anywhere in the text.
inline bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// Text that callers give and others see (names, identities, the last caller, log lines), as it
// is stored: without C0 controls, ESC, DEL, or the UTF-8 forms of the C1 controls (C2 80..9F),
// any of which could steer another caller's or the sysop's terminal. Single bytes 0x80..0xFF
// stay: they are letters of the boards' character set.
inline std::string strip_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) continue;
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

inline std::string lower_case(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

inline std::string upper_case(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace kestle::config
