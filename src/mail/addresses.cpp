// Addresses: a first cut that knows local user names only (blanks and commas between them).
// The whole expansion (aliases, forward files, network forms, comments, loops) replaces it.
#include "mail/addresses.h"

#include <algorithm>

#include "accounts/pass.h"
#include "config/text.h"
#include "core/output.h"
#include "mail/context.h"

namespace kestle::mail {

std::vector<alias_line> parse_alias_table(std::string_view) {
    return {};
}
void load_system_aliases(context& n) {
    n.mail.system_aliases.clear();
}
address_parts split_address(std::string_view address) {
    return {std::string(address), {}};
}
bool is_local_host(const context&, std::string_view) {
    return false;
}
bool is_network_address(std::string_view r) {
    return r.find_first_of("@!%") != std::string_view::npos;
}

int expand(context& n, int mode, std::string_view text) {
    recipient_list& list = n.mail.recipients;
    if (mode != adding) list = {};
    list.mode = mode;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t a = text.find_first_not_of(" \t,\r\n", i);
        if (a == std::string_view::npos) break;
        std::size_t b = text.find_first_of(" \t,\r\n", a);
        if (b == std::string_view::npos) b = text.size();
        std::string name(text.substr(a, b - a));
        i = b;
        std::optional<users::user_record> u = accounts::namepw(n, name);
        if (!u) {
            ++list.problems;
            if (mode != check_only) core::caller_printf(n, "No such user: %s\n", name.c_str());
            continue;
        }
        list.entries.push_back(config::lower_case(name));
    }
    std::sort(list.entries.begin(), list.entries.end());
    list.entries.erase(std::unique(list.entries.begin(), list.entries.end()), list.entries.end());
    return static_cast<int>(list.entries.size());
}

std::string to_value(std::string_view text) {
    return std::string(text.substr(0, 88));
}
void set_to(context& n, std::string_view text) {
    n.msg.hdr[messages::header::to] = to_value(text);
}

}  // namespace kestle::mail
