// Reading a shell command far enough to know where the next text lands, and quoting for there.
#include "extern/shell_quoting.h"

#include <vector>

namespace kestle::externs {
namespace {

enum class frame {
    top,           // the command itself
    substitution,  // "$(...)": a command of its own, ended by its ")"
    backquote,     // `...`
    brace_word,    // "${...}" among words
    brace_quoted,  // "${...}" inside double quotes
    single,
    quoted,  // "..."
    comment,
};

struct level {
    frame kind;
    int parentheses = 0;  // open "(" inside a substitution
};

// Characters after which a "#" begins a comment.
bool ends_word(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
}

bool kept_where_unknown(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" _.,:@+/=-").find(c) != std::string_view::npos;
}

}  // namespace

shell_reading read_shell_text(std::string_view s) {
    std::vector<level> stack{{frame::top}};
    bool word_start = true;
    shell_reading r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char next = i + 1 < s.size() ? s[i + 1] : '\0';
        level& l = stack.back();
        switch (l.kind) {
            case frame::single:
                if (c == '\'') stack.pop_back();
                continue;
            case frame::comment:
                if (c == '\n') {
                    stack.pop_back();
                    word_start = true;
                }
                continue;
            case frame::quoted:
            case frame::brace_quoted:
                if (c == '\\') {
                    if (++i >= s.size()) r.after_backslash = true;
                } else if (c == '"' && l.kind == frame::quoted) {
                    stack.pop_back();
                    word_start = false;
                } else if (c == '}' && l.kind == frame::brace_quoted) {
                    stack.pop_back();
                } else if (c == '`') {
                    stack.push_back({frame::backquote});
                    word_start = true;
                } else if (c == '$' && next == '(') {
                    stack.push_back({frame::substitution});
                    ++i;
                    word_start = true;
                } else if (c == '$' && next == '{') {
                    stack.push_back({frame::brace_quoted});
                    ++i;
                }
                continue;
            case frame::top:
            case frame::substitution:
            case frame::backquote:
            case frame::brace_word:
                break;
        }
        // Among words.
        if (c == '\\') {
            if (++i >= s.size()) r.after_backslash = true;
            word_start = false;
            continue;
        }
        if (c == '<' && next == '<') {
            r.place = shell_place::unknown;  // a here-document: its body is not read here
            return r;
        }
        if (c == '#' && word_start) {
            stack.push_back({frame::comment});
            continue;
        }
        if (c == '\'') {
            stack.push_back({frame::single});
        } else if (c == '"') {
            stack.push_back({frame::quoted});
        } else if (c == '`') {
            bool opens = l.kind != frame::backquote;
            if (opens)
                stack.push_back({frame::backquote});
            else
                stack.pop_back();
            word_start = opens;  // a command begins inside
            continue;
        } else if (c == '$' && next == '(') {
            stack.push_back({frame::substitution});
            ++i;
            word_start = true;
            continue;
        } else if (c == '$' && next == '{') {
            stack.push_back({frame::brace_word});
            ++i;
            word_start = false;
            continue;
        } else if (l.kind == frame::substitution && c == '(') {
            ++l.parentheses;
        } else if (l.kind == frame::substitution && c == ')') {
            if (l.parentheses-- == 0) stack.pop_back();
        } else if (l.kind == frame::brace_word && c == '}') {
            stack.pop_back();
        }
        word_start = ends_word(c);
    }
    for (const level& l : stack)
        if (l.kind == frame::backquote) ++r.backquotes;
    switch (stack.back().kind) {
        case frame::single:
            r.place = shell_place::single_quoted;
            break;
        case frame::quoted:
        case frame::brace_quoted:
            r.place = shell_place::double_quoted;
            break;
        case frame::comment:
            r.place = shell_place::unknown;
            break;
        default:
            r.place = shell_place::word;
            break;
    }
    r.after_dollar = !r.after_backslash && !s.empty() && s.back() == '$';
    return r;
}

std::string quote_for_shell(std::string_view value, std::string_view before) {
    shell_reading r = read_shell_text(before);
    // Inside `...` the outer reading takes a backslash away before "`" and "\" (and "$"), so
    // what is meant for the inner one needs its own; the escapes of double quotes there, and
    // anything deeper, are left to the safe characters alone.
    if (r.backquotes > 1 || (r.backquotes == 1 && r.place == shell_place::double_quoted))
        r.place = shell_place::unknown;
    const bool outer = r.backquotes == 1;
    auto put = [&](std::string& to, char c) {
        if (outer && (c == '`' || c == '\\')) to += '\\';
        to += c;
    };
    std::string out;
    // A backslash the command ends with takes the first character that follows: a blank, which
    // it turns into a plain one (among words) or keeps as it is (inside double quotes).
    if (r.after_backslash && r.place != shell_place::single_quoted) out += ' ';
    switch (r.place) {
        case shell_place::word: {
            // "$" and a quote would be a quoting of its own: an empty pair first parts them.
            if (r.after_dollar) out += "''";
            bool in_word = false;
            for (char c : value) {
                if (c == '\n' || c == '\r') c = ' ';
                if (c == ' ' || c == '\t') {
                    if (in_word) out += '\'';
                    in_word = false;
                    out += c;
                    continue;
                }
                if (!in_word) out += '\'';
                in_word = true;
                if (c == '\'')
                    out += "'\\''";  // "\'" is left alone by the reading of `...`, too
                else
                    put(out, c);
            }
            if (in_word) out += '\'';
            break;
        }
        case shell_place::single_quoted:
            for (char c : value) {
                if (c == '\n' || c == '\r') c = ' ';
                if (c == '\'')
                    out += "'\\''";
                else
                    put(out, c);
            }
            break;
        case shell_place::double_quoted:
            // "$" and what follows would be an expansion: the quotes close and open between.
            if (r.after_dollar) out += "\"\"";
            for (char c : value) {
                if (c == '\n' || c == '\r') c = ' ';
                if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
                out += c;
            }
            break;
        case shell_place::unknown:
            for (char c : value) {
                if (c == '\n' || c == '\r') c = ' ';
                if (kept_where_unknown(c)) out += c;
            }
            break;
    }
    return out;
}

}  // namespace kestle::externs
