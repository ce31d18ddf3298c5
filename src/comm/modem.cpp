// The Hayes modem: command strings, result lines and what they mean, and the wait for a call.
#include "comm/modem.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>

#include "comm/context.h"
#include "core/call.h"
#include "core/channel.h"
#include "core/dates.h"
#include "core/ending.h"
#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "extern/externs.h"
#include "shell/cookies.h"
#include "shell/text_display.h"
#include "shell/utility.h"
#include "system/platform/files.h"
#include "system/platform/signals.h"

namespace kestle::comm {
namespace {

struct result_text {
    std::string_view text;
    int code;
};

// Tried in this order: the first entry the line begins with (case ignored) gives the code, so
// "RINGING" and "RING RESP" must come before "RING".
constexpr result_text verbal_results[] = {
    {"BUSY", 7},    {"ERROR", 4},  {"NO ANSWER", 8}, {"NO CARRIER", 3},
    {"NO DIAL", 6}, {"OK", 0},     {"RINGING", 11},  {"RING RESP", 11},
    {"RING", 2},    {"RRING", 52}, {"VOICE", 12},
};

// What follows "CONNECT" and its blanks, matched the same way. A speed followed by a protocol
// ("14400/ARQ") still matches its entry; 1200 does not match "12000"; the empty entry at the
// end takes a bare CONNECT and any speed not listed.
constexpr result_text connect_speeds[] = {
    {"38400", 99}, {"19200", 50}, {"14400", 25}, {"12000", 21}, {"9600", 13},
    {"7200", 20},  {"4800", 18},  {"2400", 10},  {"1200", 5},   {"300", 1},
    {"FAST", 50},  {"V23", 5},    {"V.23", 5},   {"", 1},
};

constexpr std::size_t result_line_limit = 64;
// A modem sends its result line at once; a line that stops coming for this long is given up
// (as no line), so that a modem babbling without a line end cannot hold the wait for ever.
constexpr std::int64_t result_line_gap_ms = 10'000;
constexpr std::int64_t minute_ms = 60'000;

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool begins_with(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(line[i]) != upper(prefix[i])) return false;
    return true;
}

bool contains(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (begins_with(text.substr(at), part)) return true;
    return false;
}

std::optional<int> match(std::string_view line, std::span<const result_text> table) {
    for (const auto& entry : table)
        if (begins_with(line, entry.text)) return entry.code;
    return std::nullopt;
}

void trace(context& n, std::string_view text) {
    if (n.cfg.modem_trace) core::console_print(n, text);
}

// The console's terminal hung up (its window was closed) while nobody is on line: nobody is
// left to watch the calls or to press the keys of this screen, and a node left running would
// go on answering the modem unseen. The run ends as the sysop's Q ends it. (On a handed-over
// line the caller's hang-up is the line's business; at a local call the call core ends it.)
void end_if_console_hung_up(context& n) {
    if (n.call.line_handed_over || n.call.local_call || !platform::hangup_received()) return;
    core::console_print(n, "\n[console hung up]\n");
    core::terminate(n, n.cfg.quit);
}

// A status line of its own: a new line first unless the cursor is at the start of one.
void own_line(context& n, std::string_view text) {
    if (n.console->column() != 0) core::console_print(n, "\n");
    core::console_print(n, text);
    core::console_print(n, "\n");
}

// Sleeps until the console or the line has input, or for at most ms. What waits to go out is
// sent first, so that the modem has the whole command before it is waited on.
void sleep_for_input(context& n, std::int64_t ms, bool console_too) {
    core::flush_output(n);
    int fds[2] = {console_too ? n.console->input_fd() : -1,
                  n.line.port ? n.line.port->input_fd() : -1};
    int wake = n.console->wake_within_ms();
    if (console_too && wake >= 0 && wake < ms) ms = wake;
    n.clock->wait_readable(fds, static_cast<int>(std::clamp<std::int64_t>(ms, 1, 1000)));
}

// Step 1 of a result: control bytes before the line are dropped. False when a console key
// came first (it stays waiting for the caller of read_response), or when the line's device
// went away, as no line will ever come on it.
bool await_printable(context& n) {
    for (;;) {
        core::check_signals(n);
        end_if_console_hung_up(n);
        trace(n, ":");
        if (core::line_char_ready(n)) {
            int c = core::line_peek(n);
            if (c >= 0) {
                c &= 0x7F;
                if (n.cfg.modem_trace) core::console_printf(n, "*MODEM: peek = %d\n", c);
                if (c >= 0x20) return true;
            }
            core::line_get(n);
            continue;
        }
        if (core::line_gone(n)) return false;
        if (n.console->peek_key() >= 0) return false;
        sleep_for_input(n, 1000, true);
    }
}

// The line up to its first control byte; none when it was too long or stopped coming. A line
// too long is still read to its end, so that its tail is not taken for the next result.
std::optional<std::string> read_result_line(context& n) {
    trace(n, "*MODEM responding: ");
    std::string line;
    bool too_long = false;  // or given up
    std::int64_t last_byte = n.clock->monotonic_ms();
    for (;;) {
        if (!core::line_char_ready(n)) {
            std::int64_t left = last_byte + result_line_gap_ms - n.clock->monotonic_ms();
            if (left <= 0 || core::line_gone(n)) {
                too_long = true;
                break;
            }
            core::check_signals(n);
            sleep_for_input(n, left, false);
            continue;
        }
        int c = core::line_get(n);
        last_byte = n.clock->monotonic_ms();
        if (c < 0) break;
        c &= 0x7F;
        if (c < 0x20) {
            if (line.empty() && !too_long) continue;
            break;
        }
        if (line.size() < result_line_limit) {
            line.push_back(static_cast<char>(c));
            if (n.cfg.modem_trace) core::console_printf(n, "%c", c);
        } else {
            too_long = true;
        }
    }
    trace(n, "|\n");
    if (too_long) return std::nullopt;
    return line;
}

// The scheduler's minute check while a call is awaited: the node sets the scheduler's
// check_schedule, which ends the run with the cron code when an event is due.
void check_schedule_while_waiting(context& n) {
    if (n.comm.check_schedule) n.comm.check_schedule();
}

// A cookie for the sysop who pressed Enter or space, on the console: nobody is on the line.
void show_cookie(context& n) {
    if (std::optional<std::string> text = shell::cookie_text(n, "cookies"))
        core::console_print(n, *text);
}

// The finger key. Stand-in until the finger command comes: the name is asked for as it will
// be, and the sysop is told that the lookup is not there yet; finger's lookup of the name
// replaces the message.
void finger_at_console(context& n) {
    core::prompt_and_read(n, "\nFinger? ");
    if (n.in.line_words[0].empty()) return;
    core::caller_printf(n, "[finger: looking up %s is not available yet]\n",
                        n.in.line_words[0].c_str());
}

enum class step { start, initialise, announce, wait, connected, local_login };

// A key of the waiting screen that the console's function keys did not take.
step act_on_waiting_key(context& n, int key) {
    int k = key < 0x100 ? std::toupper(key) : key;
    switch (k) {
        case 3:
        case 'Q':
            core::terminate(n, n.cfg.quit);
        case '\r':
        case '\n':
        case ' ':
            core::console_print(n, "\n");
            show_cookie(n);
            break;
        case '?':
            shell::show_menu(n, "console");
            break;
        case 'A':
            own_line(n, "[Trying to get answer..]");
            handle_result(n, modem_command(n, n.cfg.answer));
            if (core::line_carrier(n)) return step::connected;
            break;
        case 'C':
            externs::run_extern(n, "_system", "chrome", "", "", false);
            break;
        case 'E':
            core::show_log(n, "events", -1);
            break;
        case 'F':
            finger_at_console(n);
            break;
        case 'L':
            core::show_log(n, "callers", -1);
            break;
        case 'M':
            core::show_log(n, "mail", -1);
            break;
        case 'N':
            core::show_log(n, "net", -1);
            break;
        case 'P':
            externs::run_extern(n, "_system", "poll", "", "", false);
            core::console_print(n, "\n");
            return step::initialise;
        case 'S':
            modem_command(n, n.cfg.offhook);
            return step::local_login;
        case 'T':
            core::show_log(n, "transfer", -1);
            break;
        case 'U':
            core::show_log(n, "traffic", -1);
            break;
        case 'V':
            shell::version_command(n);
            break;
        default:
            core::console_printf(n, "%c?\n", key & 0xFF);
            break;
    }
    core::console_print(n, "\n");
    return step::announce;
}

// A result the modem gave by itself while a call is awaited.
step act_on_result(context& n, int code) {
    if (code == 2) {
        core::console_print(n, "Ring..");
        // Without auto-ata the modem answers by itself, and its CONNECT follows.
        if (n.cfg.auto_ata.empty()) return step::wait;
        return handle_result(n, modem_command(n, n.cfg.auto_ata)) ? step::connected
                                                                  : step::initialise;
    }
    if (code == -2) {
        own_line(n, "[Incoming FAX detected]");
        externs::run_extern(n, "_system", "fax", "", "", false);
        core::hang_up_and_exit(n);
    }
    if (code < 0) return step::wait;
    return handle_result(n, code) ? step::connected : step::initialise;
}

}  // namespace

