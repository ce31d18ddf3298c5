// The key reader and the line editor.
#include "core/input.h"

#include <cctype>
#include <cstdarg>

#include "config/line_split.h"
#include "core/context.h"
#include "core/ending.h"
#include "core/format.h"
#include "core/line.h"
#include "core/output.h"

namespace kestle::core {
namespace {

inline constexpr std::size_t wrap_word_limit = 32;

// A local caller's key from the console keyboard; there is no idle limit at the console.
int console_key(context& n) {
    for (;;) {
        check_signals(n);
        int key = n.console->poll_key();
        if (key >= 0) {
            n.in.key_from_console = 1;
            return key;
        }
        if (!n.console->has_keyboard() && !n.console->keyboard_closed() &&
            n.console->input_fd() >= 0 && n.in.console_busy) {
            // The sysop who pressed the key detached from the node's console while its action
            // waits for his answer: the answer is an empty one, and the call goes on.
            n.in.key_from_console = 1;
            return '\r';
        }
        if (n.console->keyboard_closed() || !n.console->has_keyboard()) {
            // The console's input has ended (a closed pipe, a hung-up terminal): nobody is left
            // to type, so the call ends as if the line had dropped.
            console_print(n, "\n[console input ended]\n");
            carrier_lost(n);
        }
        flush_output(n);
        int fd = n.console->input_fd();
        n.clock->wait_readable(std::span<const int>(&fd, 1), n.console->wake_within_ms());
    }
}

// When the rest of a CR LF or CR NUL has come with the carriage return, it is taken now, so
// that it does not sit before the caller's next keys (a ctrl-C to stop the output, say).
void take_rest_of_line_end(context& n) {
    if (n.in.key_from_console || n.line.keys.has_key() || n.line.keys.pending()) return;
    if (!line_char_ready(n)) return;
    int next = line_peek(n);
    if (next == 0 || (next & n.out.char_mask) == '\n') {
        line_get(n);
        n.in.after_return = false;
    }
}

}  // namespace

int map_case(context& n, int ch) {
    if (!std::isalpha(ch)) return ch;
    switch (n.in.case_mode) {
        case 1:
            return std::tolower(ch);
        case 2:
            return (ch & 1) ? std::tolower(ch) : std::toupper(ch);
        default:
            return ch;
    }
}

int get_key(context& n) {
    for (;;) {
        int key;
        if (n.call.local_call) {
            key = console_key(n);
            if (key > 256) n.up.console_key(key);
        } else {
            key = wait_key(n);
        }
        int byte = key;
        key &= n.out.char_mask;
        if (n.in.case_mode) key = map_case(n, key);
        // Many clients end a line with CR LF, and telnet with CR NUL: the LF or NUL that comes
        // right after a carriage return is part of the same line end, not a line of its own. A
        // NUL from the console is the sysop's function key that his busy handler gave back
        // (the end of a chat), never the rest of anybody's line end.
        bool rest_of_line_end =
            n.in.after_return && (key == '\n' || (byte == 0 && !n.in.key_from_console));
        n.in.after_return = key == '\r';
        if (rest_of_line_end) continue;
        if (key == '\r') take_rest_of_line_end(n);
        return key;
    }
}

void add_char(context& n, int ch) {
    if (n.in.line_length >= typed_line_limit) {
        n.in.line_buffer.resize(static_cast<std::size_t>(n.in.line_length));
        return;
    }
    n.in.line_buffer.push_back(static_cast<char>(ch));
    ++n.in.line_length;
    if (n.in.echo_mode < 0) return;
    echo_typed(n, n.in.echo_mode > 0 ? n.in.echo_mode : ch);
}

void erase_char(context& n) {
    if (n.in.line_length <= 0) return;
    --n.in.line_length;
    n.in.line_buffer.resize(static_cast<std::size_t>(n.in.line_length));
    if (n.in.echo_mode < 0) return;
    for (char c : {'\b', ' ', '\b'})
        echo_typed(n, c);
}

void read_line(context& n) {
    auto& in = n.in;
    in.line_buffer.clear();
    in.line_length = 0;
    flush_output(n);

    if (!in.wrap_carry.empty()) {
        std::string carry = std::move(in.wrap_carry);
        in.wrap_carry.clear();
        if (carry.size() > typed_line_limit) carry.resize(typed_line_limit);
        caller_printf(n, "%s", carry.c_str());
        in.line_buffer = carry;
        in.line_length = static_cast<int>(carry.size());
    }

    for (;;) {
        int key = get_key(n);
        bool printable = (key >= 32 && key != 127) || key < 0;
        if (printable) {
            if (in.word_wrap && in.line_length > n.cfg.wordwrap) {
                // The line has grown past the margin: move its last word to the next line.
                add_char(n, key);
                const std::string& line = in.line_buffer;
                std::size_t space = line.rfind(' ');
                if (space == std::string::npos || line.size() - space - 1 > wrap_word_limit) return;
                std::string word = line.substr(space + 1);
                for (std::size_t i = 0; i < word.size(); ++i)
                    send_char(n, '\b');
                for (std::size_t i = 0; i < word.size(); ++i)
                    send_char(n, ' ');
                in.wrap_carry = word;
                in.line_buffer.resize(space + 1);
                in.line_length = static_cast<int>(in.line_buffer.size());
                return;
            }
            add_char(n, key);
            continue;
        }
        switch (key) {
            case 8:
            case 127:
                erase_char(n);
                break;
            case 9:
                add_char(n, ' ');
                while (in.line_length < typed_line_limit && in.line_length % 8 != 0)
                    add_char(n, ' ');
                break;
            case 13:
            case 10:
                return;
            case 23:  // ctrl-W: the word before the cursor goes, the blank before it stays
                erase_char(n);
                while (in.line_length > 0 && in.line_buffer[in.line_buffer.size() - 1] != ' ')
                    erase_char(n);
                break;
            case 24:  // ctrl-X: the whole line goes
                while (in.line_length > 0)
                    erase_char(n);
                break;
            case 27:
                if (in.console_busy && in.key_from_console == 1) {
                    in.line_buffer.clear();
                    in.line_length = 0;
                    return;
                }
                break;
            default:
                break;
        }
    }
}

int prompt_and_read(context& n, const char* format, ...) {
    if (format) {
        va_list args;
        va_start(args, format);
        std::string text = vformat_text(1024, format, args);
        va_end(args);
        for (unsigned char c : text)
            send_char(n, c);
    }
    read_line(n);
    echo_typed(n, '\n');  // the Enter that ended it
    n.in.echo_mode = 0;
    std::string line = n.in.line_buffer;
    split_line(n, line);
    return n.in.line_length;
}

void split_line(context& n, std::string_view text) {
    config::split_fields f = config::split_line_text(text);
    auto& in = n.in;
    in.line_buffer = f.line;
    in.line_length = static_cast<int>(f.line.size());
    in.line_words = f.words;
    in.arg_count = f.arg_count;
    in.rest_of_line = std::string(f.rest_of_line());
    in.first_letter = f.first_letter;
    in.yes_answer = f.yes_answer ? 1 : 0;
    in.line_number = f.line_number;
}

}  // namespace kestle::core
