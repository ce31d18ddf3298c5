// Delivery: a first cut that appends the letter to each local recipient's mailbox. The whole
// delivery (files, folders, forums, programs, the outbox) replaces it.
#include "mail/delivery.h"

#include "core/output.h"
#include "mail/context.h"
#include "messages/folder.h"

namespace kestle::mail {

network_route route_for(std::string_view) {
    return {"UUCP", "mail"};
}
std::string next_queue_file(const std::string& outbox, std::string_view host) {
    return outbox + "/" + std::string(host.substr(0, 8)) + ".1";
}

void deliver(context& n, const messages::text_ref& body) {
    ++n.mail.letters_sent;
    messages::fill_default_headers(n, nullptr);
    for (const std::string& r : n.mail.recipients.entries) {
        messages::folder f;
        messages::open_folder(n, r, "mailbox", f);
        messages::append_message(n, f, body, 1);
        messages::close_folder(n, f);
    }
    core::caller_printf(n, "Letter saved.\n");
}

}  // namespace kestle::mail
