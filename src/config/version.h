// The version of the system: the one place it is written. The build reads the number from here.
#pragma once

#include <string_view>

namespace kestle {

inline constexpr std::string_view version_number = "1.65";
// The line the version command shows first.
inline constexpr std::string_view version_line = "Kestle v1.65 compiled 8.1.92";

}  // namespace kestle
