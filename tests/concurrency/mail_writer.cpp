// mail_writer: one node over a system tree that delivers letters to a user's mailbox through
// mail delivery, or opens that mailbox, marks letters and closes it (purging them) over and over,
// so that tests can run several of them side by side on one mailbox.
//
//   mail_writer <static-file> <owner> deliver <tag> <count>
//   mail_writer <static-file> <owner> purge <stop-file>
//
// A deliverer's letter k has the Subject "Letter <tag> <k>" and the body "Body of <tag> <k>."
// (every tenth one with a line of four bytes 1 after it); it says "delivered <tag> <k>" after
// each and at the end "done". The purger first says "user <user directory>", then opens the
// mailbox, reads every letter, marks the ones whose k is a multiple of 5 and closes it, until
// the stop file exists; then once more. Each round says "round <letters> <marked>", and a
// letter that is not as its deliverer wrote it "damaged <number>". The exit code is the run's
// ending code, 0 when done.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/ending.h"
#include "core/format.h"
#include "core/output.h"
#include "core/startup.h"
#include "mail/delivery.h"
#include "messages/folder.h"
#include "messages/headers.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/files.h"

namespace {

using namespace kestle;

// The body of letter k of a tag as the mailbox keeps it.
std::string stored_body(const std::string& tag, long k) {
    std::string text = core::format_text(96, "Body of %s %ld.\n", tag.c_str(), k);
    if (k % 10 == 3) text += " \1\1\1\1\n";
    return text;
}

void deliver_letters(node& n, const std::string& owner, const std::string& tag, long count) {
    for (long k = 0; k < count; ++k) {
        messages::clear_headers(n);
        n.msg.hdr[messages::header::subject] =
            core::format_text(64, "Letter %s %ld", tag.c_str(), k);
        n.msg.hdr[messages::header::from] = tag;
        auto& e = n.msg.edit;
        e.edit_count = 1;
        e.line(1) = core::format_text(64, "Body of %s %ld.", tag.c_str(), k);
        if (k % 10 == 3) {
            e.edit_count = 2;
            e.line(2) = "\1\1\1\1";
        }
        n.mail.recipients = {};
        n.mail.recipients.entries = {owner};
        mail::deliver(n, messages::text_ref{});
        core::console_print(n, core::format_text(96, "delivered %s %ld\n", tag.c_str(), k));
    }
}

void purge_round(node& n, const std::string& owner) {
    messages::folder f;
    const std::int32_t count = messages::open_folder(n, owner, "mailbox", f);
    int marked = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
        std::string text;
        // A newline in front, so that the first header is found as every other one.
        messages::show_message(n, f, i, [&](std::string_view t) { text = "\n" + std::string(t); });
        const std::size_t subject = text.find("\nSubject: Letter ");
        const std::size_t body = text.find("\n\n");
        char tag[16] = {};
        long k = -1;
        if (subject == std::string::npos || body == std::string::npos ||
            std::sscanf(text.c_str() + subject, "\nSubject: Letter %15s %ld", tag, &k) != 2 ||
            text.substr(body + 2) != stored_body(tag, k)) {
            core::console_print(n, core::format_text(64, "damaged %d\n", i));
            continue;
        }
        if (k % 5 == 0) {
            messages::mark_range(f, 1, i, i);
            ++marked;
        }
    }
    messages::close_folder(n, f);
    core::console_print(n, core::format_text(64, "round %d %d\n", count, marked));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: mail_writer <static-file> <owner> deliver <tag> <count>\n"
                     "       mail_writer <static-file> <owner> purge <stop-file>\n");
        return 2;
    }
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    const std::string owner = argv[2], what = argv[3];
    try {
        core::start_system(n, argv[1]);
        messages::init_headers(n);
        core::console_print(n, n.share.share_active ? "sharing on\n" : "sharing off\n");
        if (what == "deliver" && argc == 6) {
            deliver_letters(n, owner, argv[4], std::strtol(argv[5], nullptr, 10));
        } else if (what == "purge") {
            core::console_print(n, "user " + n.cfg.user + "\n");
            const std::string stop = argv[4];
            bool last = false;
            while (!last) {
                last = platform::exists(stop);
                purge_round(n, owner);
            }
        } else {
            return 2;
        }
        core::console_print(n, "done\n");
    } catch (const core::run_ending& e) {
        n.console->flush();
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
    n.console->flush();
    return 0;
}
