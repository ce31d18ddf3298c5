// Fuzzes the word splitter and checks what every split must hold, whatever the text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/line_split.h"

using namespace kestle::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    split_fields f = split_line_text(text);
    std::string_view line = f.line;

    // The line is the text up to its first line end, at most 84 characters.
    if (line.size() > line_limit) __builtin_trap();
    if (text.substr(0, line.size()) != line) __builtin_trap();
    if (line.find_first_of("\r\n") != std::string_view::npos) __builtin_trap();
    if (line.size() < line_limit && line.size() < text.size() && text[line.size()] != '\r' &&
        text[line.size()] != '\n')
        __builtin_trap();

    // Words: non-empty, free of separators, found in the line in their order; unused slots empty.
    if (f.arg_count < -1 || f.arg_count > max_words - 1) __builtin_trap();
    std::size_t pos = 0, first_word_end = 0;
    for (int i = 0; i < max_words; ++i) {
        const std::string& w = f.words[static_cast<std::size_t>(i)];
        if (i > f.arg_count) {
            if (!w.empty()) __builtin_trap();
            continue;
        }
        if (w.empty()) __builtin_trap();
        for (char c : w)
            if (is_word_separator(c)) __builtin_trap();
        std::size_t at = line.find(w, pos);
        if (at == std::string_view::npos) __builtin_trap();
        for (std::size_t j = pos; j < at; ++j)
            if (!is_word_separator(line[j])) __builtin_trap();
        pos = at + w.size();
        if (i == 0) first_word_end = pos;
    }
    if (f.arg_count < max_words - 1)  // every word was taken: only separators remain
        for (std::size_t j = pos; j < line.size(); ++j)
            if (!is_word_separator(line[j])) __builtin_trap();

    // The rest of the line starts after the first word and its separators.
    if (f.rest_offset > line.size() || f.rest_offset < first_word_end) __builtin_trap();
    std::string_view rest = f.rest_of_line();
    if (!rest.empty() && is_word_separator(rest.front())) __builtin_trap();
    if (f.arg_count <= 0 && !rest.empty()) __builtin_trap();
    if (f.arg_count >= 1 && rest.substr(0, f.words[1].size()) != f.words[1]) __builtin_trap();

    char first =
        line.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (f.first_letter != first) __builtin_trap();
    if (f.yes_answer != (first == 'Y' || first == 'J')) __builtin_trap();
    if (f.line_number < 0) __builtin_trap();
    return 0;
}
