// The finger and expand commands, on the recipients the address expansion gives.
#include "mail/finger.h"

#include <optional>
#include <string>

#include "accounts/pass.h"
#include "config/text.h"
#include "core/dates.h"
#include "core/output.h"
#include "mail/addresses.h"
#include "mail/context.h"
#include "mail/mailbox.h"
#include "shell/file_names.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::mail {
namespace {

constexpr int privileged_above = 6;  // phone numbers are shown to privilege 7 and up

void show_account(context& n, const users::user_record& u) {
    core::caller_printf(n, "    User: %s (%s)\n", u.name.c_str(), u.identity.c_str());
    if (n.call.privilege > privileged_above)
        core::caller_printf(n, "   Phone: %s (%s)\n", u.phone.c_str(), u.first_name.c_str());
    if (config::lower_case(n.cfg.comment).find("level") != std::string::npos)
        core::caller_printf(n, "    Rank: %s <%d>\n", u.comment.c_str(), u.access_level);
    core::caller_printf(n, "   Calls: %d", u.total_calls);
    // A time of 0 is "now" to same_day; here it is a user who has never called.
    if (u.last_login != 0 && core::same_day(n, u.last_login, 0))
        core::caller_printf(n, ", today %d", u.calls_today);
    core::caller_printf(n, "\n   Posts: %d\n", u.posted);
    if (u.kb_uploaded || u.kb_downloaded)
        core::caller_printf(n, "     U/D: %dk uploaded %dk downloaded\n", u.kb_uploaded,
                            u.kb_downloaded);
    const std::string last = core::date_text(n, 0, u.last_login);
    core::caller_printf(n, " Last on: %s (%ld new)\n", last.c_str(),
                        static_cast<long>(n.chan.message_counter) - u.last_message);
    const long letters = mailbox_count(n, u.name);
    core::caller_printf(n, "    Mail: %ld", letters);
    if (letters > u.last_mail)
        core::caller_printf(n, " (%ld new)\n", letters - u.last_mail);
    else
        core::caller_printf(n, "\n");
    core::caller_printf(n, "\n");
    // The plan lies in the user's home directory, named as every home directory is. A link
    // named plan that leads out of that home shows nothing: whoever fingers would read the
    // file it points at.
    const std::string home = n.cfg.user + "/" + u.name.substr(0, 8);
    const std::string plan = home + "/plan";
    if (platform::exists(plan) && shell::stays_in(home, "plan")) shell::show_file(n, plan);
}

}  // namespace

void finger_command(context& n, std::string_view argument) {
    core::caller_printf(n, "\n");
    if (argument.empty()) {
        core::caller_printf(n, "finger: No user specified.\n");
        return;
    }
    if (expand(n, lookup, argument) <= 0) return;
    if (n.mail.recipients.problems) core::caller_printf(n, "\n");
    // The list is copied: a plan shown on the way may not change what is fingered next.
    const std::vector<std::string> found = n.mail.recipients.entries;
    int accounts_shown = 0;
    for (const std::string& address : found) {
        if (address.empty()) break;
        const char first = address[0];
        if (first == '>' || first == '|' || first == '=') {
            core::caller_printf(n, "Redirected To \"%s\"\n", address.c_str());
            continue;
        }
        if (address.find_first_of("@!") != std::string::npos) {
            core::caller_printf(n, "%s is a remote address\n", address.c_str());
            continue;
        }
        std::optional<users::user_record> u = accounts::namepw(n, address);
        if (!u) {
            core::caller_printf(n, "%s can't be fingered\n", address.c_str());
            continue;
        }
        if (accounts_shown++ > 0) core::caller_printf(n, "\n");
        show_account(n, *u);
        accounts::freepw(n, &*u);
    }
}

void expand_command(context& n, std::string_view argument) {
    if (argument.empty()) {
        core::caller_printf(n, "\nexpand: No user specified.\n");
        return;
    }
    core::caller_printf(n, "\n");
    if (expand(n, listing, argument) <= 0) return;
    if (n.mail.recipients.problems) core::caller_printf(n, "\n");
    int number = 0;
    for (const std::string& address : n.mail.recipients.entries)
        core::caller_printf(n, "%02d - %s\n", ++number, address.c_str());
}

}  // namespace kestle::mail
