// Administration: the admin command and its account operations, the seven editor screens of
// the account editor, the profile editor, prefs and the validation queue.
#pragma once

#include <string>

#include "users/user_record.h"

namespace kestle::accounts {

struct context;

// Result codes of the administrative operations.
inline constexpr int admin_ok = 0, not_admin_command = -1, too_few_arguments = -2,
                     no_such_user = -3, user_exists = -4, no_default_account = -5,
                     password_file_full = -6, account_files_failed = -7;

// The record as a new account: appended whole with its name in the index, in one update. 0,
// user_exists, password_file_full or account_files_failed (then nothing changed).
int create_account(context& n, users::user_record& r);
int add_account(context& n, const std::string& name);
int copy_account(context& n, const std::string& name, const std::string& new_name);
int delete_account(context& n, const std::string& name);
// The name rules of new accounts: the design's message for a name that breaks them, or "".
std::string name_problem(std::string_view name);
// The screens of one letter (S F N T R E M, or * for all) on an account.
int edit_screen(context& n, char letter, const std::string& name);
void edit_profile(context& n, users::user_record& r);
int run_admin(context& n, const std::string& command, std::string a, std::string b);

void admin_command(context& n);
void prefs_command(context& n);
void validate_command(context& n);

}  // namespace kestle::accounts
