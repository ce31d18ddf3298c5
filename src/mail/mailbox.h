// The mailbox reader: m, mail and sysmail, the listing of letters, the reader's commands, the
// folders (list, exists, go to, move), and the mail announcement after login.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestle::mail {

struct context;

// m and mail: with an argument, send to it (or "*": choose a folder and read it); without, read
// the caller's folders starting with the mailbox.
void mail_command(context& n);
// sysmail: the sysop reads the mailbox of "system"; for anybody else it does nothing.
void sysmail_command(context& n);

// The letters in a user's mailbox.
std::int32_t mailbox_count(context& n, std::string_view user);
// "No mail." or "%ld mail messages." with the new ones of the current user.
void announce_mail(context& n, std::string_view user);

// Reads the owner's current folder (n.mail.current_folder). 1 when the reader left with a
// folder switch (the G command chose another folder), else 0.
int read_folder(context& n, std::string_view owner);

// m * (and mail *): the folder list, a folder chosen as G chooses one, and that folder read.
void read_chosen_folder(context& n);

// The folder commands.
void list_folders(context& n, std::string_view owner);
bool folder_exists(context& n, std::string_view owner, std::string_view name);

}  // namespace kestle::mail
