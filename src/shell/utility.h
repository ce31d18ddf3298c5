// The small commands of the shell that need nothing beyond the call core: the caller's terminal
// and pager, the date, the node name, the version, echo, the prompt, the speed text, the logs
// and poof.
#pragma once

namespace kestle::shell {

struct context;

void term_command(context& n);
void date_command(context& n);
void node_command(context& n);
void version_command(context& n);
void echo_command(context& n);
void prompt_command(context& n);
void baud_command(context& n);
void list_command(context& n);
void events_command(context& n);
void show_command(context& n);
void poof_command(context& n);

}  // namespace kestle::shell
