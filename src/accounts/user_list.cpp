// The users command: the list of accounts in name order, paged, that a stop key or the pager
// ends early.
#include "accounts/user_list.h"

#include <string>

#include "accounts/context.h"
#include "accounts/pass.h"
#include "core/dates.h"
#include "core/output.h"

namespace kestle::accounts {

void users_command(context& n) {
    // The highest record number, as the password file is now: record 0 is never a user.
    initpw(n, "rb");
    n.pass.password = platform::file();
    core::caller_printf(n, "\nUserlist @ %s, %d total\n\n", n.cfg.node.c_str(),
                        n.pass.highest_record);
    int lines = 0;
    walkpw(n, [&lines](context& c, const users::user_record* r) {
        if (!r) return 0;
        const std::string last = core::date_text(c, 2, r->last_login);
        c.out.output_break_mode = 1;
        if (core::caller_printf(c, "%-9.9s | %-22.22s | %-9.9s | %.30s\n", r->name.c_str(),
                                r->identity.c_str(), last.c_str(), r->comment.c_str()))
            return 1;
        ++lines;
        if (c.out.lines_per_page > 0 && lines % c.out.lines_per_page == 0 && !core::more_prompt(c))
            return 1;
        return 0;
    });
    n.out.output_break_mode = 0;
}

}  // namespace kestle::accounts
