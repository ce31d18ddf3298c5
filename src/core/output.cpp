// Caller output: one character sink to the console, the caller's line and the echo file, with
// the caller's stop keys; formatted output on top of it; terminal control; the pager.
#include "core/output.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>

#include "config/text.h"
#include "core/context.h"
#include "core/format.h"
#include "core/input.h"
#include "core/line.h"

namespace kestle::core {
namespace {

constexpr std::size_t echo_flush_size = 4096;

// The console side of one character.
void console_char(context& n, int ch) {
    auto& con = *n.console;
    if (ch == '\n') {
        con.write("\r\n");
    } else if (ch == '\t') {
        int col = con.column();
        do {
            con.write(" ");
            ++col;
        } while (col % 8 != 0);
    } else {
        char c = static_cast<char>(ch);
        con.write(std::string_view(&c, 1));
    }
}

// While a secret (a new password) is shown to the caller, the copies that others may read or
// that are kept on disk get stars instead: the echo file always, and the console too when the
// caller is not the one sitting at it.
std::string masked(std::string_view text) {
    std::string m(text);
    for (char& c : m)
        if (static_cast<unsigned char>(c) >= 32) c = '*';
    return m;
}

bool mask_console(const context& n) {
    return n.out.secret_output && !n.call.local_call;
}

void echo_text(context& n, std::string_view text, bool flush) {
    if (!n.out.echo_file.is_open()) return;
    n.out.echo_buffer += n.out.secret_output ? masked(text) : std::string(text);
    if (flush || n.out.echo_buffer.size() >= echo_flush_size) flush_echo(n);
}

// A ctrl-S pauses until any key; otherwise the key that broke in is the answer.
int settle_break_key(context& n, int key) {
    if (key == key_ctrl_s) {
        flush_output(n);
        get_key(n);
        return 0;
    }
    return key;
}

}  // namespace

namespace {

// A stop key waiting from the caller or the console: ctrl-C and ctrl-S are taken; a space is
// taken only while output may be broken off. Every other key stays waiting as type-ahead.
int stop_key(context& n) {
    int ckey = n.console->peek_key();
    if (ckey >= 0) {
        int c = ckey & n.out.char_mask;
        if (ckey < 0x100 && (c == key_ctrl_c || c == key_ctrl_s)) {
            n.console->poll_key();
            n.in.key_from_console = 1;
            return c;
        }
        if (ckey == ' ') {
            if (n.out.output_break_mode) {
                n.console->poll_key();
                n.in.key_from_console = 1;
            }
            return ' ';
        }
        // The operator's other keys, function keys included, wait for the key reader.
    }
    if (n.call.local_call || !line_char_ready(n)) return 0;
    int c = line_peek(n) & n.out.char_mask;
    if (c == key_ctrl_c || c == key_ctrl_s) {
        line_get(n);
        return c;
    }
    if (c == ' ') {
        if (n.out.output_break_mode) line_get(n);
        return ' ';
    }
    return 0;
}

}  // namespace

void flush_echo(context& n) {
    if (n.out.echo_buffer.empty() || !n.out.echo_file.is_open()) return;
    platform::status s = n.out.echo_file.write_at(0, n.out.echo_buffer);
    n.out.echo_buffer.clear();
    if (!s) {
        // The copy of the call cannot be kept any more; the call itself goes on.
        n.out.echo_file = platform::file();
        console_printf(n, "\n[echo file: %s]\n", s.error().text().c_str());
    }
}

int send_char(context& n, int ch) {
    return send_char(n, ch, true);
}

int echo_typed(context& n, int ch) {
    // A caller whose terminal shows his keys itself would see them twice.
    bool to_line = !(n.line.port && n.line.port->caller_echoes());
    return send_char(n, ch, to_line);
}

int send_char(context& n, int ch, bool to_line) {
    ch &= 0xFF;
    console_char(n, mask_console(n) && ch >= 32 ? '*' : ch);
    if (n.out.echo_file.is_open()) {
        n.out.echo_buffer.push_back(static_cast<char>(n.out.secret_output && ch >= 32 ? '*' : ch));
        if (n.out.echo_buffer.size() >= echo_flush_size) flush_echo(n);
    }
    if (!n.call.local_call && to_line) {
        if (ch == '\n') line_put(n, '\r');
        line_put(n, static_cast<unsigned char>(ch));
    }
    return settle_break_key(n, stop_key(n));
}

namespace {

// A remote print goes out in pieces of a few dozen characters: each piece reaches the console,
// the echo file and the line in one go, and the stop keys are looked at after each piece rather
// than after every character. The caller sees no difference; the line is buffered anyway.
constexpr std::size_t print_piece = 64;

int send_piece(context& n, std::string_view piece) {
    std::string screen, wire;
    screen.reserve(piece.size() + 8);
    wire.reserve(piece.size() + 8);
    int col = n.console->column();
    for (char c : piece) {
        if (c == '\n') {
            screen += "\r\n";
            wire += "\r\n";
            col = 0;
            continue;
        }
        wire.push_back(c);
        if (c == '\t') {
            do {
                screen.push_back(' ');
            } while (++col % 8 != 0);
        } else {
            screen.push_back(c);
            if (c == '\r')
                col = 0;
            else if (static_cast<unsigned char>(c) >= 32)
                ++col;
        }
    }
    n.console->write(mask_console(n) ? masked(screen) : screen);
    echo_text(n, piece, false);
    if (n.line.port) {
        if (!n.call.port_idle && !n.line.port->carrier()) confirm_carrier_loss(n);
        n.line.port->put_bytes(wire);
        check_line_output(n);
    }
    return settle_break_key(n, stop_key(n));
}

}  // namespace

int caller_print(context& n, std::string_view text) {
    int key = 0;
    if (!n.call.local_call) {
        for (std::size_t at = 0; at < text.size(); at += print_piece) {
            key = send_piece(n, text.substr(at, print_piece));
            if (n.out.output_break_mode && (key == ' ' || key == key_ctrl_c)) break;
        }
    } else {
        // The console gets the whole text in one piece: tabs to the next multiple of 8 from the
        // start of this text, line feeds as carriage return and line feed.
        std::string screen;
        screen.reserve(text.size() + 16);
        std::size_t col = 0;
        for (char c : text) {
            if (c == '\t') {
                do {
                    screen.push_back(' ');
                } while (++col % 8 != 0);
            } else if (c == '\n') {
                screen += "\r\n";
                col = 0;
            } else {
                screen.push_back(c);
                ++col;
            }
        }
        n.console->write(screen);
        n.console->flush();
        echo_text(n, text, true);
        key = settle_break_key(n, stop_key(n));
    }
    if (n.out.output_break_mode == 1) n.out.output_break_mode = 0;
    return key == ' ' || key == key_ctrl_c ? key : 0;
}

int caller_printf(context& n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(1024, format, args);
    va_end(args);
    return caller_print(n, text);
}

void console_print(context& n, std::string_view text) {
    std::string screen;
    screen.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            screen += "\r\n";
        else
            screen.push_back(c);
    }
    n.console->write(screen);
    n.console->flush();
}

