// Date and time texts on the program clock, as the templates, logs and headers show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace kestle::core {

struct context;

// Kind 1: the time (14:05); 2: the date (06-Sep-92); 3: the full text
// (Sun, 06 Sep 92 14:05:00 GMT); any other kind: date and time (06-Sep-92 14:05).
// A time of -1 means now; 0 gives the fixed text for no time at all.
std::string date_text(const context& n, int kind, std::int64_t when);
// hh:mm in the 12-hour form (" 2:05p") when the clock setting is 12.
std::string twelve_hour(const context& n, std::string_view time_text);

// The date texts (kind 2) of two times are the same day; a time of 0 means now.
bool same_day(const context& n, std::int64_t a, std::int64_t b);
// 0..11 for the first month name, Jan to Dec, that occurs in the text; -1 when none does.
int month_index(std::string_view text);
// "Jan".."Dec" for 0..11, "???" otherwise.
std::string_view month_name(int month);

// Seconds on the program clock for a local calendar date (month 0..11), with the time zone
// setting's offset and summer time applied. The readers below are pure functions of the text
// and the settings.
std::int64_t clock_from_fields(const config::settings& s, int year, int month, int day, int hour,
                               int minute, int second);
// "Sun Sep  6 14:05:00 1992": the 24-character calendar text.
std::int64_t read_calendar_text(const config::settings& s, std::string_view text);
// "06-Sep-92 14:05": a date-and-time text of kind 0. A two-digit year below 70 is 20xx.
std::int64_t read_date_time_text(const config::settings& s, std::string_view text);
// The calendar text of a system time, as the C library lays it out.
std::string calendar_text(std::int64_t system_time);

// The program clock's offset from the system clock, worked out once at start-up.
std::int64_t program_clock_offset(const context& n, std::int64_t system_now);
// Warns on the console when the clock's year is 1990 or earlier.
void check_clock_year(context& n);

}  // namespace kestle::core
