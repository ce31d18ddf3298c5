// The small commands of the shell that need nothing beyond the call core: the caller's terminal
// and pager, the date, the node name, the version, echo, the prompt, the speed text, the logs
// and poof.
#pragma once

namespace kestle {
struct node;

namespace shell {

void term_command(node& n);
void date_command(node& n);
void node_command(node& n);
void version_command(node& n);
void echo_command(node& n);
void prompt_command(node& n);
void baud_command(node& n);
void list_command(node& n);
void events_command(node& n);
void show_command(node& n);
void poof_command(node& n);

}  // namespace shell
}  // namespace kestle
