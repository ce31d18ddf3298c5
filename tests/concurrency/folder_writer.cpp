// folder_writer: one node over a system tree that appends letters to a folder, or purges it over
// and over, so that tests can run several of them side by side on one folder.
//
//   folder_writer <static-file> <folder> append <tag> <count>
//   folder_writer <static-file> <folder> purge <stop-file>
//
// An appender's letter k is the editor's lines "Letter <tag> <k>", "Body of <tag> <k>." and, for
// every tenth one, a line of four bytes 1 as a body may hold; it says "appended <tag> <k>" or
// "failed <tag> <k>" and at the end "done". The purger opens the folder, reads every letter,
// marks the ones whose k is a multiple of 5 and closes the folder, until the stop file exists;
// then once more. Each round says "round <letters> <marked>", and a letter that is not as its
// appender wrote it "damaged <number>". The exit code is the run's ending code, 0 when done.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/ending.h"
#include "core/format.h"
#include "core/output.h"
#include "core/startup.h"
#include "messages/folder.h"
#include "messages/headers.h"
#include "node/node.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"
#include "system/platform/files.h"

namespace {

using namespace kestle;

// What the folder holds for letter k of a tag (the separator line stored with a space before).
std::string stored_letter(const std::string& tag, long k) {
    std::string text =
        core::format_text(96, "Letter %s %ld\nBody of %s %ld.\n", tag.c_str(), k, tag.c_str(), k);
    if (k % 10 == 3) text += " \1\1\1\1\n";
    return text;
}

void append_letters(node& n, const std::string& box, const std::string& tag, long count) {
    for (long k = 0; k < count; ++k) {
        auto& e = n.msg.edit;
        e.edit_count = 2;
        e.line(1) = core::format_text(64, "Letter %s %ld", tag.c_str(), k);
        e.line(2) = core::format_text(64, "Body of %s %ld.", tag.c_str(), k);
        if (k % 10 == 3) {
            e.edit_count = 3;
            e.line(3) = "\1\1\1\1";
        }
        messages::folder f;
        messages::open_folder(n, "", box, f);
        int result = messages::append_message(n, f, messages::text_ref{}, 0);
        messages::close_folder(n, f);
        core::console_print(
            n, core::format_text(96, "%s %s %ld\n", result == 0 ? "appended" : "failed",
                                 tag.c_str(), k));
    }
}

void purge_round(node& n, const std::string& box) {
    messages::folder f;
    const std::int32_t count = messages::open_folder(n, "", box, f);
    int marked = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
        std::string text;
        messages::show_message(n, f, i, [&](std::string_view t) { text = t; });
        char tag[16] = {};
        long k = -1;
        if (std::sscanf(text.c_str(), "Letter %15s %ld", tag, &k) != 2 ||
            text != stored_letter(tag, k)) {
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
                     "usage: folder_writer <static-file> <folder> append <tag> <count>\n"
                     "       folder_writer <static-file> <folder> purge <stop-file>\n");
        return 2;
    }
    node n(std::make_unique<platform::system_clock>(), platform::make_stream_console(-1, 1, false));
    const std::string box = argv[2], what = argv[3];
    try {
        core::start_system(n, argv[1]);
        messages::init_headers(n);
        core::console_print(n, n.share.share_active ? "sharing on\n" : "sharing off\n");
        if (what == "append" && argc == 6) {
            append_letters(n, box, argv[4], std::strtol(argv[5], nullptr, 10));
        } else if (what == "purge") {
            const std::string stop = argv[4];
            bool last = false;
            while (!last) {
                last = platform::exists(stop);
                purge_round(n, box);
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
