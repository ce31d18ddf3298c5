// Date and time texts.
#include "core/dates.h"

#include <cstdio>
#include <ctime>

#include "core/node.h"

namespace kestle::core {

std::string date_text(const node& n, int kind, std::int64_t when) {
    if (when == -1) when = n.now();
    std::string full = "???, 00 ??? 00 00:00:00 GMT";
    if (when != 0) {
        static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::time_t t = static_cast<std::time_t>(when);
        std::tm tm{};
        localtime_r(&t, &tm);
        const std::string& zone = tm.tm_isdst > 0 ? n.cfg.tz_summer : n.cfg.tz_standard;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%3.3s, %02d %3.3s %02d %02d:%02d:%02d %.5s",
                      days[tm.tm_wday % 7], tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year % 100,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, zone.c_str());
        full = buf;
    }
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

std::string twelve_hour(const node& n, std::string_view text) {
    if (n.cfg.clock != 12 || text.size() < 5) return std::string(text);
    int hh = (text[0] - '0') * 10 + (text[1] - '0');
    int mm = (text[3] - '0') * 10 + (text[4] - '0');
    static constexpr const char* names[] = {"12", " 1", " 2", " 3", " 4", " 5",
                                            " 6", " 7", " 8", " 9", "10", "11"};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s:%02d%c", names[((hh % 12) + 12) % 12], mm,
                  hh < 12 ? 'a' : 'p');
    return buf;
}

}  // namespace kestle::core
