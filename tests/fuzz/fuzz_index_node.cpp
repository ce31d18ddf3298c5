// Fuzzes the index's node layout and its checker: any bytes are an index file to check, each
// node decodes and encodes to itself, and the checker ends whatever the links say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "accounts/index_check.h"
#include "accounts/pass.h"

using namespace kestle::accounts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at + node_size <= size; at += node_size) {
        std::array<std::uint8_t, node_size> b{};
        std::memcpy(b.data(), data + at, node_size);
        pw_node p = decode_node(b);
        if (p.key_count() < 0 || p.key_count() > node_keys) __builtin_trap();
        // A slot's name always ends within the slot.
        for (const auto& k : p.key)
            if (k[11] != 0) __builtin_trap();
        pw_node again = decode_node(encode_node(p));
        if (encode_node(again) != encode_node(p)) __builtin_trap();
    }
    index_report r = check_index_bytes(bytes);
    if (r.nodes != static_cast<int>(size / node_size)) __builtin_trap();
    if (size % node_size != 0 && r.problems.empty()) __builtin_trap();
    return 0;
}
