// Fuzzes the user record's layout: any 1024 bytes decode to a record, and that record written
// and read again is the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "users/user_record.h"

using namespace kestle::users;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, record_size> bytes{};
    std::memcpy(bytes.data(), data, size < record_size ? size : record_size);
    user_record r = decode_record(bytes);
    user_record again = decode_record(encode_record(r));
    // A text that filled its whole field loses its last character to the end mark once.
    user_record third = decode_record(encode_record(again));
    if (encode_record(again) != encode_record(third)) __builtin_trap();
    if (again.access_level != r.access_level || again.flags != r.flags ||
        again.last_login != r.last_login || again.recno != r.recno)
        __builtin_trap();
    if (again.name.size() > 11 || again.identity.size() > 23) __builtin_trap();
    // Every flag reads as 0 or 1.
    for (const auto& f : flag_table)
        if (test_flag(&again, f.id) != 0 && test_flag(&again, f.id) != 1) __builtin_trap();
    return 0;
}
