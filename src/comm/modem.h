// The Hayes modem: answering calls, command strings with their escape characters, reading and
// acting on result lines, and the waiting screen's keys.
#pragma once

#include <string>
#include <string_view>

namespace kestle::comm {

struct context;

// What a modem's result line means: the code of the tables (-1 no line, -2 a fax).
// echo_line is set when the line is the modem echoing a command back (it begins with "AT"
// and matched nothing); barf when it matched nothing else.
struct response_class {
    int code = -1;
    bool echo_line = false;
    bool barf = false;
};
// Classifies one complete result line (at most 64 printable characters): pure.
response_class classify_response(std::string_view line, std::string_view fax_text);

// What a result code does: the console message ("" for none) and the speed of a connection
// (0 when the code is not one).
struct result_action {
    std::string message;
    unsigned speed = 0;
};
result_action action_for_code(int code);

// Returns when a caller is connected (a remote call) or the sysop chose a local login (S).
void await_call(context& n);
int init_modem(context& n);
int modem_command(context& n, std::string_view command);
// One character of a command string: sent, or acted on (^ v ~ ` |).
void modem_char(context& n, char c);
// The code of the modem's next result line; -1 when a console key came first (it stays
// waiting), or the line was longer than 64 characters or stopped coming for ten seconds.
int read_response(context& n);
// Non-zero when the code is a connection and the speed was set.
int handle_result(context& n, int code);

}  // namespace kestle::comm
