// Date and time texts on the program clock, as the templates, logs and headers show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestle {
struct node;

namespace core {

// Kind 1: the time (14:05); 2: the date (06-Sep-92); 3: the full text
// (Sun, 06 Sep 92 14:05:00 GMT); any other kind: date and time (06-Sep-92 14:05).
// A time of -1 means now; 0 gives the fixed text for no time at all.
std::string date_text(const node& n, int kind, std::int64_t when);
// hh:mm in the 12-hour form (" 2:05p") when the clock setting is 12.
std::string twelve_hour(const node& n, std::string_view time_text);

}  // namespace core
}  // namespace kestle
