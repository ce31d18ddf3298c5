// post_writer: one node over a system tree that posts articles into a forum, so that tests can
// run several of them side by side on one spool.
//
//   post_writer <static-file> <forum> <tag> <count>
//
// The node starts as a run does (the static file, the derived settings, the forums) and logs in
// a caller named after the tag. Each article has the Subject "<tag> <k>" and one body line; it is
// written by post_to_forum, and "posted <tag> <k> <number>" (the number it got) goes to standard
// output, else "failed <tag> <k> <result>". The last line is "done". The exit code is the run's
// ending code, 0 when done.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/ending.h"
#include "core/format.h"
#include "core/output.h"
#include "core/startup.h"
#include "messages/forums.h"
#include "messages/headers.h"
#include "messages/posting.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

namespace {

using namespace kestle;

void post_articles(node& n, const std::string& forum, const std::string& tag, long count) {
    users::user_record caller;
    caller.name = tag;
    caller.identity = "Writer " + tag;
    caller.access_level = 5;
    n.call.current_user = caller;
    for (long k = 0; k < count; ++k) {
        messages::clear_headers(n);
        const std::string subject = core::format_text(64, "%s %ld", tag.c_str(), k);
        n.msg.hdr[messages::header::subject] = subject;
        messages::fill_default_headers(n, &n.cfg.news);
        n.msg.editor.body_in_file = false;
        n.msg.edit.edit_count = 1;
        n.msg.edit.line(1) = "The body of " + subject + ".";
        int result = messages::post_to_forum(n, forum);
        const config::forum_entry* f = n.msg.forums.current();
        if (result == 1 && f)
            core::console_print(n, core::format_text(96, "posted %s %ld\n", subject.c_str(),
                                                     static_cast<long>(f->high)));
        else
            core::console_print(n,
                                core::format_text(96, "failed %s %d\n", subject.c_str(), result));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: post_writer <static-file> <forum> <tag> <count>\n");
        return 2;
    }
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    try {
        core::start_system(n, argv[1]);
        messages::load_forums(n);
        messages::init_headers(n);
        core::console_print(n, n.share.share_active ? "sharing on\n" : "sharing off\n");
        post_articles(n, argv[2], argv[3], std::strtol(argv[4], nullptr, 10));
        core::console_print(n, "done\n");
    } catch (const core::run_ending& e) {
        n.console->flush();
        return e.what == core::run_ending::kind::terminate ? e.code : 1;
    }
    n.console->flush();
    return 0;
}
