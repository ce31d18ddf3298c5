// Fuzzes the telnet codec: the input is cut into pieces where a 0xF0 byte after a zero stands,
// every piece decoded, and what comes out checked against what the codec may give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/telnet.h"

using namespace kestle::comm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    telnet_codec c;
    std::string sent = c.opening();
    telnet_output out;
    std::size_t from = 0;
    for (std::size_t i = 0; i + 1 < in.size(); ++i) {
        if (in[i] == 0 && static_cast<unsigned char>(in[i + 1]) == 0xF0) {
            c.decode(in.substr(from, i - from), out);
            from = i + 2;
        }
    }
    c.decode(in.substr(from), out);
    // Never more keys than bytes, and a name no longer than the protocol's and printable.
    if (out.data.size() > size) __builtin_trap();
    if (c.terminal_type().size() > telnet_codec::terminal_name_limit) __builtin_trap();
    for (unsigned char ch : c.terminal_type())
        if (ch <= ' ' || ch >= 127) __builtin_trap();
    if (c.rows() < 0 || c.rows() > 0xFFFF || c.columns() < 0 || c.columns() > 0xFFFF)
        __builtin_trap();
    // The answers are bounded by what came in: each is at most a few bytes per byte received.
    if (out.replies.size() > 16 * size + 16) __builtin_trap();

    // Whatever the keys were, sent back they decode to themselves at a peer's codec in the same
    // mode: the encoding loses nothing.
    std::string encoded;
    c.encode(out.data, encoded);
    c.end_of_output(encoded);
    telnet_codec peer;
    if (c.ours(tn::binary)) {
        telnet_output agreed;
        peer.decode(std::string("\xff\xfb\x00", 3), agreed);  // the peer takes binary too
    }
    telnet_output back;
    peer.decode(encoded, back);
    std::string expected;
    if (c.ours(tn::binary)) {
        expected = out.data;
    } else {
        // Outside binary mode a CR LF comes back as its CR: what the peer gives is the keys
        // with the LF after each CR gone.
        for (std::size_t i = 0; i < out.data.size(); ++i) {
            expected.push_back(out.data[i]);
            if (out.data[i] == '\r' && i + 1 < out.data.size() && out.data[i + 1] == '\n') ++i;
        }
    }
    if (back.data != expected) __builtin_trap();
    return 0;
}
