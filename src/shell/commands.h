// The command table and the dispatcher: every line typed at the main prompt or read from the
// caller's own start-up file comes here.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestle {
struct node;

namespace shell {

using command_handler = void (*)(node&);

struct command_entry {
    std::string_view name;
    command_handler handler;  // null for a command whose part is not built yet
    const char* later;        // for those: what the command will be, told to the caller
};

inline constexpr std::size_t command_count = 73;
const command_entry* command_table();

// How a command word matches the table.
struct command_match {
    enum class kind { row, ambiguous, none } what;
    int row = -1;
};
// Exact name first, else a unique start of a name; disabled rows never match.
command_match match_command(const node& n, std::string_view word);

void dispatch_line(node& n, std::string_view text);
void command_error(node& n, std::string_view tmpl);
// Marks the rows named by the disable list (synonyms are rows of their own and stay).
void disable_commands(node& n);

// Fills the node's hooks with the command shell's parts.
void install(node& n);

}  // namespace shell
}  // namespace kestle
