// Failed passwords, per name typed, kept for every node in admin/guesses: each failure makes
// the next password for that name wait longer before it is answered (the right one too, so the
// wait tells nothing), and a name that passes a threshold is told in the events log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::accounts {

struct context;

struct guess_entry {
    std::string name;
    int failures = 0;
    std::int64_t last = 0;  // when the last one failed, on the program clock
    bool operator==(const guess_entry&) const = default;
};

inline constexpr std::size_t guesses_kept = 256;         // names; the oldest go first
inline constexpr std::int64_t guesses_forgotten = 3600;  // seconds without a failure
inline constexpr int guesses_told = 10;                  // failures that make an events line

// The file's lines ("failures last name") and back. Pure: a line that is not one is passed over.
std::vector<guess_entry> parse_guesses(std::string_view text);
std::string format_guesses(const std::vector<guess_entry>& entries);

// The wait before a password is answered, for a name with this many failures in a row.
int guess_delay_seconds(int failures);

// How many passwords failed in a row for the name (0 once it has been forgotten).
int failures_of(context& n, std::string_view name);
void record_failure(context& n, std::string_view name);
void clear_failures(context& n, std::string_view name);

}  // namespace kestle::accounts
