// The sysop's function and Alt keys at the console, chat with the caller, terminal mode.
#pragma once

namespace kestle::comm {

struct context;

// A key as the console gives it (a character, or a scan code times 256): 0 when it is not the
// sysop's (a character, or the handler is busy), else the scan code: the key is used up.
int console_keys(context& n, int key);
// Talks to the modem from the console; left only through a function key.
[[noreturn]] void terminal_mode(context& n);
void chat_mode(context& n);
// The console's text window below the status line, in the normal colour.
void reset_console_window(context& n);

}  // namespace kestle::comm
