// Reading extern lines and files: each line one entry, every option from its default.
#include "extern/extern_file.h"

#include "config/line_options.h"
#include "config/line_split.h"
#include "config/text.h"

namespace kestle::externs {
namespace {

constexpr std::size_t line_limit = 511;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A flag is on when written alone or with any value but "*".
bool flag_value(const config::line_option& o) {
    return !o.has_value || o.value != "*";
}

int number_value(const config::line_option& o) {
    return static_cast<int>(config::leading_number(o.value));
}

void apply(extern_entry& e, const config::line_option& o) {
    struct flag_option {
        std::string_view name;
        bool extern_entry::*field;
    };
    static constexpr flag_option flags[] = {
        {"drop", &extern_entry::drop},     {"event", &extern_entry::event},
        {"log", &extern_entry::log},       {"reload", &extern_entry::reload},
        {"reset", &extern_entry::reset},   {"result", &extern_entry::result},
        {"screen", &extern_entry::screen}, {"shell", &extern_entry::shell},
        {"slash", &extern_entry::slash},   {"slip", &extern_entry::slip},
        {"kestle", &extern_entry::kestle},
    };
    struct number_option {
        std::string_view name;
        int extern_entry::*field;
    };
    static constexpr number_option numbers[] = {
        {"access", &extern_entry::access}, {"age", &extern_entry::age},
        {"exit", &extern_entry::exit},     {"local", &extern_entry::local},
        {"priv", &extern_entry::priv},
    };
    struct text_option {
        std::string_view name;
        std::string extern_entry::*field;
    };
    static constexpr text_option texts[] = {
        {"command", &extern_entry::command}, {"dir", &extern_entry::dir},
        {"group", &extern_entry::group},     {"pass", &extern_entry::pass},
        {"then", &extern_entry::then},
    };
    for (const auto& f : flags)
        if (config::same_word(o.name, f.name)) return void(e.*f.field = flag_value(o));
    for (const auto& f : numbers)
        if (config::same_word(o.name, f.name)) return void(e.*f.field = number_value(o));
    for (const auto& f : texts)
        if (config::same_word(o.name, f.name)) return void(e.*f.field = std::string(o.value));
    if (config::same_word(o.name, "logout")) {
        e.logout = std::string(o.value);
        e.has_logout = true;
    }
    // Any other option is not ours: passed over without a word.
}

// A line that holds nothing but blanks names no entry, as an empty one does not.
bool is_empty(std::string_view line) {
    for (char c : line)
        if (!is_blank(c)) return false;
    return true;
}

}  // namespace

extern_entry parse_extern_line(std::string_view line) {
    extern_entry e;
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    if (i < line.size() && line[i] != '/') {
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        e.name = std::string(line.substr(start, i - start));
    }
    config::for_each_option(line.substr(i), [&e](const config::line_option& o) { apply(e, o); });
    return e;
}

std::vector<extern_entry> parse_extern_file(std::string_view text) {
    std::vector<extern_entry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A piece as a line reader of 511 characters gives it: up to the line feed, or 511
        // characters, whichever comes first; the rest of a longer line is the next piece.
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (end - pos > line_limit) end = pos + line_limit;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        line = line.substr(0, line.find_first_of("\r\n"));
        if (is_empty(line) || line[0] == ';' || line[0] == '#') continue;
        entries.push_back(parse_extern_line(line));
    }
    return entries;
}

}  // namespace kestle::externs
