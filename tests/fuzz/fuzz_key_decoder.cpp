// Fuzzes the key decoder: any bytes, with a time-out wherever a 0xFF stands (a byte no key
// sends alone), and checks what every key must be.
#include <cstddef>
#include <cstdint>

#include "system/platform/key_decoder.h"

using namespace kestle::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    key_decoder d;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            d.timeout();
        else
            d.feed(data[i]);
        while (d.has_key()) {
            int peeked = d.peek_key();
            int key = d.pop_key();
            if (key != peeked) __builtin_trap();
            // A plain key is one byte; an extended key is a scan code times 256.
            if (key < 0 || (key > 0xFF && (key & 0xFF) != 0) || key > 0xFF00) __builtin_trap();
            ++keys;
        }
    }
    d.timeout();
    while (d.has_key()) {
        (void)d.pop_key();
        ++keys;
    }
    // No byte makes more than one key, and nothing stays half-read after a time-out.
    if (keys > size + 1 || d.pending()) __builtin_trap();
    return 0;
}
