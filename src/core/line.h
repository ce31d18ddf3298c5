// The caller's line as the call core uses it: the driver table, the carrier watch, the wait for
// the next key with the idle limit, and hanging up.
#pragma once

namespace kestle::core {

struct context;

void tt_open(context& n);
void tt_close(context& n);
// The line opened again at the speed of the call, as after a program that may have set it up
// in its own way.
void tt_reopen(context& n);

// The table operations as the rest of the core calls them; put watches the carrier.
void line_put(context& n, unsigned char byte);
// Ends the call as an idle one, once, when the caller has stopped taking output.
void check_line_output(context& n);
bool line_char_ready(context& n);
// The line's device went away: waiting on it would be waiting for ever.
bool line_gone(context& n);
int line_peek(context& n);
int line_get(context& n);
bool line_carrier(context& n);
int line_set_speed(context& n, unsigned speed);
// DTR up and down: the modem's reset and hang-up signal.
void line_dtr_on(context& n);
void line_dtr_off(context& n);

void confirm_carrier_loss(context& n);
void flush_input(context& n);

// The next key from the caller or the console, with the idle limit and the carrier watch.
int wait_key(context& n);
void hang_up(context& n);

// A sleeping wait in hundredths of a second.
void wait_hundredths(context& n, int hundredths);
// Everything buffered for the caller and the console goes out now.
void flush_output(context& n);
// Ends the call or the run when a stop signal has arrived.
void check_signals(context& n);

}  // namespace kestle::core
