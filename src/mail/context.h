// The mail part's context: the messages part's (folders, the header set, the editor, posting)
// and the accounts' (the recipients' records), with what mail keeps for one run and one call.
#pragma once

#include <string>
#include <vector>

#include "accounts/context.h"
#include "mail/addresses.h"
#include "messages/context.h"

namespace kestle::mail {

struct state {
    // The system alias table, as start-up read it from the system directory's "aliases".
    std::vector<alias_line> system_aliases;
    // The addresses the last expansion gave, for the delivery that follows it.
    recipient_list recipients;
    // The folder the mailbox reader reads: "mailbox" at each m, mail and sysmail command.
    std::string current_folder = "mailbox";
    int letters_sent = 0;  // deliveries this call, against the per-level `mails` list
};

struct context : virtual messages::context, virtual accounts::context {
    mail::state mail;
};

// Binds m, mail, sysmail, feedback, finger and expand, gives the reader and posting their ways to
// mail and the signup its check of names already taken, and resets the per-call count.
void install(context& n);

}  // namespace kestle::mail
