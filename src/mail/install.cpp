// Plugging mail into the node: its commands, the forums' and signup's ways to it, and the
// count of letters that lasts one call.
#include <string>
#include <utility>

#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/mailbox.h"
#include "mail/sending.h"

namespace kestle::mail {

void install(context& n) {
    // Signup asks whether a name is taken while nothing is being sent; the list a caller may be
    // building all the same is left as it was.
    n.mail_names.recipient_known = [&n](const std::string& name) {
        recipient_list kept = n.mail.recipients;
        const bool known = expand(n, check_only, name) > 0;
        n.mail.recipients = std::move(kept);
        return known;
    };
    n.up.call_reset.push_back([&n] {
        n.mail.letters_sent = 0;
        n.mail.recipients = {};
        n.mail.current_folder = "mailbox";
    });
}

}  // namespace kestle::mail
