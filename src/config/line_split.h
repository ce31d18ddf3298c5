// How a line of text is cut into words: shared by the caller's line input and the static
// file's tables. Pure: text in, fields out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestle::config {

inline constexpr std::size_t line_limit = 84;  // characters of a line that are kept
inline constexpr int max_words = 16;

struct split_fields {
    std::string line;  // the line, cut at its first CR or LF and at 84
    std::array<std::string, max_words> words{};
    int arg_count = -1;            // words minus one; -1 for an empty line
    std::size_t rest_offset = 0;   // where the text after the first word begins
    char first_letter = 0;         // the line's very first character, upper-cased
    bool yes_answer = false;       // first letter Y or J
    std::int32_t line_number = 0;  // the number the line starts with, made positive

    std::string_view rest_of_line() const { return std::string_view(line).substr(rest_offset); }
    int word_count() const { return arg_count + 1; }
};

bool is_word_separator(char c);  // space, tab, comma
split_fields split_line_text(std::string_view text);

// Leading decimal number as the C library reads it: blanks, an optional sign, digits.
// Text that is not a number gives 0; values beyond 32 bits are held at the limit.
std::int64_t leading_number(std::string_view text);
// The same held within an int (a count a caller types: 20 digits never overflow it).
int leading_int(std::string_view text);

}  // namespace kestle::config
