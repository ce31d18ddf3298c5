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
    arithmetic,    // "$((...))", "((...))" and "$[...]": read as if double-quoted, so no quoting
                   // of ours holds there
    single,
    quoted,  // "..."
    comment,
};

struct level {
    frame kind;
    int parentheses = 0;    // open "(" inside a substitution or arithmetic ("[" inside "$[")
    bool brackets = false;  // arithmetic of "$[...]", ended by its "]"
};

// Characters after which a "#" begins a comment.
bool ends_word(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
}

// The word at i is that word, ended by a blank or a line end. (Text added after a word that
// ends the command so far never completes it: a blank it begins with comes after quotes.)
bool is_word_at(std::string_view s, std::size_t i, std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    std::size_t after = i + word.size();
    return after < s.size() && (s[after] == ' ' || s[after] == '\t' || s[after] == '\n');
}

bool kept_where_unknown(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(" _.,:@+/=-").find(c) != std::string_view::npos;
}

// Where the text lies as to `...`: inside one, and inside one that lies in "...".
struct backquote_context {
    bool inside = false;
    bool in_quotes = false;
};

backquote_context backquotes_of(const std::vector<level>& stack) {
    backquote_context b;
    bool quoted = false;
    for (const level& l : stack) {
        if (l.kind == frame::quoted || l.kind == frame::brace_quoted) quoted = true;
        if (l.kind == frame::backquote) {
            b.inside = true;
            b.in_quotes = b.in_quotes || quoted;
        }
    }
    return b;
}

}  // namespace

shell_reading read_shell_text(std::string_view s) {
    std::vector<level> stack{{frame::top}};
    bool word_start = true;
    bool dollar_at_end = false;
    shell_reading r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char next = i + 1 < s.size() ? s[i + 1] : '\0';
        // A "$" at the end that has not been escaped.
        if (i + 1 == s.size()) dollar_at_end = c == '$';
        level& l = stack.back();
        // Inside `...` the outer reading takes the backslash away before "`", "$" and "\" (and
        // before '"' when the `...` lies in "..."), and the inner reading of what is left is
        // another than ours: from here on it is not followed.
        if (c == '\\' && l.kind != frame::single && l.kind != frame::comment) {
            backquote_context b = backquotes_of(stack);
            if (b.inside &&
                (next == '`' || next == '$' || next == '\\' || (next == '"' && b.in_quotes))) {
                r.place = shell_place::unknown;
                return r;
            }
        }
        // "$$" is the parameter to some shells, while others begin a "$(", "${" or "$[" (and
        // among words a "$'") at its second "$": from there on the readings part. (A '"' after
        // it begins a double-quoted text in both.)
        if (c == '$' && next == '$' && l.kind != frame::single && l.kind != frame::comment &&
            i + 2 < s.size()) {
            const bool quoted = l.kind == frame::quoted || l.kind == frame::brace_quoted;
            if (std::string_view(quoted ? "({[" : "({['").find(s[i + 2]) !=
                std::string_view::npos) {
                r.place = shell_place::unknown;
                return r;
            }
        }
        switch (l.kind) {
            case frame::single:
                if (backquotes_of(stack).inside) {
                    // The outer reading knows no quotes: a "`" ends the `...` even here, and a
                    // backslash before "`", "$" or "\" is its own.
                    if (c == '`') {
                        r.place = shell_place::unknown;
                        return r;
                    }
                    if (c == '\\' && (next == '`' || next == '$' || next == '\\')) {
                        ++i;
                        continue;
                    }
                    // The outer reading takes the next character with this backslash.
                    if (c == '\\' && i + 1 == s.size()) r.after_backslash = true;
                }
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
                } else if (c == '$' && next == '$') {
                    ++i;  // the parameter "$$": nothing begins at its second "$"
                    dollar_at_end = i + 1 == s.size();
                } else if (c == '$' && next == '(' && i + 2 < s.size() && s[i + 2] == '(') {
                    stack.push_back({frame::arithmetic});
                    i += 2;
                } else if (c == '$' && next == '[') {
                    stack.push_back({frame::arithmetic, 0, true});
                    ++i;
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
            case frame::arithmetic:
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
        // "$'" begins a string with backslash escapes of its own in some shells and a "$" and a
        // plain quote in others: from here on the two readings part.
        if (c == '$' && next == '\'') {
            r.place = shell_place::unknown;
            return r;
        }
        // The patterns of a case inside "$(...)" end in a ")" that does not end the
        // substitution: what follows is not read further.
        if (l.kind == frame::substitution && word_start && is_word_at(s, i, "case")) {
            r.place = shell_place::unknown;
            return r;
        }
        if (c == '#' && word_start) {
            stack.push_back({frame::comment});
            continue;
        }
        if (c == '$' && next == '$') {
            ++i;  // the parameter "$$": nothing begins at its second "$"
            // At the end, what is added must not begin anything at it either.
            dollar_at_end = i + 1 == s.size();
            word_start = false;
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
        } else if ((c == '$' && next == '(' && i + 2 < s.size() && s[i + 2] == '(') ||
                   (c == '(' && next == '(' && word_start)) {
            stack.push_back({frame::arithmetic});
            i += c == '$' ? 2 : 1;
            word_start = false;
            continue;
        } else if (c == '$' && next == '[') {
            stack.push_back({frame::arithmetic, 0, true});
            ++i;
            word_start = false;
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
        } else if (l.kind == frame::arithmetic && c == (l.brackets ? '[' : '(')) {
            ++l.parentheses;
        } else if (l.kind == frame::arithmetic && l.brackets && c == ']') {
            if (l.parentheses-- == 0) stack.pop_back();
        } else if (l.kind == frame::arithmetic && !l.brackets && c == ')') {
            // Only "))" ends it; a ")" of its own there is not taken for the end.
            if (l.parentheses > 0) {
                --l.parentheses;
            } else if (next == ')') {
                stack.pop_back();
                ++i;
            }
        }
        word_start = ends_word(c);
    }
    bool arithmetic = false;
    for (const level& l : stack) {
        if (l.kind == frame::backquote) ++r.backquotes;
        if (l.kind == frame::arithmetic) arithmetic = true;
    }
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
    // Inside arithmetic the shell expands "$(...)" and `...` even between single quotes.
    if (arithmetic) r.place = shell_place::unknown;
    r.after_dollar = !r.after_backslash && dollar_at_end;
    return r;
}

