// The small commands of the shell that need nothing beyond the call core: the caller's terminal
// and pager, the date, the node name, the version, the memory report, paging the sysop, echo,
// the prompt, the speed text, the logs and poof.
#pragma once

namespace kestle::shell {

struct context;

void term_command(context& n);
void date_command(context& n);
void node_command(context& n);
void version_command(context& n);
void memory_command(context& n);
// Pages the sysop: the request is recorded, and he is beeped when he is there to hear it.
void chat_command(context& n);
// The sysop can answer a page: somebody sits at the node's console keyboard, or watches the
// node through the console attach tool.
bool sysop_at_console(const context& n);
void echo_command(context& n);
void prompt_command(context& n);
void baud_command(context& n);
void list_command(context& n);
void events_command(context& n);
void show_command(context& n);
void poof_command(context& n);

}  // namespace kestle::shell
