// The command dispatcher: every line typed at the main prompt or read from the caller's own
// start-up file comes here.
#pragma once

#include <string_view>

namespace kestle {
struct node;

namespace shell {

void dispatch_line(node& n, std::string_view text);
void command_error(node& n, std::string_view tmpl);
// Fills the node's hooks with the command shell's parts.
void install(node& n);

}  // namespace shell
}  // namespace kestle
