// Logging a caller in: the login prompt, automatic login, account conversions, special shells
// and the signup.
#pragma once

#include <optional>
#include <string>

namespace kestle {
struct node;

namespace accounts {

void login(node& n, const std::optional<std::string>& preset);
// The settings that follow from the current user's record: level index, privilege, transfer
// protocol letter, page length.
void refresh_derived_settings(node& n);
void install(node& n);

}  // namespace accounts
}  // namespace kestle
