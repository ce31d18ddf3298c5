// Sending: the mail command with destinations, feedback, the common send path (personal
// aliases, the checks, the headers, the editor, the signature), and the reader's reply, reply
// with quotation, forward and write to a file.
#pragma once

#include <string_view>

#include "messages/headers.h"

namespace kestle::mail {

struct context;

// The send modes, as the line editor gets them (with 16 added).
inline constexpr int send_new = 1;     // all header values are cleared first
inline constexpr int send_quoted = 2;  // a reply; the editor's buffer holds the quotation
inline constexpr int send_reply = 4;

// The send command: the argument (n.in.rest_of_line after the command word) is "*" (read a
// folder), destinations, or nothing (the "Send MAIL to: " loop).
void send_command(context& n, std::string_view argument);
// The "Send MAIL to: " loop (also after "No Mail.").
void send_loop(context& n);
// feedback [-]: a letter to the account "system".
void feedback_command(context& n, std::string_view argument);
// The common path: 1 when the letter was delivered, 0 when the send stopped.
int send(context& n, std::string_view destination, int mode);

// The reader's commands on the letter (or article) shown last, whose header values are the
// previous-message values of the header set. An empty destination takes its Reply-To, else its
// From.
void reply(context& n, std::string_view destination);
void reply_quoted(context& n, std::string_view destination, const messages::text_ref& letter);
// An empty destination asks "Forward to: ".
void forward(context& n, std::string_view destination, const messages::text_ref& letter);
// name empty: the default_name ("mailbox" from the mailbox reader, "messages" from the news
// reader) in the caller's home directory.
void write_to_file(context& n, std::string_view name, std::string_view default_name,
                   const messages::text_ref& letter);

}  // namespace kestle::mail
