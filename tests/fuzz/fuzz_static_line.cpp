// Fuzzes the static file reader: the input as a whole file, and each of its lines on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/static_file.h"

using namespace kestle::config;

// Puts the input through the static file reader twice, into separate settings: once as a whole
// file, then line by line, storing each value whose keyword is known. A broken rule traps, which
// the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    settings whole;
    static_result result = read_static_text(text, whole);
    // A failed read carries its reason; a good one says nothing.
    if (result.ok != result.messages.empty()) __builtin_trap();
    // Runs even when the read failed, so deriving must cope with partly filled settings.
    derive_settings(whole);
    if (whole.charsize != 0x7F && whole.charsize != 0xFF) __builtin_trap();

    settings by_line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view raw = text.substr(pos, end - pos);
        // Steps over the newline; a last line without one leaves pos at size + 1, which ends the
        // loop.
        pos = end + 1;
        auto line = parse_static_line(raw);
        if (!line) continue;
        if (line->value.size() > static_line_limit) __builtin_trap();
        if (line->keyword.find_first_of(" \t:") != std::string_view::npos) __builtin_trap();
        if (!line->value.empty() && (line->value.front() == ' ' || line->value.front() == '\t'))
            __builtin_trap();
        // The cast matters where char is signed: a byte such as 0xE9 would be negative and count
        // as blank.
        if (!line->value.empty() && static_cast<unsigned char>(line->value.back()) <= 32)
            __builtin_trap();
        if (const static_item* item = find_static_item(line->keyword)) {
            store_static_value(by_line, *item, line->value);
            if (item->type == item_type::word_list) {
                // The item's type must match the member pointer held in target, or std::get throws
                // and ends the run.
                const word_list& list = by_line.*std::get<word_list settings::*>(item->target);
                if (list.size() > max_list_words) __builtin_trap();
                for (const auto& w : list)
                    if (w.empty() || w.find_first_of(" \t,") != std::string::npos) __builtin_trap();
            }
        }
    }
    derive_settings(by_line);
    return 0;
}
