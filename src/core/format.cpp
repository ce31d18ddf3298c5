// Bounded printf-style formatting.
#include "core/format.h"

#include <cstdio>

namespace kestle::core {

// Formats printf-style arguments into a string cut to its bound. The limit must be at least 1,
// since limit - 1 is the longest result.
std::string vformat_text(std::size_t limit, const char* format, va_list args) {
    std::string out(limit, '\0');
    int n = std::vsnprintf(out.data(), limit, format, args);
    if (n < 0) n = 0;
    // vsnprintf returns the uncut length: 20 characters wanted with limit 16 leave 15.
    out.resize(static_cast<std::size_t>(n) < limit ? static_cast<std::size_t>(n) : limit - 1);
    return out;
}

std::string format_text(std::size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = vformat_text(limit, format, args);
    va_end(args);
    return s;
}

}  // namespace kestle::core
