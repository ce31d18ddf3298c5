// Process signals: hang-up, termination and window changes become flags the call loop reads,
// and the terminals in raw mode are put back at once, even if the program never gets further.
#pragma once

#include <termios.h>

namespace kestle::platform {

// Installs the handlers once: SIGTERM, SIGINT and SIGHUP set flags, SIGWINCH marks a window
// change, SIGPIPE is ignored so that a write to a closed connection reports an error instead of
// killing the run. Every signal that would end the program outright (SIGQUIT, SIGABRT, SIGSEGV,
// SIGBUS, SIGUSR1 and the others) first puts the terminals back and then ends it as it would
// have without the handler.
void install_signal_handlers();

bool termination_requested();  // SIGTERM or SIGINT arrived
// Which of them came last: SIGTERM is another program's request to stop, SIGINT somebody's key.
enum class stop_signal { none, terminate, interrupt };
stop_signal termination_kind();
bool hangup_received();  // SIGHUP arrived
bool window_changed();   // SIGWINCH arrived since the last call (clears the flag)

// For tests and the line layer: forget a hang-up that has been handled.
void clear_signal_flags();

// Terminals to restore from the signal handler itself: the saved mode and the bytes that undo
// scroll regions and colours. Slots are few and fixed, as a signal handler may not allocate.
inline constexpr int terminal_reset_limit = 63;  // bytes of reset_bytes kept
int register_terminal_restore(int fd, const termios& saved, const char* reset_bytes);
void unregister_terminal_restore(int slot);

}  // namespace kestle::platform
