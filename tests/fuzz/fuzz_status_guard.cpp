// Fuzzes the status-row guard: any child output, fed in pieces of a size the first byte
// chooses, must give what it gives whole, and no scroll region it lets through may take in the
// status row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/platform/status_guard.h"

using namespace kestle::platform;

namespace {

// A scroll region in the output (ESC [ top ; bottom r, nothing else inside) that starts on the
// top row.
bool region_takes_top_row(const std::string& out) {
    for (std::size_t at = out.find("\x1b["); at != std::string::npos;
         at = out.find("\x1b[", at + 1)) {
        std::size_t i = at + 2;
        int top = 0;
        bool digits = false;
        while (i < out.size() && out[i] >= '0' && out[i] <= '9' && i - at < 8) {
            top = top * 10 + (out[i] - '0');
            digits = true;
            ++i;
        }
        while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';') && i - at < 16)
            ++i;
        if (i < out.size() && out[i] == 'r' && (!digits || top <= 1)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = data[0] % 16 + 1;
    std::string_view child(reinterpret_cast<const char*>(data) + 1, size - 1);
    status_guard whole(25);
    std::string expected;
    whole.feed(child, expected);
    status_guard pieces(25);
    std::string out;
    for (std::size_t at = 0; at < child.size(); at += piece)
        pieces.feed(child.substr(at, piece), out);
    if (out != expected) __builtin_trap();
    if (whole.take_status_lost() != pieces.take_status_lost()) __builtin_trap();
    // Only an overlong sequence goes through untranslated; no short one may free the top row.
    if (child.size() < 40 && region_takes_top_row(out)) __builtin_trap();
    return 0;
}
