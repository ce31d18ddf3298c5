// The option scanner the configuration lines share.
#include "config/line_options.h"

namespace kestle::config {
namespace {

// Scans the text once from left to right and hands each option to the callback as soon as it is
// cut, with name and value as views into the text, so a callback copies what must outlive it.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void for_each_option(std::string_view text, const std::function<void(const line_option&)>& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/') {
            ++i;
            continue;
        }
        std::size_t name_start = ++i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '=')
            ++i;
        line_option o;
        o.name = text.substr(name_start, i - name_start);
        if (i < text.size() && text[i] == '=') {
            ++i;
            o.has_value = true;
            if (i < text.size() && text[i] == '"') {
                std::size_t start = ++i;
                std::size_t close = text.find('"', start);
                // A missing closing quote lets the value run to the end of the text, and the scan
                // ends there.
                if (close == std::string_view::npos) close = text.size();
                o.value = text.substr(start, close - start);
                i = close == text.size() ? close : close + 1;
                while (i < text.size() && !is_blank(text[i]))
                    ++i;
            } else {
                // Slashes belong to an unquoted value, so /dir=/a/b is one option with the value
                // /a/b.
                std::size_t start = i;
                while (i < text.size() && !is_blank(text[i]))
                    ++i;
                o.value = text.substr(start, i - start);
            }
        }
        f(o);
    }
}

}  // namespace kestle::config
