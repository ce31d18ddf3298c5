// Fuzzes the journal reader: any bytes are a journal or none, and one that is read is written
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/journal.h"

using namespace kestle::accounts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<journal::update> u = journal::decode(bytes);
    if (!u) return 0;
    if (journal::encode(*u) != bytes) __builtin_trap();
    for (const journal::write& w : u->writes)
        if (w.offset < 0 || w.old.size() > bytes.size() || w.bytes.size() > bytes.size())
            __builtin_trap();
    return 0;
}
