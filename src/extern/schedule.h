// Scheduled events: the schedule of this line (or the common one), read once at start-up, and
// the minute check that writes the due commands into the cron batch file and ends the run with
// the cron exit code, so that the script around the program runs them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "system/platform/clock.h"

namespace kestle::externs {

struct context;

inline constexpr int any_value = -1;  // a "*" field

// One line of the schedule: minute, hour, day of the month, month (0 = January), day of the
// week (0 = Sunday), each any_value for "*", and the command for the batch file.
struct schedule_entry {
    int minute = any_value;
    int hour = any_value;
    int day = any_value;
    int month = any_value;
    int weekday = any_value;
    std::string command;
};

enum class schedule_line_kind {
    event,    // a line of the schedule
    skipped,  // empty, or a comment
    bad,      // not five fields and a command, or a field outside its range
};

struct parsed_schedule_line {
    schedule_line_kind kind = schedule_line_kind::skipped;
    schedule_entry entry;
    std::string problem;  // for a bad line: what is wrong with it
};

// A line of the schedule file: fields separated by blanks, tabs or commas; the command is the
// rest of the line as written. A field that is not "*" is read as a number.
parsed_schedule_line parse_schedule_line(std::string_view line);

// When the entry's event falls today: today's date and time with the entry's fields in place
// of the ones it gives, seconds 0, on the program clock. None when the entry names another day
// of the week, or a day its month does not have.
std::optional<std::int64_t> event_time(const schedule_entry& e,
                                       const platform::calendar_fields& today,
                                       const config::settings& cfg);

struct schedule_state {
    // Names chosen at start-up: under the system directory, and in the bin directory.
    std::string stamp_file;
    std::string schedule_file;
    std::string batch_file;
    bool present = false;  // a schedule file was found and read
    std::vector<schedule_entry> entries;
    // Reads a text file into lines as the line editor reads a file into its buffer, each marked
    // in continues when it goes on the line before (a line longer than the editor's is read as
    // several); false when it could not be read (reported). Set by the node: the editor sits
    // above this part.
    std::function<bool(const std::string& path, std::vector<std::string>& lines,
                       std::vector<bool>& continues)>
        read_lines;
};

// Chooses the stamp, schedule and batch file names (the channel's first three letters or the
// device number, else the common names) and reads the schedule. Bad lines are told on the
// console and in the errors log, and left out.
void load_schedule(context& n);

// The minute check: the lines whose time came since the last check (the stamp's time) go into
// the batch file and the cron log, the stamp is renewed, and the run ends with the cron code
// when any did. Without a schedule, or within a minute of the last check, it does nothing.
void check_schedule(context& n);

}  // namespace kestle::externs
