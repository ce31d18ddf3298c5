// The terminal filter of message display: a small state machine over the bytes of each line.
#include "messages/terminal_filter.h"

#include <algorithm>
#include <initializer_list>

namespace kestle::messages {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr unsigned char bel = 0x07;
constexpr unsigned char enq = 0x05;
constexpr unsigned char so = 0x0E;
constexpr unsigned char si = 0x0F;
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1A;
constexpr unsigned char csi8 = 0x9B;
constexpr unsigned char st8 = 0x9C;
constexpr unsigned char lead = 0xC2;  // the first byte of a UTF-8 C1 control

// Longer parameter lists than this are no colour or cursor move: the sequence is dropped.
constexpr std::size_t csi_limit = 96;

bool opens_string(unsigned char c) {
    // DCS, SOS, OSC, PM, APC in their eight-bit forms.
    return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

bool opens_string_after_escape(unsigned char c) {
    return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_';
}

// The numbers of a parameter list of digits and semicolons; false when it holds anything else.
bool numbers_of(std::string_view params, std::initializer_list<int> allowed) {
    if (params.empty()) return false;
    std::size_t at = 0;
    while (at <= params.size()) {
        std::size_t end = params.find(';', at);
        if (end == std::string_view::npos) end = params.size();
        std::string_view one = params.substr(at, end - at);
        if (one.empty() || one.size() > 5) return false;
        int v = 0;
        for (char c : one) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) return false;
        at = end + 1;
    }
    return true;
}

bool only(std::string_view s, std::string_view chars) {
    return s.find_first_not_of(chars) == std::string_view::npos;
}

// Whether a complete control sequence may reach the terminal.
bool csi_kept(std::string_view held, unsigned char final_byte) {
    char marker = 0;
    if (!held.empty() && held.front() >= '<' && held.front() <= '?') {
        marker = held.front();
        held.remove_prefix(1);
    }
    // Intermediates (SP ! " # $ ...) mark the requests and settings (DECRQM, DECSCL, DECSTR,
    // cursor styles...): none of them is art.
    if (!only(held, "0123456789;:")) return false;
    const char f = static_cast<char>(final_byte);
    if (marker == 0) {
        // Colon sub-parameters belong to colours only.
        if (f == 'm') return true;
        if (held.find(':') != std::string_view::npos) return false;
        // Erasing the saved lines (3J) and setting a scroll region (r) outlast the message: the
        // caller's screen would keep them for the rest of the call.
        if (f == 'J') return held.empty() || numbers_of(held, {0, 1, 2});
        if (std::string_view("ABCDEFGHIKLMPSXZ@`adefgsu").find(f) != std::string_view::npos)
            return true;
        // More parameters to SD start xterm's mouse highlighting.
        if (f == 'T') return held.find(';') == std::string_view::npos;
        return false;
    }
    if (held.find(':') != std::string_view::npos) return false;
    if (marker == '?') {
        if (f == 'J' || f == 'K') return true;
        // Autowrap only: a hidden cursor, origin mode or the other screen would outlast it.
        if (f == 'h' || f == 'l') return numbers_of(held, {7});
        return false;
    }
    if (marker == '=' && (f == 'h' || f == 'l')) return numbers_of(held, {7});
    return false;
}

}  // namespace

void terminal_filter::reset() {
    mode_ = mode::text;
    lead_c2_ = false;
    csi_overlong_ = false;
    held_.clear();
    last_ = 0;
}

void terminal_filter::feed(std::string_view bytes, std::string& out) {
    for (char c : bytes)
        byte(static_cast<unsigned char>(c), out);
}

void terminal_filter::end_line(std::string& out) {
    // A C2 at the end of a line is a letter of the character set, not half of a control.
    if (lead_c2_) {
        lead_c2_ = false;
        emit(lead, out);
    }
    mode_ = mode::text;
    csi_overlong_ = false;
    held_.clear();
    last_ = 0;
}

void terminal_filter::emit(unsigned char c, std::string& out) {
    // A C2 given out just before (its control dropped in between) must not pair with this byte
    // into a UTF-8 C1 control.
    if (last_ == lead && c >= 0x80 && c <= 0x9F) return;
    out.push_back(static_cast<char>(c));
    last_ = c;
}

void terminal_filter::c1(unsigned char c, std::string& out) {
    (void)out;
    if (c == csi8) {
        mode_ = mode::csi;
        held_.clear();
        csi_overlong_ = false;
    } else if (opens_string(c)) {
        mode_ = mode::string;
    }
    // Any other C1 control (in its UTF-8 form) is dropped.
}

