// Plugging mail into the node: its commands, the forums' and signup's ways to it, and the
// count of letters that lasts one call.
#include <string>
#include <utility>

#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/finger.h"
#include "mail/mailbox.h"
#include "mail/sending.h"
#include "shell/commands.h"

namespace kestle::mail {

void install(context& n) {
    n.shell.commands.bind(shell::command::m, [&n] { mail_command(n); });
    n.shell.commands.bind(shell::command::mail, [&n] { mail_command(n); });
    n.shell.commands.bind(shell::command::sysmail, [&n] { sysmail_command(n); });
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
    n.msg.mail.send = [&n](std::string_view destination, int mode) {
        (void)send(n, destination, mode);
    };
    n.msg.mail.reply = [&n](const messages::text_ref& article, bool quoted) {
        if (quoted)
            reply_quoted(n, {}, article);
        else
            reply(n, {});
    };
    n.msg.mail.forward = [&n](std::string_view destination, const messages::text_ref& article) {
        forward(n, destination, article);
    };
    n.msg.mail.write_to_file = [&n](std::string_view name, const messages::text_ref& article) {
        write_to_file(n, name, "messages", article);
    };
    n.shell.commands.bind(shell::command::finger, [&n] { finger_command(n, n.in.rest_of_line); });
    n.shell.commands.bind(shell::command::f, [&n] { finger_command(n, n.in.rest_of_line); });
    n.shell.commands.bind(shell::command::expand, [&n] { expand_command(n, n.in.rest_of_line); });
    n.shell.commands.bind(shell::command::feedback,
                          [&n] { feedback_command(n, n.in.rest_of_line); });
}

}  // namespace kestle::mail
