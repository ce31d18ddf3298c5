// Fuzzes the forum configuration reader: the input as the lines of one file, read the way the
// start-up reads them, and the options of each line on their own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/forum_file.h"

using namespace kestle::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        line = line.substr(0, line.find_first_of("\r\n"));
        lines.emplace_back(line.substr(0, 511));
    }

    forum_file_result r = parse_forum_file("forums", lines);
    // Either a set or the console line that stops the start-up, never both or neither.
    if (r.set.has_value() == !r.fatal.empty()) __builtin_trap();
    if (!r.set) {
        if (r.fatal.rfind("kestle -- ", 0) != 0 || r.fatal.back() != '\n') __builtin_trap();
        return 0;
    }
    if (r.set->defaults.name != "forums" || r.set->defaults.dir) __builtin_trap();
    for (const forum_entry& f : r.set->forums) {
        // Every forum has a name that can be looked up and a place for its articles.
        if (f.name.empty() || f.name.find_first_of(" \t!@|*?<>&") != std::string::npos)
            __builtin_trap();
        if (f.name[0] == '#' || f.name[0] == ';') __builtin_trap();
        if (!f.dir && !f.base_dir && f.type != forum_nntp) __builtin_trap();
        if (f.type < forum_unrecognised || f.type > forum_nntp) __builtin_trap();
        if (f.low != 0 || f.high != 0 || f.last_read != 0) __builtin_trap();
        if (f.ask) {
            if (f.ask->empty()) __builtin_trap();
            for (const auto& w : *f.ask)
                if (w.empty() || w.find_first_of(" \t,") != std::string::npos) __builtin_trap();
        }
    }

    // The options of each line on their own, into a fresh entry: the switches never set a bit
    // that is not one of theirs.
    for (const auto& line : lines) {
        forum_entry e;
        e.flags = 0;
        parse_forum_options(line, e);
        constexpr std::uint16_t all =
            forum_fast | forum_hush | forum_new | forum_solo | forum_expire;
        if (e.flags & ~all) __builtin_trap();
    }
    return 0;
}
