// Fuzzes the extern file reader and the quoting of values for the system's shell: the input as
// a whole extern file, and split at its first NUL into a command so far and a value to add.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extern/extern_file.h"
#include "extern/shell_quoting.h"

using namespace kestle::externs;

namespace {

bool has_line_end(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<extern_entry> entries = parse_extern_file(text);
    for (const extern_entry& e : entries) {
        // A name is one word; no value keeps a line end.
        if (e.name.find_first_of(" \t") != std::string::npos || has_line_end(e.name))
            __builtin_trap();
        if (!e.name.empty() && e.name[0] == '/') __builtin_trap();
        for (const std::string* v : {&e.command, &e.dir, &e.group, &e.logout, &e.pass, &e.then})
            if (has_line_end(*v) || v->size() > 511) __builtin_trap();
        if (!e.has_logout && !e.logout.empty()) __builtin_trap();
    }

    // A quoted value leaves the shell's reading of the command where it was, and never ends a
    // line of the command.
    std::size_t nul = text.find('\0');
    std::string_view before = text.substr(0, nul == std::string_view::npos ? 0 : nul);
    std::string_view value = nul == std::string_view::npos ? text : text.substr(nul + 1);
    std::string quoted = quote_for_shell(value, before);
    if (has_line_end(quoted)) __builtin_trap();
    shell_reading was = read_shell_text(before);
    shell_reading now = read_shell_text(std::string(before) + quoted);
    if (now.place != was.place) __builtin_trap();
    if (was.place != shell_place::unknown && now.backquotes != was.backquotes) __builtin_trap();
    if (now.after_backslash) __builtin_trap();
    return 0;
}
