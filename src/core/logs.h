// The admin logs: one stamped line per event or error, appended under the file lock and copied
// to the logger file.
#pragma once

#include <string>
#include <string_view>

namespace kestle {
struct node;

namespace core {

void log_line(node& n, std::string_view log, std::string_view text);
void log_event(node& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reports a failed operation to the caller and in the errors log, with the system's error text
// for error_code (an errno value).
void log_error(node& n, std::string_view what, std::string_view detail, int error_code);
void insufficient_privilege(node& n);

}  // namespace core
}  // namespace kestle
