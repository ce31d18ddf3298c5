// Listings: stand-ins until the listings are written.
#include "files/listings.h"

#include "files/context.h"

namespace kestle::files {

int list_files(context&, std::string_view, std::int64_t) {
    return 0;
}
void master_list(context&, std::int64_t) {}
void find_files(context&, std::string_view) {}
std::optional<std::int64_t> parse_new_files_date(context&, std::string_view) {
    return std::nullopt;
}

}  // namespace kestle::files
