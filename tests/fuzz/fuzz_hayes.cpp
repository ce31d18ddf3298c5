// Fuzzes the modem emulator's command interpreter with terminal bytes and call events mixed, and
// checks what must hold whatever comes: bytes are taken up to a call's answer, states follow
// the events, and replies stay short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hayes_modem.h"

using namespace kestle::tools;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hayes_modem m(2400, 4);
    // Each chunk: one control byte (the event, and how many terminal bytes follow), then those.
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t control = data[i++];
        std::size_t n = control & 0x1F;
        if (n > size - i) n = size - i;
        std::string_view bytes(reinterpret_cast<const char*>(data + i), n);
        i += n;
        std::string out;
        call_state before = m.state();
        switch (control >> 5) {
            case 0:
            case 1:
            case 2: {
                std::size_t used = m.typed(bytes, out);
                if (used > bytes.size()) __builtin_trap();
                if (m.state() != call_state::online && used != bytes.size()) __builtin_trap();
                if (before == call_state::online && used != 0) __builtin_trap();
                break;
            }
            case 3:
                if (m.incoming(out, control & 1) != (before == call_state::idle)) __builtin_trap();
                if (before != call_state::idle && m.state() != before) __builtin_trap();
                break;
            case 4:
                m.ring(out, control & 1);
                if (before != call_state::ringing && m.state() != before) __builtin_trap();
                break;
            case 5:
                m.remote_hung_up(out);
                if (m.state() != call_state::idle) __builtin_trap();
                break;
            default:
                m.dtr_dropped();
                if (m.state() == call_state::ringing && before != call_state::ringing)
                    __builtin_trap();
                break;
        }
        if (m.rings() < 0 || m.rings() > 4) __builtin_trap();
        // At most 31 bytes echoed, and for the lines they end (at most 80 + 31 characters of
        // commands, each a reply of 16 bytes at most: "\r\nkestle-modem\r\n") one result each.
        if (out.size() > 31 + (80 + 31) * 16 + 31 * 20) __builtin_trap();
    }
    return 0;
}
