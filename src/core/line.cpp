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

}  // namespace

void tt_open(context& n) {
    auto& l = n.line;
    if (l.open) return;
    if (!l.port) {
        std::string_view driver = n.cfg.driver;
        bool fossil =
            config::same_word(driver, "FOSSIL") || (driver.empty() && n.call.line_handed_over);
        bool native = config::same_word(driver, "NATIVE") || (driver.empty() && !fossil);
        if (fossil) {
            // "FOSSIL": the call another program answered, on standard input and output.
            l.port = platform::make_stdio_line(0, 1);
            l.kind = 2;
        } else if (native) {
            console_print(n, "kestle -- the NATIVE serial driver is not available yet\n");
            terminate(n, n.cfg.fail);
        } else {
            terminate(n, n.cfg.fail);  // a driver the system does not know
        }
    } else if (l.kind == 0) {
        l.kind = 2;  // a line given to the node ready-made (tests) speaks like a FOSSIL line
    }
    l.port->open();
    l.open = true;
}

void tt_close(context& n) {
    auto& l = n.line;
    if (!l.open) return;
    trace(n, "*MODEM: tt_close 1\n");
    l.port->close();
    trace(n, "*MODEM: tt_close 2\n");
    l.open = false;
}

bool line_carrier(context& n) {
    return n.line.port && n.line.port->carrier();
}

void line_put(context& n, unsigned char byte) {
    if (!n.line.port) return;
    if (!n.call.port_idle && !n.line.port->carrier()) confirm_carrier_loss(n);
    n.line.port->put_char(byte);
}

bool line_char_ready(context& n) {
    return n.line.port && n.line.port->char_ready();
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
    int r = n.line.port->set_speed(rate);
    n.call.connect_speed = static_cast<std::uint16_t>(speed);
    return r;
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
}

void flush_output(context& n) {
    if (n.line.port) n.line.port->flush();
    n.console->flush();
    flush_echo(n);
}

void check_signals(context& n) {
    if (platform::termination_requested()) {
        platform::clear_signal_flags();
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
        if (line_char_ready(n)) {
            n.in.key_from_console = 0;
            return line_get(n) & 0xFF;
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
    n.line.port->dtr_off();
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
