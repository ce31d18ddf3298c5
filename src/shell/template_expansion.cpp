// The pure expansion of templates.
#include "shell/template_expansion.h"

namespace kestle::shell {
namespace {

// Turns a template into an ordered list of pieces in one pass from left to right, and sends
// nothing itself. Plain characters and looked-up values go into one collector, which joins
// neighbours of the same kind, so "a%%b" ends as the single text piece "a%b". The collector also
// tells a filter what text stands before the value it is given. Values are looked up in template
// order, and none after the template has ended.
class pieces {
  public:
    void add(template_piece::kind k, std::string_view text) {
        if (text.empty() && k != template_piece::kind::highlight) return;
        // Highlight marks are not joined, since each one is a switch: "^^" must stay two pieces.
        if (!out_.empty() && out_.back().what == k && k != template_piece::kind::highlight) {
            out_.back().text += text;
            return;
        }
        out_.push_back({k, std::string(text)});
    }
    std::vector<template_piece> take() { return std::move(out_); }
    // The text made so far: what the pieces that are not sent at once hold.
    std::string text() const {
        // Secrets count as well, because they go into the same text; a filter that follows quotes
        // would lose its place without them.
        std::string t;
        for (const auto& p : out_)
            if (p.what == template_piece::kind::text || p.what == template_piece::kind::secret)
                t += p.text;
        return t;
    }

  private:
    std::vector<template_piece> out_;
};

template_piece::kind kind_of(escape_value::shown how) {
    switch (how) {
        case escape_value::shown::secret:
            return template_piece::kind::secret;
        case escape_value::shown::to_caller:
            return template_piece::kind::to_caller;
        case escape_value::shown::plain:
            break;
    }
    return template_piece::kind::text;
}

}  // namespace

std::vector<template_piece> expand_pieces(std::string_view tmpl, const escape_lookup& value,
                                          const escape_filter& filter) {
    pieces out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        char c = tmpl[i];
        if (c == '^') {
            out.add(template_piece::kind::highlight, "");
            continue;
        }
        if (c != '%') {
            out.add(template_piece::kind::text, std::string_view(&tmpl[i], 1));
            continue;
        }
        if (++i >= tmpl.size()) break;  // a lone "%" at the end stops the expansion
        char letter = tmpl[i];
        switch (letter) {
            case '%':
                out.add(template_piece::kind::text, "%");
                continue;
            case '|':
                out.add(template_piece::kind::text, "\n");
                continue;
            case '^':
                out.add(template_piece::kind::text, "^");
                continue;
            default:
                break;
        }
        if (!is_escape_letter(letter)) continue;  // not an escape: both characters go
        if (std::optional<escape_value> v = value(letter)) {
            std::string_view text = v->text;
            // The cut comes before the filter, so characters the filter adds are not counted: a
            // value of 100 keeps its first 85, then may grow.
            if (text.size() > escape_value_limit && !v->whole)
                text = text.substr(0, escape_value_limit);
            template_piece::kind k = kind_of(v->how);
            if (filter && k != template_piece::kind::to_caller)
                out.add(k, filter(letter, text, out.text()));
            else
                out.add(k, text);
        }
        // Tested outside the lookup, so the template ends here even when nobody provides the
        // value.
        if (letter == 'j') break;  // in every case the template ends at the voting notice
    }
    return out.take();
}

}  // namespace kestle::shell