void terminal_filter::text_byte(unsigned char c, std::string& out) {
    if (lead_c2_) {
        lead_c2_ = false;
        if (c >= 0x80 && c <= 0x9F) {
            c1(c, out);
            return;
        }
        emit(lead, out);
    }
    if (c == esc) {
        mode_ = mode::escape;
    } else if (c == lead) {
        lead_c2_ = true;
    } else if (c == enq || c == so || c == si || c == can) {
        // ENQ asks for the answerback text; SO and SI would leave the caller's terminal in the
        // other character set after the message; CAN starts the string that makes a terminal
        // program begin a ZMODEM download.
    } else {
        emit(c, out);
    }
}

void terminal_filter::finish_csi(unsigned char final_byte, std::string& out) {
    if (!csi_overlong_ && csi_kept(held_, final_byte)) {
        emit(esc, out);
        emit('[', out);
        for (char h : held_)
            emit(static_cast<unsigned char>(h), out);
        emit(final_byte, out);
    }
    held_.clear();
    csi_overlong_ = false;
    mode_ = mode::text;
}

void terminal_filter::byte(unsigned char c, std::string& out) {
    switch (mode_) {
        case mode::text:
            text_byte(c, out);
            return;

        case mode::escape:
            if (c == '[') {
                mode_ = mode::csi;
                held_.clear();
                csi_overlong_ = false;
            } else if (opens_string_after_escape(c)) {
                mode_ = mode::string;
            } else if (c == '7' || c == '8' || c == 'D' || c == 'E' || c == 'M') {
                emit(esc, out);
                emit(c, out);
                mode_ = mode::text;
            } else if (c == '(' || c == ')' || c == '*' || c == '+') {
                held_.assign(1, static_cast<char>(c));
                mode_ = mode::designation;
            } else if (c == esc) {
                // The first escape leads nowhere; the second starts again.
            } else if (c >= 0x20 && c <= 0x2F) {
                mode_ = mode::escape_other;  // ESC SP G, ESC # 8...
            } else if (c >= 0x30 && c <= 0x7E) {
                mode_ = mode::text;  // ESC Z, ESC c, ESC =, ESC \ ...: dropped
            } else {
                // A control or a high byte ends the escape; the byte is text again.
                mode_ = mode::text;
                text_byte(c, out);
            }
            return;

        case mode::designation:
            mode_ = mode::text;
            // Only the designation of ASCII passes: another character set (line drawing, say)
            // would stay in force for every prompt after the message.
            if (c == 'B') {
                emit(esc, out);
                emit(static_cast<unsigned char>(held_[0]), out);
                emit(c, out);
                held_.clear();
                return;
            }
            held_.clear();
            if (c >= 0x30 && c <= 0x7E) return;
            if (c != can && c != sub) text_byte(c, out);
            return;

        case mode::escape_other:
            if (c >= 0x20 && c <= 0x2F) return;
            mode_ = mode::text;
            if (c >= 0x30 && c <= 0x7E) return;
            if (c != can && c != sub) text_byte(c, out);
            return;

        case mode::csi:
            if (c >= 0x40 && c <= 0x7E) {
                finish_csi(c, out);
                return;
            }
            if (c >= 0x20 && c <= 0x3F) {
                if (held_.size() < csi_limit)
                    held_.push_back(static_cast<char>(c));
                else
                    csi_overlong_ = true;
                return;
            }
            // Anything else breaks the sequence off: it is dropped, and the byte is looked at
            // afresh (an ESC starts a new one; CAN and SUB only cancel).
            held_.clear();
            csi_overlong_ = false;
            mode_ = mode::text;
            if (c != can && c != sub) text_byte(c, out);
            return;

        case mode::string:
            if (c == bel || c == st8 || c == can || c == sub) {
                mode_ = mode::text;
            } else if (c == esc) {
                mode_ = mode::string_escape;
            }
            return;

        case mode::string_escape:
            if (c == '\\') {
                mode_ = mode::text;
                return;
            }
            if (c == esc) return;
            // Any other escape ends the string and begins a sequence of its own.
            mode_ = mode::escape;
            byte(c, out);
            return;
    }
}

std::string filter_terminal_line(std::string_view line) {
    terminal_filter f;
    std::string out;
    f.feed(line, out);
    f.end_line(out);
    return out;
}

}  // namespace kestle::messages
