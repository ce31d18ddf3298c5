// Login. This is a stand-in until the account files exist: the preset or typed name is logged in
// without a password, as a fresh account held in memory only.
#include "accounts/login.h"

#include <cctype>

#include "config/text.h"
#include "core/channel.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/node.h"
#include "core/output.h"

namespace kestle::accounts {

void refresh_derived_settings(node& n) {
    const user_record& u = *n.call.current_user;
    n.call.level_index = level_index_of(u);
    n.call.privilege = u.privilege;
    n.call.sysop = u.privilege == 9;
    n.call.protocol_letter = u.protocol ? u.protocol : 'X';
    n.out.lines_per_page = u.page_length >= 10 && u.page_length <= 100 ? u.page_length : 21;
}

void login(node& n, const std::optional<std::string>& preset) {
    std::string name;
    if (preset) {
        name = *preset;
    } else {
        for (int attempt = 0; name.empty(); ++attempt) {
            if (attempt == 3) core::hang_up_and_exit(n);
            n.hooks.expand_template(n, n.cfg.login, nullptr, 0);
            core::prompt_and_read(n, nullptr);
            name = n.in.line_words[0];
        }
    }
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() > 10) name.resize(10);

    user_record u;
    u.name = name;
    u.identity = name;
    u.terminal = "ansi";
    n.call.current_user = u;
    refresh_derived_settings(n);
    n.call.time_limit = n.call.minutes_limit
                            ? n.call.minutes_limit
                            : n.cfg.times[static_cast<std::size_t>(n.call.level_index)];
    n.call.minutes_before = 0;
    core::update_counter_file(n, core::record_last_caller);
    core::console_printf(n, "[login stand-in: %s logged in without a password]\n", name.c_str());
}

void install(node& n) {
    n.hooks.login = login;
}

}  // namespace kestle::accounts