std::string quote_for_shell(std::string_view value, std::string_view before) {
    shell_reading r = read_shell_text(before);
    const bool among_words = r.place == shell_place::word;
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
    // it turns into a plain one (among words) or keeps as it is (inside double quotes, and
    // inside single quotes in `...`, where only the outer reading takes it).
    if (r.after_backslash) out += ' ';
    switch (r.place) {
        case shell_place::word: {
            // "$" and a quote would be a quoting of its own: an empty pair first parts them (a
            // double-quoted one: "$'" is read in two ways).
            if (r.after_dollar) out += "\"\"";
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
        case shell_place::unknown: {
            // Among the words of a command deep in `...` each word of what is kept is still
            // single-quoted (a quote passes every reading of `...` as it is): none of them is
            // a keyword or an assignment.
            if (among_words && r.after_dollar) out += "\"\"";
            bool in_word = false;
            for (char c : value) {
                if (c == '\n' || c == '\r') c = ' ';
                if (!kept_where_unknown(c)) continue;
                const bool blank = c == ' ';
                if (among_words && blank == in_word) out += '\'';
                in_word = !blank;
                out += c;
            }
            if (among_words && in_word) out += '\'';
            break;
        }
    }
    // A value that begins with a blank after a word of the command: an empty pair first, so
    // that the word stays as it was and no value makes a keyword (a "case") of it.
    if (among_words && !before.empty() && !ends_word(before.back()) && !r.after_backslash &&
        !r.after_dollar && !out.empty() && (out[0] == ' ' || out[0] == '\t'))
        out.insert(0, "''");
    return out;
}

}  // namespace kestle::externs
