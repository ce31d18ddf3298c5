// The options of forum, dirs and extern lines: a slash and a name, alone or with "=" and a
// value, which may be double-quoted to hold blanks. Pure: text in, options out.
#pragma once

#include <functional>
#include <string_view>

namespace kestle::config {

struct line_option {
    std::string_view name;
    std::string_view value;  // without its quotes; empty when the option has none
    bool has_value = false;  // written with "="
};

// Every option of the text in order. Any "/" outside a value begins one: its name runs to the
// next blank, tab or "="; a value runs to the next blank or tab, or is double-quoted (what
// sticks to the closing quote is passed over up to the next blank or tab). Other text is
// passed over.
void for_each_option(std::string_view text, const std::function<void(const line_option&)>& f);

}  // namespace kestle::config
