// The schedule, its stamp and the cron batch file.
#include "extern/schedule.h"

#include "config/line_split.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "extern/context.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::externs {
namespace {

// The batch file is a shell script that the script around the program runs: its owner and
// group may read and run it.
constexpr unsigned batch_permissions = 0770;

struct field_rule {
    const char* name;
    int low, high;
};
constexpr field_rule field_rules[5] = {
    {"minute", 0, 59}, {"hour", 0, 23}, {"day", 1, 31}, {"month", 0, 11}, {"weekday", 0, 6},
};

bool leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && leap_year(year) ? 29 : days[month];
}

// The failure told with the name the sysop knows (a replaced file fails on its new copy).
void report(context& n, const platform::failure& f, const std::string& path) {
    platform::failure named = f;
    named.path = path;
    core::log_failure(n, "cron", named);
}

// The moment of the last check: the stamp's modification time, read to the minute as the
// local calendar gives it; 0 when there is no stamp.
std::int64_t last_check(context& n, const std::string& stamp) {
    platform::result<platform::file_status> st = platform::status_of(stamp);
    if (!st) return 0;
    std::int64_t seconds = st->modified_ns / 1'000'000'000;
    if (st->modified_ns < 0 && st->modified_ns % 1'000'000'000 != 0) --seconds;
    platform::calendar_fields f = platform::local_calendar(seconds);
    return core::clock_from_fields(n.cfg, f.year, f.month, f.day, f.hour, f.minute, 0);
}

// The stamp made afresh, empty, with the time of this check (the machine's clock, not the
// file system's, as the check's own now is). It is made aside and renamed over the old one: a
// stamp deleted and then not made again would count from time 0 and run every job of the day
// once more. False when that failed (reported).
bool renew_stamp(context& n, const std::string& stamp, std::int64_t system_now) {
    if (platform::status s = platform::replace_file(stamp, ""); !s) {
        report(n, s.error(), stamp);
        return false;
    }
    if (platform::status s = platform::set_modified_time(stamp, system_now); !s) {
        report(n, s.error(), stamp);
        return false;
    }
    return true;
}

}  // namespace

parsed_schedule_line parse_schedule_line(std::string_view line) {
    parsed_schedule_line out;
    std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    if (!line.empty() && line[0] == '#') return out;
    std::size_t at = 0;
    auto skip_separators = [&] {
        while (at < line.size() && config::is_word_separator(line[at]))
            ++at;
    };
    skip_separators();
    if (at == line.size()) return out;
    out.kind = schedule_line_kind::bad;
    int values[5];
    for (int i = 0; i < 5; ++i) {
        std::size_t start = at;
        while (at < line.size() && !config::is_word_separator(line[at]))
            ++at;
        std::string_view word = line.substr(start, at - start);
        skip_separators();
        if (word.empty()) {
            out.problem = "fewer than five fields";
            return out;
        }
        if (word == "*") {
            values[i] = any_value;
            continue;
        }
        std::int64_t v = config::leading_number(word);
        if (v < field_rules[i].low || v > field_rules[i].high) {
            out.problem = core::format_text(64, "%s %lld is outside %d to %d", field_rules[i].name,
                                            static_cast<long long>(v), field_rules[i].low,
                                            field_rules[i].high);
            return out;
        }
        values[i] = static_cast<int>(v);
    }
    if (at == line.size()) {
        out.problem = "no command";
        return out;
    }
    out.kind = schedule_line_kind::event;
    out.entry = schedule_entry{values[0], values[1], values[2],
                               values[3], values[4], std::string(line.substr(at))};
    return out;
}

std::optional<std::int64_t> event_time(const schedule_entry& e,
                                       const platform::calendar_fields& today,
                                       const config::settings& cfg) {
    if (e.weekday != any_value && e.weekday != today.weekday) return std::nullopt;
    auto value = [](int field, int current) { return field == any_value ? current : field; };
    int month = value(e.month, today.month);
    int day = value(e.day, today.day);
    // The 31st of a month of 30 days would come out as the first of the next.
    if (day > days_in_month(today.year, month)) return std::nullopt;
    return core::clock_from_fields(cfg, today.year, month, day, value(e.hour, today.hour),
                                   value(e.minute, today.minute), 0);
}

