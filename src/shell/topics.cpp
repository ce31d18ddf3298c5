// Showing topics and browsing a collection.
#include "shell/topics.h"

#include "config/text.h"
#include "core/input.h"
#include "core/output.h"
#include "core/time_limits.h"
#include "shell/context.h"
#include "shell/text_display.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

// Every part of a relative path cut to the longest name part the file system takes.
std::string cut_parts(std::string_view path, int width) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (width > 0 && part.size() > static_cast<std::size_t>(width))
            part = part.substr(0, static_cast<std::size_t>(width));
        out += part;
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// A topic is there when its name is: a device or a pipe of that name is there too, and
// show_file then shows nothing without opening it. A directory is a collection, not a topic.
bool exists(const std::string& path) {
    platform::file_kind kind = platform::kind_of(path);
    return kind != platform::file_kind::missing && kind != platform::file_kind::directory;
}

}  // namespace

std::string topic_path(const context& n, std::string_view collection, std::string_view topic) {
    std::string rel = std::string(collection) + "/" + std::string(topic);
    return n.cfg.kestle + "/" + cut_parts(rel, n.cfg.pathwidth);
}

void show_topic(context& n, std::string_view collection, std::string_view arguments,
                std::string_view topic) {
    if (topic.find_first_of("/\\") != std::string_view::npos || topic.substr(0, 1) == ".") return;
    std::string t = config::lower_case(topic);
    for (char& c : t)
        if (c == ' ') c = '/';
    std::string coll = config::lower_case(collection);
    std::string file = topic_path(n, coll, t);
    std::string menu = topic_path(n, coll, t + "/menu");

    if (exists(menu)) {
        // A sub-collection: browse it with the rest of the arguments.
        std::string args(arguments);
        core::split_line(n, args);
        std::string rest = n.in.rest_of_line;
        std::size_t last = t.find_last_of('/');
        std::string label = last == std::string::npos ? t : t.substr(last + 1);
        browse_topics(n, coll + "/" + t, rest, label);
        return;
    }
    // Only the collection and topic are checked for "..": the system's own directory may have
    // any name.
    if ((coll + "/" + t).find("..") == std::string::npos && exists(file)) {
        show_file(n, file);
        return;
    }
    core::caller_printf(n, "No information on that topic.\n");
}

void browse_topics(context& n, std::string_view collection, std::string_view arguments,
                   std::string_view label) {
    if (!arguments.empty()) {
        std::string args(arguments), topic = n.in.line_words[1];
        show_topic(n, collection, args, topic);
        return;
    }
    std::string coll(collection), tag = config::upper_case(label), topic = "menu";
    for (;;) {
        show_topic(n, coll, "", topic);
        core::send_char(n, '\n');
        core::check_time(n);
        if (!tag.empty())
            core::prompt_and_read(n, "%s Topic? ", tag.c_str());
        else
            core::prompt_and_read(n, "Topic? ");
        const std::string& answer = n.in.line_buffer;
        if (answer.empty() || answer.find_first_of("/\\*") != std::string::npos ||
            answer[0] == ' ' || answer[0] == '.' || config::same_word(answer, "Q"))
            return;
        topic = answer[0] == '?' ? std::string("menu") : answer;
    }
}

}  // namespace kestle::shell
