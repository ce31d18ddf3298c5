// The small commands of the shell that set the caller's own terminal and pager.
#pragma once

namespace kestle {
struct node;

namespace shell {

// term [normal|lower|wolverine|slow|fast|<terminal type>]
void term_command(node& n);

}  // namespace shell
}  // namespace kestle
