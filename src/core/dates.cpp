// Date and time texts.
#include "core/dates.h"

#include <cstdio>
#include <ctime>

#include "config/line_split.h"
#include "config/text.h"
#include "core/context.h"
#include "core/output.h"

namespace kestle::core {
namespace {

// Turns clock seconds into fixed-layout texts and reads such texts back into seconds. Writers and
// readers agree only by column: date_text cuts its short forms out of one full text, and the
// readers pass the fields at set positions to clock_from_fields, which does the calendar sums
// itself. The program clock's offset comes from sending a system time through calendar_text and
// read_calendar_text, so a change to a layout must be made on both sides.
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number a field of a date text starts with. No field of a real date is anywhere near a
// million; a text that says otherwise is held there, so that the sums stay in range.
int number_at(std::string_view text, std::size_t pos) {
    // A text that ends before the field counts as 0; substr would throw for a position past the
    // end.
    if (pos >= text.size()) return 0;
    std::int64_t v = config::leading_number(text.substr(pos));
    return static_cast<int>(v > 1'000'000 ? 1'000'000 : v < -1'000'000 ? -1'000'000 : v);
}

int month_at(std::string_view text, std::size_t pos) {
    // The -1 for a missing or unknown month is turned into January by clock_from_fields.
    if (pos >= text.size()) return -1;
    return month_index(text.substr(pos, 3));
}

}  // namespace

std::string date_text(const context& n, int kind, std::int64_t when) {
    if (when == -1) when = n.now();
    std::string full = "???, 00 ??? 00 00:00:00 GMT";
    if (when != 0) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        std::time_t t = static_cast<std::time_t>(when);
        std::tm tm{};
        localtime_r(&t, &tm);
        // The zone name follows the C library's summer time flag for that moment, not for today.
        const std::string& zone = tm.tm_isdst > 0 ? n.cfg.tz_summer : n.cfg.tz_standard;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%3.3s, %02d %3.3s %02d %02d:%02d:%02d %.5s",
                      days[tm.tm_wday % 7], tm.tm_mday, month_names[tm.tm_mon % 12],
                      tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, zone.c_str());
        full = buf;
    }
    // The fixed widths put the date at column 5 and hh:mm at column 15: "Sun, 06 Sep 92 14:05:00
    // GMT" gives "06 Sep 92" and "14:05". The text for time 0 has the same columns.
    std::string date = full.substr(5, 9);
    for (char& c : date)
        if (c == ' ') c = '-';
    std::string time = full.substr(15, 5);
    switch (kind) {
        case 1:
            return time;
        case 2:
            return date;
        case 3:
            return full;
        default:
            return date + " " + time;
    }
}

std::string twelve_hour(const context& n, std::string_view text) {
    if (n.cfg.clock != 12 || text.size() < 5) return std::string(text);
    int hh = (text[0] - '0') * 10 + (text[1] - '0');
    int mm = (text[3] - '0') * 10 + (text[4] - '0');
    static constexpr const char* names[] = {"12", " 1", " 2", " 3", " 4", " 5",
                                            " 6", " 7", " 8", " 9", "10", "11"};
    char buf[16];
    // Hour 0 gives "12" with a, hour 12 gives "12" with p, and 14 gives " 2" with p. The double
    // modulo keeps the index within 0..11 even when characters that are not digits make hh
    // negative.
    std::snprintf(buf, sizeof buf, "%s:%02d%c", names[((hh % 12) + 12) % 12], mm,
                  hh < 12 ? 'a' : 'p');
    return buf;
}

}  // namespace kestle::core

namespace kestle::core {

bool same_day(const context& n, std::int64_t a, std::int64_t b) {
    // A 0 is passed on as -1 because date_text takes -1 as now, while 0 would give its fixed text.
    return config::same_word(date_text(n, 2, a == 0 ? -1 : a), date_text(n, 2, b == 0 ? -1 : b));
}

int month_index(std::string_view text) {
    std::string lower = config::lower_case(text);
    for (int m = 0; m < 12; ++m)
        if (lower.find(config::lower_case(month_names[m])) != std::string::npos) return m;
    return -1;
}

std::string_view month_name(int month) {
    return month >= 0 && month < 12 ? month_names[month] : "???";
}

std::int64_t clock_from_fields(const config::settings& s, int year, int month, int day, int hour,
                               int minute, int second) {
    static constexpr int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Keeps the index into days_before valid; an unknown month counts as January.
    if (month < 0 || month > 11) month = 0;
    using wide = std::int64_t;  // fields read from a text may be anything a 32-bit number holds
    wide t = (wide{year} - 1970) * 31536000 + (wide{day} + days_before[month] - 1) * 86400 +
             wide{hour} * 3600 + wide{minute} * 60 + wide{second};
    if (year > 1971) {
        // Adds the leap days of the years already finished: 1992 gives 23 / 4 = 5, for 1972 to
        // 1988. The year's own leap day is added below, only from March on.
        t += ((wide{year} - 1969) / 4) * 86400;
        if (year % 4 == 0 && month > 1) t += 86400;
    }
    // The offset is added to local time, so a setting of 5 turns 09:00 into 14:00.
    t += static_cast<std::int64_t>(s.tz_offset_hours) * 3600;
    std::time_t local = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&local, &tm);
    // Summer time clocks run an hour ahead, so that hour is taken off. The C library's zone rules
    // decide whether it applies.
    if (tm.tm_isdst > 0) t -= 3600;
    return t;
}

std::int64_t read_calendar_text(const config::settings& s, std::string_view text) {
    // Columns of "Sun Sep  6 14:05:00 1992": month at 4, day at 8, hour at 11, minute at 14,
    // second at 17, year at 20.
    return clock_from_fields(s, number_at(text, 20), month_at(text, 4), number_at(text, 8),
                             number_at(text, 11), number_at(text, 14), number_at(text, 17));
}

std::int64_t read_date_time_text(const config::settings& s, std::string_view text) {
    // Two-digit years: 70..99 are 19xx, 00..69 are 20xx (the texts are read back well after 1999).
    int yy = number_at(text, 7);
    int year = yy < 70 ? 2000 + yy : 1900 + yy;
    // The text carries no seconds, so a time written and read back falls to the start of its
    // minute.
    return clock_from_fields(s, year, month_at(text, 3), number_at(text, 0), number_at(text, 10),
                             number_at(text, 13), 0);
}

std::string calendar_text(std::int64_t system_time) {
    std::time_t t = static_cast<std::time_t>(system_time);
    std::tm tm{};
    localtime_r(&t, &tm);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char buf[32];
    // The day is padded to three places, so a one-digit day leaves the later columns where
    // read_calendar_text expects them.
    std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %02d:%02d:%02d %d", days[tm.tm_wday % 7],
                  month_names[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

std::int64_t program_clock_offset(const context& n, std::int64_t system_now) {
    // The text holds the C library's local time and is read back with the settings' zone. With the
    // library on GMT and an offset setting of 5, the result is 18000 seconds.
    return read_calendar_text(n.cfg, calendar_text(system_now)) - system_now;
}

void check_clock_year(context& n) {
    std::time_t t = static_cast<std::time_t>(n.now());
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so 90 stands for 1990.
    if (tm.tm_year <= 90) console_printf(n, "\n< YOUR DATE & TIME ARE INCORRECT >\n");
}

}  // namespace kestle::core
