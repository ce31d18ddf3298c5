// Passwords: the record keeps a salted hash of the lower-cased first 8 characters in bytes no
// field covers, and in its password field only what the rest of the system reads (empty: none
// asked; a first "*": barred; otherwise one filler character per character typed).
#pragma once

#include <string_view>

#include "users/user_record.h"

namespace kestle::accounts {

// Sets a new password: empty for none, "*..." to bar the account, anything else hashed.
// False when the system could not make a hash (the record is then left as it was).
bool set_password(users::user_record& r, std::string_view clear);

enum class password_check { wrong, right, right_converted };
// Checks a typed password. A record that still holds a password in the clear (an imported
// file) is checked the old way, and on success converted to a hash: the caller saves it.
password_check check_password(users::user_record& r, std::string_view typed);

// Spends the time a check takes, for a name that has no account.
void check_password_of_nobody(std::string_view typed);

bool is_barred(const users::user_record& r);

}  // namespace kestle::accounts
