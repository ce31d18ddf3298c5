// Reading stored message text in pieces.
#include "messages/stored_lines.h"

#include <string_view>

#include "messages/headers.h"

namespace kestle::messages {

bool stored_lines::next(std::string& piece) {
    began_ = ended_;
    piece_start_ = reader_.position();
    if (!reader_.next_piece(piece, stored_line_limit)) return false;
    ended_ = !piece.empty() && piece.back() == '\n';
    if (!ended_) {
        // The line end may follow right after a full piece (or after a CR that filled it): it
        // belongs to this piece, not to an empty line of its own.
        std::int64_t at = reader_.position();
        std::string rest;
        if (!reader_.next_piece(rest, 2))
            ended_ = true;  // the end of the file
        else if (rest == "\n" || rest == "\r\n")
            ended_ = true;
        else
            reader_.seek(at);
    }
    if (auto cut = piece.find_first_of("\r\n"); cut != std::string::npos) piece.resize(cut);
    if (unstuff_ && began_ && !piece.empty() && piece[0] == '.') {
        if (piece.size() == 1 && ended_) return false;  // the line of one dot: the end
        piece.erase(0, 1);
    }
    return true;
}

bool in_wire_format(const platform::file& f) {
    platform::result<std::int64_t> size = f.size();
    if (!size || *size < 5) return false;
    char tail[5];
    if (!f.read_exact_at(*size - 5, tail, sizeof tail)) return false;
    return std::string_view(tail, sizeof tail) == "\r\n.\r\n";
}

}  // namespace kestle::messages