response_class classify_response(std::string_view line, std::string_view fax_text) {
    response_class r;
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
        // The modem's numeric result; a number too big for a result code stays at the top.
        int value = 0;
        for (std::size_t i = 0;
             i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
            value = std::min(value * 10 + (line[i] - '0'), 32767);
        r.code = value;
        return r;
    }
    // An empty fax text would be in every line and take every call for a fax: it finds none.
    if (!fax_text.empty() && contains(line, fax_text)) {
        r.code = -2;
        return r;
    }
    std::optional<int> code;
    if (begins_with(line, "CONNECT")) {
        std::string_view rest = line.substr(7);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        code = match(rest, connect_speeds);
    } else {
        code = match(line, verbal_results);
    }
    if (code) {
        r.code = *code;
    } else if (begins_with(line, "AT")) {
        r.echo_line = true;
    } else {
        r.barf = true;
        r.code = 4;  // as ERROR
    }
    return r;
}

result_action action_for_code(int code) {
    auto connect = [](unsigned speed) {
        return result_action{"[connect " + std::to_string(speed) + "]", speed};
    };
    switch (code) {
        case -1:
            return {};
        case 0:
            return {"[Received OK signal]", 0};
        case 1:
        case 14:
            return connect(300);
        case 2:
            return {"[Ring!]", 0};
        case 3:
            return {"[ Got NO CARRIER, Feh! ]", 0};
        case 4:
            return {"[Hayes ERROR code]", 0};
        case 5:
        case 15:
        case 22:
            return connect(1200);
        case 6:
            return {"[No Dialtone..]", 0};
        case 7:
            return {"[Busy Signal..]", 0};
        case 8:
            return {"[No Answer..]", 0};
        case 10:
        case 16:
        case 23:
            return connect(2400);
        case 11:
        case 52:
            return {"[Ringing..]", 0};
        case 12:
            return {"[Voice..]", 0};
        case 18:
        case 19:
        case 28:
        case 29:
        case 38:
        case 39:
            return connect(4800);
        case 20:
        case 24:
        case 30:
        case 34:
        case 40:
        case 44:
            return connect(7200);
        case 13:
        case 17:
        case 27:
        case 33:
        case 37:
            return connect(9600);
        case 21:
        case 31:
        case 32:
        case 41:
        case 42:
            return connect(12000);
        case 25:
        case 26:
        case 35:
        case 36:
        case 45:
        case 46:
            return connect(14400);
        case 50:
        case 61:
        case 62:
        case 63:
        case 70:
        case 71:
        case 72:
        case 73:
            return connect(19200);
        case 99:
            return connect(38400);
        default:
            return {"[ Hayes code " + std::to_string(code) + " ]", 0};
    }
}