void load_schedule(context& n) {
    schedule_state& s = n.ext.schedule;
    s.present = false;
    s.entries.clear();
    std::string system = n.cfg.kestle + "/system/";
    if (!n.cfg.channel.empty()) {
        const char* c = n.cfg.channel.c_str();
        s.stamp_file = system + core::format_text(64, "stamp.%.3s", c);
        s.schedule_file = system + core::format_text(64, "schedule.%.3s", c);
        s.batch_file = n.cfg.bin + "/" + core::format_text(64, "cron%.3s.bat", c);
    } else {
        int d = n.cfg.device;
        s.stamp_file = system + core::format_text(64, "stamp.%d", d);
        s.schedule_file = system + core::format_text(64, "schedule.%d", d);
        s.batch_file = n.cfg.bin + "/" + core::format_text(64, "cron%d.bat", d);
    }
    if (!platform::exists(s.schedule_file)) {
        s.stamp_file = system + "stamp";
        s.schedule_file = system + "schedule";
        s.batch_file = n.cfg.bin + "/cron.bat";
        if (!platform::exists(s.schedule_file)) return;
    }
    std::vector<std::string> lines;
    std::vector<bool> continues;
    if (!s.read_lines || !s.read_lines(s.schedule_file, lines, continues)) return;
    continues.resize(lines.size(), false);
    s.present = true;
    int number = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A line longer than the reader's is read as several pieces: an event made of its first
        // piece would run a command cut short, and the pieces after it could read as events of
        // their own. The whole line is left out (told, unless it is a comment).
        if (continues[i]) continue;
        ++number;
        if (i + 1 < lines.size() && continues[i + 1]) {
            if (!line.empty() && line[0] != '#') {
                std::string text = core::format_text(
                    256, "schedule: line %d left out (longer than %zu characters), %s", number,
                    line.size(), s.schedule_file.c_str());
                core::console_printf(n, "%s\n", text.c_str());
                core::log_line(n, "errors", text);
            }
            continue;
        }
        parsed_schedule_line p = parse_schedule_line(line);
        if (p.kind == schedule_line_kind::event) {
            s.entries.push_back(std::move(p.entry));
        } else if (p.kind == schedule_line_kind::bad) {
            std::string text = core::format_text(256, "schedule: line %d left out (%s), %s", number,
                                                 p.problem.c_str(), s.schedule_file.c_str());
            core::console_printf(n, "%s\n", text.c_str());
            core::log_line(n, "errors", text);
        }
    }
}

void check_schedule(context& n) {
    schedule_state& s = n.ext.schedule;
    if (!s.present) return;
    std::int64_t last = last_check(n, s.stamp_file);
    std::int64_t system_now = n.clock->now();
    std::int64_t now = n.now();
    // The calendar of the system clock's now: the program clock is built from it.
    platform::calendar_fields today = platform::local_calendar(system_now);
    if (now < last + 60) return;
    std::vector<const std::string*> due;
    for (const schedule_entry& e : s.entries) {
        std::optional<std::int64_t> t = event_time(e, today, n.cfg);
        if (t && last < *t && *t <= now) due.push_back(&e.command);
    }
    if (!due.empty()) {
        std::string batch;
        for (const std::string* command : due)
            batch += *command + "\n";
        // Written aside and renamed into place: the script around the program never runs half
        // of one. A batch file that cannot be written leaves the stamp alone, so the same
        // events are tried again at the next check.
        if (platform::status w = platform::replace_file(s.batch_file, batch, batch_permissions);
            !w) {
            report(n, w.error(), s.batch_file);
            return;
        }
        for (const std::string* command : due)
            core::log_line(n, "cron", *command);
    }
    if (!renew_stamp(n, s.stamp_file, system_now)) return;
    if (!due.empty()) core::terminate(n, n.cfg.cron);
}

}  // namespace kestle::externs
