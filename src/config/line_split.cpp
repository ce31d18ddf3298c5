// Word splitting for input lines and table values.
#include "config/line_split.h"

#include <cctype>
#include <limits>

namespace kestle::config {

// Cuts one line into words and reads numbers off the front of text. split_line_text trims the line
// first and takes every field from the trimmed copy, so nothing past the cut reaches a word, the
// number or the rest. leading_number does the digit work for the line's number and for
// leading_int, which both narrow its 64-bit result.
bool is_word_separator(char c) {
    return c == ' ' || c == '\t' || c == ',';
}

std::int64_t leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t cap = std::numeric_limits<std::int32_t>::max();
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping at 2147483648 keeps the next multiplication well inside 64 bits and lets a
        // minus sign still reach -2147483648; without one the result drops to 2147483647.
        if (value > cap) value = cap + 1;  // held at the 32-bit edge
    }
    if (negative) return -value;
    return value > cap ? cap : value;
}

split_fields split_line_text(std::string_view text) {
    split_fields f;
    std::size_t end = text.find_first_of("\r\n");
    if (end != std::string_view::npos) text = text.substr(0, end);
    if (text.size() > line_limit) text = text.substr(0, line_limit);
    f.line = std::string(text);
    const std::string& s = f.line;

    f.first_letter =
        s.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    f.yes_answer = f.first_letter == 'Y' || f.first_letter == 'J';

    std::int64_t n = leading_number(s);
    // Negated in 64 bits, where -2147483648 has a positive counterpart, before the value is held
    // at 2147483647.
    if (n < 0) n = -n;
    f.line_number = static_cast<std::int32_t>(n > std::numeric_limits<std::int32_t>::max()
                                                  ? std::numeric_limits<std::int32_t>::max()
                                                  : n);

    std::size_t i = 0;
    while (i < s.size() && is_word_separator(s[i]))
        ++i;
    // For "  post  hi all" this scan stops at offset 8, so the rest is "hi all"; after a lone word
    // it stops at the end and the rest is empty.
    std::size_t r = i;
    while (r < s.size() && !is_word_separator(s[r]))
        ++r;
    while (r < s.size() && is_word_separator(s[r]))
        ++r;
    f.rest_offset = r;

    int count = 0;
    // Words past the sixteenth stay in the line but get no slot.
    while (i < s.size() && count < max_words) {
        std::size_t start = i;
        while (i < s.size() && !is_word_separator(s[i]))
            ++i;
        f.words[count++] = s.substr(start, i - start);
        while (i < s.size() && is_word_separator(s[i]))
            ++i;
    }
    f.arg_count = count - 1;
    return f;
}

int leading_int(std::string_view text) {
    std::int64_t v = leading_number(text);
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace kestle::config
