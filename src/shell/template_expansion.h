// The template language as a pure step: a template and the values of its escapes in, the pieces
// to send or keep out. "^" switches highlighting, "%" and a letter is an escape, "%%", "%|" and
// "%^" stand for themselves, "%j" ends the template, a lone "%" at the end stops it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/escapes.h"

namespace kestle::shell {

inline constexpr std::size_t escape_value_limit = 85;  // one value: at most 85 characters

struct template_piece {
    enum class kind { text, secret, to_caller, highlight } what;
    std::string text;
    bool operator==(const template_piece&) const = default;
};

using escape_lookup = std::function<std::optional<escape_value>(char letter)>;
// What an escape's value becomes in the text made (a command for the system's shell has every
// value quoted): the letter, the value (already cut to its length) and the text made before it.
using escape_filter =
    std::function<std::string(char letter, std::string_view value, std::string_view before)>;

// With a filter, the values that go into the text (not those sent to the caller at once) pass
// through it.
std::vector<template_piece> expand_pieces(std::string_view tmpl, const escape_lookup& value,
                                          const escape_filter& filter = {});

}  // namespace kestle::shell
