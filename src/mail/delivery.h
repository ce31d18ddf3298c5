// Delivery: a finished letter (the header set and a body) to every recipient of the list, into
// local mailboxes, files, folders, forums and programs, and into the outbox for the network.
#pragma once

#include <string>
#include <string_view>

#include "messages/headers.h"

namespace kestle::mail {

struct context;

// Where a network recipient goes: the route named to the caller ("Internet", "Internet
// %-Route", "UUCP") and the host its queue file is named after (cut and cleaned, "mail" when
// empty).
struct network_route {
    std::string route;
    std::string host;
};
network_route route_for(std::string_view address);

// The next queue file of that host in the outbox directory: "<outbox>/<host cut to 8>.<N>", N
// one above the highest number among the host's files there (1 when there is none).
std::string next_queue_file(const std::string& outbox, std::string_view host);

// Sends the letter whose header values are set, with this body, to n.mail.recipients; counts it
// among the letters sent this call.
void deliver(context& n, const messages::text_ref& body);

}  // namespace kestle::mail
