// The mailbox reader: stand-ins until the reader is written.
#include "mail/mailbox.h"

#include "core/output.h"
#include "mail/context.h"
#include "messages/folder.h"

namespace kestle::mail {

void mail_command(context& n) {
    core::caller_printf(n, "\nThe mailbox reader is being written.\n");
}
void sysmail_command(context&) {}
void read_chosen_folder(context& n) {
    mail_command(n);
}
std::int32_t mailbox_count(context& n, std::string_view user) {
    messages::folder f;
    std::int32_t count = messages::open_folder(n, user, "mailbox", f);
    messages::close_folder(n, f);
    return count;
}
void announce_mail(context&, std::string_view) {}
int read_folder(context&, std::string_view) {
    return 0;
}
void list_folders(context&, std::string_view) {}
bool folder_exists(context&, std::string_view, std::string_view) {
    return false;
}

}  // namespace kestle::mail
