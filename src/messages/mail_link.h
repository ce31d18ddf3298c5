// What the forums ask of mail: the reader's reply, forward and write-to-file on the article
// shown last, and posting's letter to a moderator. Mail sits above the forums and sets these
// when it is installed; unset, the caller is told that mail is not there.
#pragma once

#include <functional>
#include <string_view>

#include "messages/headers.h"

namespace kestle::messages {

struct context;

struct mail_link {
    // Composes a letter to the destination and sends it; mode as posting's flags (1 a letter of
    // its own, 2 the editor already holds the quotation).
    std::function<void(std::string_view destination, int mode)> send;
    // A reply to the author of the article shown last (its previous-message header values);
    // quoted: the article is quoted into the editor first.
    std::function<void(const text_ref& article, bool quoted)> reply;
    // Forwards the article; an empty destination is asked for.
    std::function<void(std::string_view destination, const text_ref& article)> forward;
    // Writes the article to a file of the caller's; an empty name is "messages".
    std::function<void(std::string_view name, const text_ref& article)> write_to_file;
};

// What a caller is told when mail is not installed (a node without it, in tests).
void mail_missing(context& n);

}  // namespace kestle::messages
