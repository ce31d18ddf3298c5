// Time limits, the logout record and the callers log line.
#include "core/time_limits.h"

#include <cctype>
#include <ctime>
#include <string>

#include "config/text.h"
#include "core/channel.h"
#include "core/context.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"

namespace kestle::core {
// A speed of 10000 or more is shown in kb with its tenths cut, not rounded: 14400 gives 14.4kb,
// six characters, which the log line's %5.5s then shortens to 14.4k. Below that, 300 is padded to
// five characters.
std::string speed_column(unsigned speed) {
    if (speed >= 10000) return format_text(16, "%2d.%1dkb", speed / 1000, (speed % 1000) / 100);
    if (speed == 0) return "     ";
    return format_text(16, "%4db", speed);
}

int minutes_left(const context& n) {
    // Only full minutes count as used: with a limit of 60, 119 seconds into the call still leave
    // 59. The result goes negative once the limit is passed.
    return n.call.time_limit - static_cast<int>((n.now() - n.call.login_time) / 60);
}

void check_time(context& n) {
    const users::user_record* u = n.user();
    if (n.call.privilege == 9 || n.call.local_call || !u) return;
    if (!users::test_flag(u, users::flag::time_limits)) return;
    int m = minutes_left(n);
    if (m <= 0) {
        n.up.show_text("time");
        end_call(n, "TIME");
    }
    // Nothing remembers an earlier warning, so it is repeated at each check during the last five
    // minutes.
    if (m <= 5)
        caller_printf(n, "%s: only %d minute(s) left - logout please\n\n", n.cfg.node.c_str(), m);
}

// The record is written in three stages and remembers how far it got: when the line drops
// while the logout text is shown, the ending that follows finishes the record instead of
// starting it again.
void write_logout_record(context& n, std::string_view reason) {
    // The last step clears the user, so a call after a finished record does nothing.
    if (!n.call.current_user) return;
    auto& u = *n.call.current_user;
    std::string why(reason);
    bool poof = config::same_word(why, "POOF");
    std::int64_t now = n.now();

    if (n.call.logout_stage == 0) {
        u.total_calls = static_cast<std::uint16_t>(u.total_calls + 1);
        u.last_message = n.chan.message_counter;
        // Compares with the previous login, so it must come before last_login is overwritten
        // below.
        u.calls_today =
            same_day(n, u.last_login, now) ? static_cast<std::uint8_t>(u.calls_today + 1) : 1;
        if (same_day(n, n.call.login_time, now)) {
            // Adds to the day's earlier minutes: 20 before and 125 seconds now make 22.
            n.call.minutes_before += static_cast<int>((now - n.call.login_time) / 60);
            u.minutes_today = static_cast<std::uint16_t>(n.call.minutes_before);
        } else {
            // The call crossed midnight: today's minutes count from midnight.
            n.call.login_time = read_date_time_text(n.cfg, date_text(n, 2, now) + " 00:00");
            // In at 23:50 and out at 00:10 gives 10; minutes_before belongs to yesterday and is
            // left out.
            u.minutes_today = static_cast<std::uint16_t>((now - n.call.login_time) / 60);
        }
        u.last_login = static_cast<std::int32_t>(now);
        n.chan.last_caller =
            config::strip_controls(format_text(61, "%s (%s)", u.name.c_str(), u.identity.c_str()));
        n.up.save_user(u);
        n.call.logout_stage = 1;
    }

    if (n.call.logout_stage == 1) {
        // Set before the text is shown, so that an ending that interrupts it goes straight on to
        // the log line.
        n.call.logout_stage = 2;
        if (!poof) n.up.show_text("logout");
    }

    // A level of 5 gives <5>, or <5+> after a posting; a negative level is not shown.
    std::string who = u.access_level < 0
                          ? u.identity
                          : format_text(64, "%s <%d%s", u.identity.c_str(), u.access_level,
                                        n.call.posted_this_call ? "+>" : ">");
    std::string in_time = twelve_hour(n, n.call.login_time_text);
    std::string out_time = twelve_hour(n, date_text(n, 1, now));
    std::string speed =
        n.call.speed_text.empty() ? speed_column(n.call.connect_speed) : n.call.speed_text;

    if (poof) {
        caller_printf(n, "Traces of your visit have vanished.\n");
        // The callers log gets no line, but the counts saved in the first stage stay.
        log_event(n, "poof");
    } else {
        std::string day = date_text(n, 3, now);
        for (char& c : day)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string line = format_text(
            256, "%05ld %5.5s %-8.8s %-26.26s %6s  %6s   %3.3s %3d  %-.4s",
            static_cast<long>(n.chan.call_number), speed.c_str(), u.name.c_str(), who.c_str(),
            in_time.c_str(), out_time.c_str(), day.c_str(), n.call.command_count, why.c_str());
        // A control character could break the one line per call, so such a line is left out whole.
        if (!config::has_control(line))
            if (platform::status s = append_shared_line(n, n.cfg.callers_file, line); !s)
                log_failure(n, "callers", s.error());
    }

    // A home directory the caller left empty goes; one that holds anything stays.
    std::string home = n.cfg.user + "/" + u.name;
    if (platform::is_directory(home)) (void)platform::remove_empty_directory(home);

    n.call.logout_stage = 0;
    // Comes last because u refers to the user held here.
    n.call.current_user.reset();
}

}  // namespace kestle::core
