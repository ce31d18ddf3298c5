// The system's password hashing (yescrypt through libxcrypt).
#pragma once

#include <string>
#include <string_view>

namespace kestle::platform {

// A salted hash of the phrase, or empty when hashing failed.
std::string hash_password(std::string_view phrase);
// Whether the phrase matches a hash made by hash_password.
bool verify_password(std::string_view phrase, const std::string& hash);

}  // namespace kestle::platform
