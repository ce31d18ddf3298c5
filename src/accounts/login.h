// Logging a caller in: the login prompt, automatic login, account conversions, special shells
// and the signup.
#pragma once

#include <optional>
#include <string>

namespace kestle::accounts {

struct context;

void login(context& n, const std::optional<std::string>& preset);
// The settings that follow from the current user's record: level index, privilege, transfer
// protocol letter, page length.
void refresh_derived_settings(context& n);
void install(context& n);

}  // namespace kestle::accounts