void console_printf(context& n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(1024, format, args);
    va_end(args);
    console_print(n, text);
}

void send_control(context& n, std::string_view sequence) {
    if (n.out.console_ansi) {
        for (unsigned char c : sequence)
            send_char(n, c);
    } else if (!n.call.local_call) {
        for (unsigned char c : sequence)
            line_put(n, c);
    }
}

void clear_screen(context& n) {
    if (!n.call.local_call && !n.call.port_idle) {
        if (n.out.ansi_terminal)
            for (unsigned char c : std::string_view("\x1b[2J\x1b[1;1H"))
                line_put(n, c);
        else
            line_put(n, 12);
    }
    n.console->set_attribute(7);
    n.console->clear();
}

void highlight_on(context& n) {
    if (n.out.ansi_terminal) {
        send_control(n, "\x1b[7m");
        n.console->set_attribute(0x70);
    }
    ++n.out.highlight_depth;
}

void highlight_off(context& n) {
    if (n.out.ansi_terminal) send_control(n, "\x1b[m");
    n.out.highlight_depth = 0;
    n.console->set_attribute(n.out.normal_colour);
}

int set_terminal_type(context& n, std::string_view name) {
    struct type {
        std::string_view name;
        int ansi;
    };
    static constexpr type types[] = {{"vt100", 1},   {"ansi", 1},     {"none", 0},
                                     {"unknown", 0}, {"hardcopy", 0}, {"crt", 0}};
    for (const auto& t : types) {
        if (config::same_word(t.name, name)) {
            n.out.ansi_terminal = t.ansi;
            return 1;
        }
    }
    std::string shown(name);
    caller_printf(n, "\nTerminal %s not supported\n", shown.c_str());
    return 0;
}

