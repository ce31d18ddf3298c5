// Transfers: stand-ins until the transfers are written.
#include "files/transfers.h"

#include "core/output.h"
#include "files/context.h"

namespace kestle::files {

void choose_protocol(context&) {}
void download(context& n, std::string_view) {
    core::caller_printf(n, "Transfers are not available yet.\n");
}
void upload(context& n, std::string_view) {
    core::caller_printf(n, "Transfers are not available yet.\n");
}
std::int64_t send_files(context&, std::string_view) {
    return 0;
}
void receive_files(context&, std::string_view) {}
void log_transfer(context&, char, std::string_view, unsigned) {}

}  // namespace kestle::files