void modem_char(context& n, char c) {
    switch (c) {
        case '^':
            core::line_dtr_on(n);
            core::wait_hundredths(n, 10);
            break;
        case 'v':
            core::line_dtr_off(n);
            core::wait_hundredths(n, 10);
            break;
        case '~':
            core::wait_hundredths(n, 100);
            break;
        case '`':
            core::wait_hundredths(n, 10);
            break;
        case '|':
            core::line_put(n, '\r');
            trace(n, "|");
            core::wait_hundredths(n, 10);
            break;
        default:
            core::line_put(n, static_cast<unsigned char>(c));
            if (n.cfg.modem_trace) core::console_printf(n, "%c", c);
            break;
    }
}

int modem_command(context& n, std::string_view command) {
    if (command.empty()) {
        core::flush_input(n);
        return -1;
    }
    trace(n, "*MODEM sending: ");
    core::flush_input(n);  // an old response is not taken for the answer
    modem_char(n, '|');    // ends whatever the modem had half typed
    for (char c : command)
        modem_char(n, c);
    modem_char(n, '|');
    trace(n, "\n");
    return read_response(n);
}

int read_response(context& n) {
    for (;;) {
        if (!await_printable(n)) return -1;
        std::optional<std::string> line = read_result_line(n);
        if (!line) return -1;
        response_class r = classify_response(*line, n.cfg.fax);
        if (r.echo_line) {
            // The modem echoes the command back: the answer is the line after it.
            if (!contains(n.cfg.initialize, "E1"))
                core::console_print(n, "[ Echo should't be on - waaah! ]\n");
            continue;
        }
        if (r.barf) core::console_printf(n, "[ Barf: %s ]\n", line->c_str());
        return r.code;
    }
}

