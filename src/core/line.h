// The caller's line as the call core uses it: the driver table, the carrier watch, the wait for
// the next key with the idle limit, and hanging up.
#pragma once

namespace kestle {
struct node;

namespace core {

void tt_open(node& n);
void tt_reopen(node& n);
void tt_close(node& n);

// The table operations as the rest of the core calls them; put watches the carrier.
void line_put(node& n, unsigned char byte);
bool line_char_ready(node& n);
int line_peek(node& n);
int line_get(node& n);
bool line_carrier(node& n);
int line_set_speed(node& n, unsigned speed);

void confirm_carrier_loss(node& n);
void check_carrier(node& n);
void flush_input(node& n);

// The next key from the caller or the console, with the idle limit and the carrier watch.
int wait_key(node& n);
void hang_up(node& n);

// A sleeping wait in hundredths of a second.
void wait_hundredths(node& n, int hundredths);
void release_time_slice(node& n);
// Everything buffered for the caller and the console goes out now.
void flush_output(node& n);
// Ends the call or the run when a stop signal has arrived.
void check_signals(node& n);

}  // namespace core
}  // namespace kestle
