// Sending or keeping the pieces of an expanded template.
#include "shell/templates.h"

#include <cstdarg>

#include "core/format.h"
#include "core/output.h"
#include "shell/context.h"
#include "shell/template_expansion.h"

namespace kestle::shell {
namespace {

// Carries an expanded template either into a caller's string or character by character to the
// screen. The whole template is expanded before the first piece goes out, so sending cannot change
// a value already looked up. A kept text is cut at its limit without an error, while the key that
// comes back belongs to the last character sent.
void keep(std::string& out, std::size_t limit, std::string_view text) {
    // The size already in out counts, so one limit holds over several calls: 86 stops at 85
    // characters, and 1 keeps nothing.
    for (char c : text)
        if (limit == 0 || out.size() + 1 < limit) out.push_back(c);
}

int send(context& n, std::string_view text) {
    int key = 0;
    for (char c : text)
        key = core::send_char(n, static_cast<unsigned char>(c));
    return key;
}

}  // namespace

int emit(context& n, std::string* out, std::size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string value = core::vformat_text(emit_limit, format, args);
    va_end(args);
    if (out) {
        keep(*out, limit, value);
        return 0;
    }
    return send(n, value);
}

int expand_template(context& n, std::string_view tmpl, std::string* out, std::size_t limit) {
    return expand_template(n, tmpl, out, limit, {});
}

int expand_template(context& n, std::string_view tmpl, std::string* out, std::size_t limit,
                    const escape_filter& filter) {
    // tmpl must not be a view of *out, which is emptied before the template is read.
    if (out) out->clear();
    std::vector<template_piece> pieces = expand_pieces(
        tmpl, [&n](char letter) { return n.shell.escapes.value(letter); }, filter);
    int key = 0;
    for (const template_piece& p : pieces) {
        switch (p.what) {
            case template_piece::kind::highlight:
                // The direction is chosen from the depth at this moment, so a highlight left on
                // earlier is switched off by the first "^".
                n.out.highlight_depth ? core::highlight_off(n) : core::highlight_on(n);
                break;
            case template_piece::kind::to_caller:
                key = send(n, p.text);
                break;
            case template_piece::kind::secret:
                if (out) {
                    keep(*out, limit, p.text);
                } else {
                    // The destructor ends the masking however the block is left, by an exception
                    // too; it sets 0 and does not restore an earlier value.
                    struct masked {
                        int& flag;
                        ~masked() { flag = 0; }
                    } shown{n.out.secret_output = 1};
                    key = send(n, p.text);
                }
                break;
            case template_piece::kind::text:
                if (out)
                    keep(*out, limit, p.text);
                else
                    key = send(n, p.text);
                break;
        }
    }
    return key;
}

}  // namespace kestle::shell
