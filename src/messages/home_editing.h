// The commands that put a file through the editor: the journal everyone shares, the caller's
// plan, and edit of any of his files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestle::messages {

struct context;

void journal_command(context& n);
void plan_command(context& n);
void edit_command(context& n);

// How a journal edited from a copy is saved when another node may have saved it meanwhile:
// the caller's text when the journal is still as he found it; the journal as it is now with
// what he added at the end when he only added; none (a clash) otherwise.
std::optional<std::string> merge_journal(std::string_view found, std::string_view now,
                                         std::string_view edited);

}  // namespace kestle::messages
