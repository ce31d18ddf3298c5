// Password hashing policy for account records.
#include "accounts/password.h"

#include "config/text.h"
#include "system/platform/password_hash.h"

namespace kestle::accounts {
namespace {

// What the record's password field holds for a hashed password: the same for every password,
// so that it tells nothing of its length.
constexpr std::string_view filler = "########";
constexpr std::size_t compared = 8;  // only the first 8 characters count, case ignored

std::string key_of(std::string_view typed) {
    return config::lower_case(typed.substr(0, std::min(typed.size(), compared)));
}

}  // namespace

bool is_barred(const users::user_record& r) {
    return !r.password.empty() && r.password[0] == '*';
}

bool set_password(users::user_record& r, std::string_view clear) {
    if (clear.empty() || clear[0] == '*') {
        r.password.clear();
        if (!clear.empty()) r.password.push_back('*');
        users::set_password_hash(r, "");
        return true;
    }
    std::string hash = platform::hash_password(key_of(clear));
    if (hash.empty()) return false;
    users::set_password_hash(r, hash);
    r.password.assign(filler);
    return true;
}

void check_password_of_nobody(std::string_view typed) {
    (void)platform::hash_password(key_of(typed));
}

password_check check_password(users::user_record& r, std::string_view typed) {
    if (r.password.empty() || is_barred(r)) return password_check::wrong;
    std::string hash = users::password_hash(r);
    if (!hash.empty())
        return platform::verify_password(key_of(typed), hash) ? password_check::right
                                                              : password_check::wrong;
    // A password in the clear: the first 8 characters compared without regard to case.
    if (key_of(typed) != key_of(r.password)) return password_check::wrong;
    std::string clear = r.password;
    return set_password(r, clear) ? password_check::right_converted : password_check::right;
}

}  // namespace kestle::accounts
