// Fuzzes the classing of the modem's result lines: the first line of the input is the fax
// text, the rest one result line; checks what every class must be.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/modem.h"

using namespace kestle::comm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t cut = in.find('\n');
    std::string_view fax = cut == std::string_view::npos ? std::string_view() : in.substr(0, cut);
    std::string_view line = cut == std::string_view::npos ? in : in.substr(cut + 1);
    if (line.size() > 64) line = line.substr(0, 64);  // read_response never gives more

    response_class r = classify_response(line, fax);
    if (r.echo_line && r.barf) __builtin_trap();
    if (r.barf && r.code != 4) __builtin_trap();
    if (r.echo_line && r.code != -1) __builtin_trap();
    if (r.code < -2 || r.code > 32767) __builtin_trap();
    bool numeric = !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    if (numeric && (r.code < 0 || r.echo_line || r.barf)) __builtin_trap();
    if (r.code == -2 && fax.empty()) __builtin_trap();

    result_action a = action_for_code(r.code);
    // Only "no line" prints nothing; a connection always names its speed.
    if (a.message.empty() != (r.code == -1)) __builtin_trap();
    if (a.speed && a.message.find("[connect ") != 0) __builtin_trap();
    return 0;
}