void show_status_line(context& n, std::string_view text) {
    n.console->show_status(text);
    n.console->flush();
}

void refresh_status_line(context& n) {
    if (n.call.current_user) {
        std::string text;
        n.up.expand_template(n.cfg.bar, &text, 128);
        show_status_line(n, text);
    } else {
        show_status_line(
            n, format_text(128, "%ld Last caller: %s", static_cast<long>(n.chan.call_number),
                           n.chan.last_caller.c_str()));
    }
}

void draw_box(context& n, std::string_view title, int left, int top, int right, int bottom) {
    auto& con = *n.console;
    if (!con.is_screen()) {
        // A console without cursor control would show the frame as a run of stray characters:
        // the title on a line of its own says what is being asked.
        console_print(n, "\n");
        console_print(n, title);
        console_print(n, "\n");
        return;
    }
    constexpr unsigned char top_left = 213, top_right = 184, bottom_left = 212, bottom_right = 190,
                            across = 205, down = 179, title_left = 181, title_right = 198;
    left = std::clamp(left, 1, con.columns());
    right = std::clamp(right, left, con.columns());
    top = std::clamp(top, 1, con.rows());
    bottom = std::clamp(bottom, top, con.rows());
    con.clear_window(left - 1, top - 1, right - 1, bottom - 1, n.out.window_colour);
    con.set_attribute(n.out.window_colour);
    auto edge = [&](int row, unsigned char first, unsigned char last) {
        con.move_cursor(left - 1, row - 1);
        con.write_cp437(first);
        for (int c = left + 1; c < right; ++c)
            con.write_cp437(across);
        if (right > left) con.write_cp437(last);
    };
    edge(top, top_left, top_right);
    for (int row = top + 1; row < bottom; ++row) {
        con.move_cursor(left - 1, row - 1);
        con.write_cp437(down);
        if (right > left) {
            con.move_cursor(right - 1, row - 1);
            con.write_cp437(down);
        }
    }
    if (bottom > top) edge(bottom, bottom_left, bottom_right);
    // The title with a blank and a joint on either side, cut to what fits between the corners.
    if (title.empty() || right - left < 5) return;
    std::size_t room = static_cast<std::size_t>(right - left - 5);
    if (title.size() > room) title = title.substr(0, room);
    int at = (right - left - static_cast<int>(title.size())) / 2 + left - 1;
    at = std::clamp(at, left + 1, right - 4 - static_cast<int>(title.size()));
    con.move_cursor(at - 1, top - 1);
    con.write_cp437(title_left);
    con.write(" ");
    con.write(title);
    con.write(" ");
    con.write_cp437(title_right);
}

int window_rows(context& n) {
    if (n.call.local_call) return n.console->is_screen() ? n.console->rows() : 0;
    return n.line.port ? n.line.port->window_rows() : 0;
}

void set_page_length(context& n) {
    const users::user_record* u = n.user();
    if (u && u->page_length >= 10 && u->page_length <= 100) {
        n.out.lines_per_page = u->page_length;
        return;
    }
    // A page is the window less the rows that the pager prompt, the line typed before the
    // display and the status row take (21 on the usual 25 rows); 21 when the size is unknown.
    int rows = window_rows(n);
    n.out.lines_per_page = rows > 0 ? std::clamp(rows - 4, 1, 100) : 21;
}

int more_prompt(context& n) {
    if (users::test_flag(n.user(), users::flag::no_pager)) return 1;
    for (;;) {
        n.up.expand_template(n.out.ansi_terminal ? "^ more ^ " : "[more] ", nullptr, 0);
        int key;
        do {
            key = std::toupper(get_key(n));
        } while (key == 0 || key == key_ctrl_s);
        caller_print(n, "\r      \r");
        n.out.last_pager_key = key;
        if (key == '?') {
            n.up.show_menu("more");
            continue;
        }
        return key == 'Y' || key == 'J' || key == '\r' || key == '\n' || key == ' ';
    }
}

}  // namespace kestle::core
