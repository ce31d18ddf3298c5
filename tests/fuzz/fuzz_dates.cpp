// Fuzzes the date readers: any text read as a calendar text and as a date-and-time text, under
// a few time-zone settings, and the month finder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/settings.h"
#include "config/static_file.h"
#include "core/dates.h"

using namespace kestle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    config::settings s;
    static constexpr const char* zones[] = {"GMT 0 GMT", "EST 5 EDT", "CET -1 CEST", "X 99 Y"};
    s.timezone = zones[data[0] % 4];
    config::derive_settings(s);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)core::read_calendar_text(s, text);
    (void)core::read_date_time_text(s, text);
    int m = core::month_index(text);
    if (m < -1 || m > 11) __builtin_trap();
    if (m >= 0 && core::month_name(m).size() != 3) __builtin_trap();
    return 0;
}
