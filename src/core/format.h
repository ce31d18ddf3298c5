// The one formatting helper for the system's printf-style texts, checked by the compiler.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace kestle::core {

// Formats into a text of at most limit - 1 characters, as a work area of limit bytes would.
std::string vformat_text(std::size_t limit, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
std::string format_text(std::size_t limit, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kestle::core
