// Prompt templates: "%" escapes for live values and "^" marks for highlighting, expanded to the
// caller or into a text.
#pragma once

#include <string>
#include <string_view>

#include "shell/template_expansion.h"

namespace kestle::shell {

struct context;

inline constexpr std::size_t emit_limit = 86;  // one value: at most 85 characters

// Expands into out (emptied first; at most limit - 1 characters, 0 for no limit), or to the
// caller when out is null. "^" acts on the caller's screen in both cases. Returns the break key
// of the last character sent.
int expand_template(context& n, std::string_view tmpl, std::string* out, std::size_t limit);
// The same, the values that go into out passed through the filter first.
int expand_template(context& n, std::string_view tmpl, std::string* out, std::size_t limit,
                    const escape_filter& filter);

// Formats one value (at most 85 characters) and appends it to out (bounded by limit as above),
// or sends it to the caller when out is null. Returns the break key of the last character sent.
int emit(context& n, std::string* out, std::size_t limit, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace kestle::shell
