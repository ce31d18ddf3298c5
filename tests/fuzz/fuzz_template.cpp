// Fuzzes the template expansion: any template, every escape given a value of its own, and the
// pieces checked against the template language.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/template_expansion.h"

using namespace kestle::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view tmpl(reinterpret_cast<const char*>(data), size);
    int asked = 0;
    auto lookup = [&](char letter) -> std::optional<escape_value> {
        ++asked;
        if (!is_escape_letter(letter)) __builtin_trap();  // only escapes are looked up
        // Some values are longer than one value may be, some are secret, some go straight out.
        escape_value v;
        v.text = std::string(static_cast<std::size_t>(letter) % 97, letter);
        v.how = static_cast<escape_value::shown>(static_cast<unsigned char>(letter) % 3);
        if (letter == 'Z') return std::nullopt;
        return v;
    };
    std::vector<template_piece> pieces = expand_pieces(tmpl, lookup);
    std::size_t text = 0;
    for (const template_piece& p : pieces) {
        if (p.what == template_piece::kind::highlight) {
            if (!p.text.empty()) __builtin_trap();
            continue;
        }
        if (p.text.empty()) __builtin_trap();
        text += p.text.size();
    }
    // Each "%" and letter stands for at most 85 characters, every other character for itself.
    if (text > size * escape_value_limit) __builtin_trap();
    if (asked > static_cast<int>(size / 2) + 1) __builtin_trap();
    // Without "%" the text is the template less its "^" marks.
    if (tmpl.find('%') == std::string_view::npos) {
        std::string plain;
        for (char c : tmpl)
            if (c != '^') plain.push_back(c);
        std::string joined;
        for (const template_piece& p : pieces)
            joined += p.text;
        if (joined != plain) __builtin_trap();
    }
    return 0;
}
