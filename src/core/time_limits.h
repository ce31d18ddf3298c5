// The caller's time limit, the logout record and the callers log.
#pragma once

#include <string>
#include <string_view>

namespace kestle {
struct node;

namespace core {

int minutes_left(const node& n);
void check_time(node& n);
void write_logout_record(node& n, std::string_view reason);
// The callers log's speed column for a connection speed (five blanks for a local call).
std::string speed_column(unsigned speed);

}  // namespace core
}  // namespace kestle
