// Values put into a command for the system's shell (/bin/sh -c) so that the shell reads them as
// the data they are: no blank, quote, semicolon, pipe, "$(", backquote, redirection or line end
// in a caller's text can change what runs. Pure: text in, text out.
#pragma once

#include <string>
#include <string_view>

namespace kestle::externs {

// Where text added to a command lands, as the shell reads the command so far.
enum class shell_place {
    word,           // among the words of a command (also inside "$(...)", backquotes, "${...}")
    single_quoted,  // inside '...'
    double_quoted,  // inside "..."
    unknown,        // a comment, a here-document, arithmetic, or something the reading does not
                    // follow
};

struct shell_reading {
    shell_place place = shell_place::word;
    bool after_backslash = false;  // the next character is escaped by a backslash
    bool after_dollar = false;     // the command so far ends in a "$"
    int backquotes = 0;            // `...` the place lies in, one inside the other
};

// How the shell reads the end of a command.
shell_reading read_shell_text(std::string_view command);

// The value as the text to add after `before` in a command: among words, each of its words
// (split at blanks and tabs, as a program run directly would get them) single-quoted, with "'"
// written as '\''; inside quotes, escaped as those quotes need; inside `...` also "`" and "\"
// escaped for the outer reading; where the reading is unknown (or is inside double quotes
// inside `...`, or two `...` deep), only letters, digits, blanks and "_.,:@+/=-" are kept
// (two `...` deep among words, each word of them single-quoted). A value that begins with a
// blank right after a word of the command gets an empty '' first, so that no value turns the
// command's word into a keyword. Line ends become blanks everywhere.
std::string quote_for_shell(std::string_view value, std::string_view before);

}  // namespace kestle::externs
