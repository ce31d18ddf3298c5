// Plugging mail into the node: its commands, the forums' and signup's ways to it, and the
// count of letters that lasts one call.
#include "mail/context.h"
#include "mail/mailbox.h"
#include "mail/sending.h"
#include "shell/commands.h"

namespace kestle::mail {

void install(context& n) {
    n.shell.commands.bind(shell::command::m, [&n] { mail_command(n); });
    n.shell.commands.bind(shell::command::mail, [&n] { mail_command(n); });
    n.shell.commands.bind(shell::command::sysmail, [&n] { sysmail_command(n); });
    n.up.call_reset.push_back([&n] {
        n.mail.letters_sent = 0;
        n.mail.recipients = {};
        n.mail.current_folder = "mailbox";
    });
}

}  // namespace kestle::mail