int handle_result(context& n, int code) {
    result_action a = action_for_code(code);
    if (!a.message.empty()) core::console_printf(n, "\n%s\n", a.message.c_str());
    if (!a.speed) return 0;
    return core::line_set_speed(n, a.speed) != 0 ? 1 : 0;
}

int init_modem(context& n) {
    core::line_set_speed(n, n.cfg.speed);
    // The DTR drop resets a modem set up for it and ends a call that was left up.
    core::line_dtr_off(n);
    core::wait_hundredths(n, 40);
    core::line_dtr_on(n);
    core::wait_hundredths(n, 40);
    return modem_command(n, n.cfg.initialize);
}

void await_call(context& n) {
    step s = step::start;
    std::int64_t noted_ms = 0;
    for (;;) {
        switch (s) {
            case step::start:
                core::per_call_reset(n);
                core::check_clock_year(n);
                n.in.console_busy = 0;
                n.call.local_call = 0;
                core::tt_open(n);
                s = step::initialise;
                break;
            case step::initialise: {
                // Other nodes take calls too: the count is the channel file's of now.
                core::read_channel_file(n);
                own_line(n, "Calls: " + std::to_string(n.chan.call_number));
                n.call.port_idle = 1;
                // OK gives 0 and an empty initialize string -1: both are silent.
                if (int code = init_modem(n); code > 0)
                    own_line(n, "[Hayes init not acknowledged, code " + std::to_string(code) + "]");
                s = step::announce;
                break;
            }
            case step::announce:
                core::console_print(n, "Awaiting Call..");
                noted_ms = n.clock->monotonic_ms();
                s = step::wait;
                break;
            case step::wait: {
                // Modem noise while nobody is on line must not look like a lost carrier.
                n.call.port_idle = 1;
                n.call.local_call = 0;
                core::check_signals(n);
                end_if_console_hung_up(n);
                if (int key = n.console->poll_key(); key >= 0) {
                    if (n.up.console_key && n.up.console_key(key)) break;
                    n.call.port_idle = 1;
                    n.call.local_call = 1;
                    core::console_print(n, "\n");
                    s = act_on_waiting_key(n, key);
                    break;
                }
                if (core::line_char_ready(n)) {
                    int c = core::line_peek(n);
                    if (c < 0 || (c & 0x7F) < 0x20) {
                        core::line_get(n);
                        break;
                    }
                    s = act_on_result(n, read_response(n));
                    break;
                }
                // Nothing will come on a line whose device went away (the modem's adapter
                // unplugged, the emulator gone): the DTR cycle of the initialisation opens the
                // device again, or ends the run when it cannot be opened.
                if (core::line_gone(n)) {
                    own_line(n, "[line gone]");
                    s = step::initialise;
                    break;
                }
                std::int64_t now = n.clock->monotonic_ms();
                if (now - noted_ms >= minute_ms) {
                    check_schedule_while_waiting(n);
                    noted_ms = now;
                    core::console_print(n, ".");  // a line of dots: the minutes spent waiting
                }
                sleep_for_input(n, noted_ms + minute_ms - n.clock->monotonic_ms(), true);
                break;
            }
            case step::connected:
                core::wait_hundredths(n, 150);  // lets the connection settle
                n.call.local_call = 0;
                n.call.port_idle = 0;
                trace(n, "*MODEM: answered\n");
                if (!core::line_carrier(n)) core::hang_up_and_exit(n);
                core::flush_input(n);  // what the modems said to each other while connecting
                return;
            case step::local_login:
                n.call.local_call = 1;
                n.call.port_idle = 1;
                return;
        }
    }
}

}  // namespace kestle::comm
