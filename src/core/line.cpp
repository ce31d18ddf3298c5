// The driver table, the carrier watch, the key wait with the idle limit, and hanging up.
#include "core/line.h"

#include <cctype>
#include <string>

#include "config/text.h"
#include "core/context.h"
#include "core/ending.h"
#include "core/output.h"
#include "system/platform/signals.h"

namespace kestle::core {
namespace {

void trace(context& n, const char* text) {
    if (n.cfg.modem_trace) console_print(n, text);
}

// Output waits for the caller to take it as long as a key is waited for: the idle limit.
int stall_limit_ms(const context& n) {
    return (n.cfg.timeout > 0 ? n.cfg.timeout : 1) * 1000;
}

// How long the rest of an escape sequence may take to come down the line: the time of three
// characters at the line's speed, and never less than the console waits for its own keys.
int escape_wait_ms(const context& n) {
    unsigned speed = n.call.connect_speed ? n.call.connect_speed : 9600;
    return 30 + static_cast<int>(30'000 / speed);
}

// The caller's next key from the line, -1 when none has come. Cursor and function keys come as
// escape sequences; each is taken whole and dropped, as a caller's line has no use for them. An
// escape with nothing after it is a key of its own once the rest has had its time to come: that
// short wait is the only one, and only for an escape.
int line_key(context& n) {
    auto& keys = n.line.keys;
    for (;;) {
        if (keys.has_key()) {
            int key = keys.pop_key();
            if (key < 0x100) return key;
            continue;
        }
        if (line_char_ready(n)) {
            keys.feed(static_cast<unsigned char>(line_get(n)));
            n.line.last_byte_ms = n.clock->monotonic_ms();
            continue;
        }
        if (!keys.pending()) return -1;
        std::int64_t left = n.line.last_byte_ms + escape_wait_ms(n) - n.clock->monotonic_ms();
        if (left <= 0) {
            keys.timeout();
            continue;
        }
        flush_output(n);
        int fd = n.line.port ? n.line.port->input_fd() : -1;
        n.clock->wait_readable(std::span<const int>(&fd, 1), static_cast<int>(left));
    }
}

// A change of the window's size: the console follows it, and so does the pager.
void follow_window(context& n) {
    n.console->refresh_size();
    n.out.screen_columns = n.console->columns();
    n.out.screen_rows = n.console->rows();
    set_page_length(n);
}

// What the caller's client tells during the call (a telnet client): a new window size makes a
// new page length, unless the caller's record sets one; the terminal it names goes into the
// console's record of the call, and changes nothing else.
void follow_client(context& n) {
    if (!n.line.port) return;
    platform::line_port::client_news news = n.line.port->take_client_news();
    if (news.window) set_page_length(n);
    if (news.terminal) {
        std::string name = n.line.port->terminal_type();
        if (!name.empty()) console_printf(n, "\n[terminal %s]\n", name.c_str());
    }
}

}  // namespace

void tt_open(context& n) {
    auto& l = n.line;
    if (l.open) return;
    if (!l.port && n.up.open_line) {
        // The communications part picks the driver (and sets its kind), or ends the run.
        l.port = n.up.open_line();
    } else if (!l.port) {
        // Without it (a node put together for a test), the call on standard input and output.
        l.port = platform::make_stdio_line(0, 1);
        l.kind = 2;
    } else if (l.kind == 0) {
        l.kind = 2;  // a line given to the node ready-made (tests) speaks like a FOSSIL line
    }
    l.port->open();
    l.port->set_stall_limit(stall_limit_ms(n));
    l.open = true;
    l.stall_reported = false;
}

void tt_close(context& n) {
    auto& l = n.line;
    if (!l.open) return;
    trace(n, "*MODEM: tt_close 1\n");
    l.port->close();
    trace(n, "*MODEM: tt_close 2\n");
    l.open = false;
}

void tt_reopen(context& n) {
    if (!n.line.port) return;
    tt_close(n);
    tt_open(n);
    if (n.call.connect_speed) line_set_speed(n, n.call.connect_speed);
}

bool line_carrier(context& n) {
    return n.line.port && n.line.port->carrier();
}

void line_put(context& n, unsigned char byte) {
    if (!n.line.port) return;
    if (!n.call.port_idle && !n.line.port->carrier()) confirm_carrier_loss(n);
    n.line.port->put_char(byte);
    check_line_output(n);
}

void check_line_output(context& n) {
    if (!n.line.port || n.line.stall_reported || !n.line.port->output_stalled()) return;
    // The caller has taken nothing for the idle limit: the call ends as an idle one. What goes
    // to the line from here on (the ending's own texts) is dropped by the line, so the ending
    // cannot wait on it again; the console and the logs still get everything.
    n.line.stall_reported = true;
    console_print(n, "\n[caller stopped reading]\n");
    idle_timeout(n);
}

bool line_char_ready(context& n) {
    return n.line.port && n.line.port->char_ready();
}
bool line_gone(context& n) {
    return n.line.port && n.line.port->gone();
}
int line_peek(context& n) {
    return n.line.port ? n.line.port->peek_char() : -1;
}
int line_get(context& n) {
    return n.line.port ? n.line.port->get_char() : -1;
}

int line_set_speed(context& n, unsigned speed) {
    if (!n.line.port) return 0;
    unsigned rate = n.cfg.locked ? n.cfg.locked : speed;
    const line_format& f = n.line.format;
    n.line.port->set_format(f.data_bits, f.stop_bits, f.parity);
    int r = n.line.port->set_speed(rate);
    n.call.connect_speed = static_cast<std::uint16_t>(speed);
    return r;
}

void line_dtr_on(context& n) {
    if (n.line.port) n.line.port->dtr_on();
}
void line_dtr_off(context& n) {
    if (n.line.port) n.line.port->dtr_off();
}

void confirm_carrier_loss(context& n) {
    if (line_carrier(n)) return;
    wait_hundredths(n, 100);  // a drop shorter than a second is ignored
    if (line_carrier(n)) return;
    console_print(n, "\n[carrier lost]\n");
    n.call.port_idle = 1;
    n.call.local_call = 1;
    flush_input(n);
    carrier_lost(n);
}

void flush_input(context& n) {
    while (line_char_ready(n)) {
        int c = line_get(n);
        if (n.cfg.modem_trace) console_printf(n, "*MODEM flushed: %d\n", c & 0x7F);
    }
    n.line.keys = platform::key_decoder(false);
}

void flush_output(context& n) {
    if (n.line.port) n.line.port->flush();
    n.console->flush();
    flush_echo(n);
    check_line_output(n);
}

void check_signals(context& n) {
    if (platform::window_changed()) follow_window(n);
    follow_client(n);
    if (platform::termination_requested()) {
        platform::stop_signal sig = platform::termination_kind();
        platform::clear_signal_flags();
        if (sig == platform::stop_signal::terminate && n.call.line_handed_over &&
            !n.call.local_call) {
            // On a handed-over line SIGTERM comes from the program that owns the connection
            // (socat, inetd's child handling) when its caller has gone: the carrier is lost.
            // Nothing more goes to the line; the logout record is written as for a hang-up.
            console_print(n, "\n[terminated by signal: carrier lost]\n");
            n.call.port_idle = 1;
            n.call.local_call = 1;
            carrier_lost(n);
        }
        console_print(n, "\n[terminated by signal]\n");
        hang_up_and_exit(n);
    }
    // A remote caller's hang-up shows as the line's carrier; at a local call it is the
    // console's own terminal that hung up, and nobody is left to type.
    if (n.call.local_call && platform::hangup_received()) {
        console_print(n, "\n[console hung up]\n");
        carrier_lost(n);
    }
}

int wait_key(context& n) {
    std::int64_t idle_from = n.clock->monotonic_ms();
    for (;;) {
        check_signals(n);
        std::int64_t idle_ms = n.clock->monotonic_ms() - idle_from;
        std::int64_t limit_ms = static_cast<std::int64_t>(n.cfg.timeout) * 1000;
        if (!n.call.port_idle && idle_ms > limit_ms) idle_timeout(n);

        int key = n.console->poll_key();
        if (key >= 0) {
            n.in.key_from_console = 1;
            if (!n.up.console_key(key)) return key & 0xFF;
            idle_from = n.clock->monotonic_ms();
            continue;
        }
        if (!n.call.port_idle && !line_carrier(n)) {
            confirm_carrier_loss(n);
            continue;
        }
        if (int key = line_key(n); key >= 0) {
            n.in.key_from_console = 0;
            // A new window size that came just before the key counts for what the key starts
            // (the next page of a display).
            follow_client(n);
            return key & 0xFF;
        }
        // Nothing yet: sleep until a key or the idle limit, whichever comes first.
        flush_output(n);
        int fds[2] = {n.console->input_fd(), n.line.port ? n.line.port->input_fd() : -1};
        std::int64_t wait_ms = n.call.port_idle ? 1000 : limit_ms - idle_ms + 1;
        if (wait_ms > 1000) wait_ms = 1000;  // look at the carrier at least once a second
        if (wait_ms < 1) wait_ms = 1;
        int wake = n.console->wake_within_ms();
        if (wake >= 0 && wake < wait_ms) wait_ms = wake;
        n.clock->wait_readable(fds, static_cast<int>(wait_ms));
    }
}

void hang_up(context& n) {
    if (n.call.local_call) return;
    if (line_carrier(n)) console_print(n, "\n[dropping connection]\n");
    if (!n.line.port) return;
    line_dtr_off(n);
    flush_input(n);  // keys typed before the end keep no line up
    trace(n, "*MODEM: napping\n");
    wait_hundredths(n, 30);
    std::int64_t from = n.clock->monotonic_ms();
    trace(n, "*MODEM: waiting for carrier to drop\n");
    while (line_carrier(n)) {
        if (n.console->poll_key() >= 0) break;
        if (n.clock->monotonic_ms() - from > 10'000) {
            console_print(n, "[carrier never dropped, cycling anyway]\n");
            break;
        }
        int fd = n.console->input_fd();
        n.clock->wait_readable(std::span<const int>(&fd, 1), 100);
    }
    trace(n, "*MODEM: hangup complete\n");
}

void wait_hundredths(context& n, int hundredths) {
    flush_output(n);
    std::int64_t until = n.clock->monotonic_ms() + static_cast<std::int64_t>(hundredths) * 10;
    for (;;) {
        std::int64_t left = until - n.clock->monotonic_ms();
        if (left <= 0) return;
        n.clock->wait_readable({}, static_cast<int>(left));
        if (platform::termination_requested()) return;
    }
}

}  // namespace kestle::core
