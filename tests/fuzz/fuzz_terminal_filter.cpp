// Fuzzes the terminal filter of message display: any message, its lines fed in pieces of a size
// the first byte chooses, and checks what may never reach a caller's terminal, that the pieces
// make no difference, and that filtering twice changes nothing more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "messages/terminal_filter.h"

using namespace kestle::messages;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<std::string> filtered(const std::vector<std::string>& lines, std::size_t piece) {
    terminal_filter f;
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::string shown;
        for (std::size_t at = 0; at < line.size(); at += piece)
            f.feed(std::string_view(line).substr(at, piece), shown);
        f.end_line(shown);
        if (!f.idle()) __builtin_trap();
        out.push_back(std::move(shown));
    }
    return out;
}

bool final_byte(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

// What no line given out may hold.
void check(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The controls that answer back or switch character sets. (Single bytes from 0x80 up
        // are letters of the boards' character set and may pass.)
        if (c == 0x05 || c == 0x0E || c == 0x0F || c == 0x18) __builtin_trap();
        // UTF-8 C1 controls.
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) __builtin_trap();
        }
        if (c != 0x1B) continue;
        if (i + 1 >= s.size()) __builtin_trap();  // an escape alone at the end
        unsigned char next = static_cast<unsigned char>(s[i + 1]);
        if (next == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x30 &&
                   static_cast<unsigned char>(s[j]) <= 0x3F)
                ++j;
            if (j >= s.size() || !final_byte(static_cast<unsigned char>(s[j]))) __builtin_trap();
            std::string_view params(s.data() + i + 2, j - i - 2);
            char f = s[j];
            // Reports, attributes, window operations, requests, key and printer controls, and
            // the scroll region, which would outlast the message.
            if (std::string_view("nctxpiqywr").find(f) != std::string_view::npos) __builtin_trap();
            if (!params.empty() && (params[0] == '>' || params[0] == '<')) __builtin_trap();
            i = j;
        } else if (next == '(' || next == ')' || next == '*' || next == '+') {
            if (i + 2 >= s.size() || s[i + 2] != 'B') __builtin_trap();
            i += 2;
        } else if (std::string_view("78DEM").find(static_cast<char>(next)) ==
                   std::string_view::npos) {
            __builtin_trap();  // strings, ESC Z, ESC c, ESC \ ...
        } else {
            i += 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 16 + 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> lines = lines_of(text);

    std::vector<std::string> whole = filtered(lines, text.size() + 1);
    for (const auto& line : whole)
        check(line);
    // The state between the pieces of a line is kept: any split shows the same.
    if (filtered(lines, piece) != whole) __builtin_trap();
    // What went out once passes again unchanged.
    if (filtered(whole, text.size() + 1) != whole) __builtin_trap();
    return 0;
}
