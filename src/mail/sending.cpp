// Sending: stand-ins until the send path is written; each tells the caller so.
#include "mail/sending.h"

#include "core/output.h"
#include "mail/context.h"

namespace kestle::mail {

namespace {
void not_yet(context& n) {
    core::caller_printf(n, "\nSending mail is being written.\n");
}
}  // namespace

void send_command(context& n, std::string_view) {
    not_yet(n);
}
void send_loop(context& n) {
    not_yet(n);
}
void feedback_command(context& n, std::string_view) {
    not_yet(n);
}
int send(context& n, std::string_view, int) {
    not_yet(n);
    return 0;
}
void reply(context& n, std::string_view) {
    not_yet(n);
}
void reply_quoted(context& n, std::string_view, const messages::text_ref&) {
    not_yet(n);
}
void forward(context& n, std::string_view, const messages::text_ref&) {
    not_yet(n);
}
void write_to_file(context& n, std::string_view, std::string_view, const messages::text_ref&) {
    not_yet(n);
}

}  // namespace kestle::mail
