// The caller's time limit, the logout record and the callers log.
#pragma once

#include <string>
#include <string_view>

namespace kestle::core {

struct context;

int minutes_left(const context& n);
void check_time(context& n);
void write_logout_record(context& n, std::string_view reason);
// The callers log's speed column for a connection speed (five blanks for a local call).
std::string speed_column(unsigned speed);

}  // namespace kestle::core
