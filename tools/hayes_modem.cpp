// The Hayes command interpreter of kestle-modem and its ring, answer and hang-up rules.
#include "hayes_modem.h"

#include <cctype>
#include <cstdio>

namespace kestle::tools {
namespace {

constexpr std::size_t line_limit = 80;  // a longer command line is refused whole

// The text of a result code in verbal mode.
const char* result_text(int code) {
    switch (code) {
        case ok:
            return "OK";
        case ring:
            return "RING";
        case no_carrier:
            return "NO CARRIER";
        default:
            return "ERROR";
    }
}

// A command's optional decimal argument at s[i]; -1 when there is none.
int argument(std::string_view s, std::size_t& i) {
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    int v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i++] - '0');
        if (v > 999) v = 999;  // out of every range below anyway
    }
    return v;
}

}  // namespace

int connect_code(unsigned speed) {
    switch (speed) {
        case 300:
            return 1;
        case 1200:
            return 5;
        case 2400:
            return 10;
        case 4800:
            return 18;
        case 7200:
            return 20;
        case 9600:
            return 13;
        case 12000:
            return 21;
        case 14400:
            return 25;
        case 19200:
            return 50;
        case 38400:
            return 99;
        default:
            return -1;
    }
}

hayes_modem::profile::profile() {
    // The registers a Hayes modem starts with: no auto-answer, '+' escape, CR, LF, BS.
    s[2] = '+';
    s[3] = 13;
    s[4] = 10;
    s[5] = 8;
    s[7] = 50;
    s[12] = 50;
}

hayes_modem::hayes_modem(unsigned speed, int max_rings) : speed_(speed), max_rings_(max_rings) {}

void hayes_modem::result(int code, std::string& out) const {
    if (profile_.quiet) return;
    char text[32];
    if (code == connect) {
        if (profile_.verbal)
            std::snprintf(text, sizeof text, "\r\nCONNECT %u\r\n", speed_);
        else
            std::snprintf(text, sizeof text, "%d\r", connect_code(speed_));
    } else if (profile_.verbal) {
        std::snprintf(text, sizeof text, "\r\n%s\r\n", result_text(code));
    } else {
        std::snprintf(text, sizeof text, "%d\r", code);
    }
    out += text;
}

void hayes_modem::answer(std::string& out) {
    state_ = call_state::online;
    rings_ = 0;
    result(connect, out);
}

std::size_t hayes_modem::typed(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size() && state_ != call_state::online) {
        unsigned char c = static_cast<unsigned char>(bytes[i++]);
        if (profile_.echo) out += static_cast<char>(c);
        if (c == profile_.s[3]) {
            std::string line;
            line.swap(line_);
            bool too_long = line_too_long_;
            line_too_long_ = false;
            if (too_long)
                result(error, out);
            else
                run_line(line, out);
        } else if (c == profile_.s[5] || c == 0x7F) {
            if (!line_.empty()) line_.pop_back();
        } else if (c >= 0x20 && c < 0x7F) {
            if (line_.size() < line_limit)
                line_ += static_cast<char>(c);
            else
                line_too_long_ = true;
        }
        // Line feeds and other control bytes are not part of a command.
    }
    return i;
}

void hayes_modem::run_line(std::string_view line, std::string& out) {
    std::size_t start = 0;
    while (start < line.size() && line[start] == ' ')
        ++start;
    line.remove_prefix(start);
    // What does not begin with AT is not a command: a modem lets it pass in silence.
    if (line.size() < 2 || std::toupper(static_cast<unsigned char>(line[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(line[1])) != 'T')
        return;
    std::string cmd;
    for (char ch : line.substr(2))
        if (ch != ' ') cmd += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    std::string info;  // S-register values and the identification, before the final result
    std::size_t i = 0;
    auto fail = [&] {
        out += info;
        result(error, out);
    };
    auto on_off = [&](bool& flag) {
        int v = argument(cmd, i);
        if (v > 1) return false;
        flag = v == 1;
        return true;
    };
    while (i < cmd.size()) {
        char c = cmd[i++];
        switch (c) {
            case 'A':
                // Answer: the rest of the line is not looked at. With no call ringing the modem
                // finds no carrier to answer.
                out += info;
                if (state_ == call_state::ringing)
                    answer(out);
                else
                    result(no_carrier, out);
                return;
            case 'E':
                if (!on_off(profile_.echo)) return fail();
                break;
            case 'V':
                if (!on_off(profile_.verbal)) return fail();
                break;
            case 'Q':
                if (!on_off(profile_.quiet)) return fail();
                break;
            case 'Z': {
                int v = argument(cmd, i);
                if (v > 1) return fail();
                profile_ = profile();
                break;
            }
            case 'H': {
                int v = argument(cmd, i);
                if (v > 1) return fail();
                // On hook: a ringing call is turned away. (Off hook, H1, only keeps the line
                // busy, which a call that is not ringing does not notice.)
                if (v <= 0 && state_ == call_state::ringing) {
                    state_ = call_state::idle;
                    rings_ = 0;
                }
                break;
            }
            case 'S': {
                int reg = argument(cmd, i);
                if (reg < 0 || reg > 255 || i >= cmd.size()) return fail();
                if (cmd[i] == '=') {
                    ++i;
                    int v = argument(cmd, i);
                    if (v < 0 || v > 255) return fail();
                    profile_.s[static_cast<std::size_t>(reg)] = v;
                } else if (cmd[i] == '?') {
                    ++i;
                    char text[16];
                    std::snprintf(text, sizeof text, profile_.verbal ? "\r\n%03d\r\n" : "%03d\r",
                                  profile_.s[static_cast<std::size_t>(reg)]);
                    info += text;
                } else {
                    return fail();
                }
                break;
            }
            case '&': {
                if (i >= cmd.size()) return fail();
                char what = cmd[i++];
                int v = argument(cmd, i);
                if (what == 'D' && (v == 0 || v == 2 || v == 3)) {
                    profile_.dtr_mode = v;
                } else if (what == 'C' && v >= 0 && v <= 1) {
                    // Carrier detect always follows the carrier here (&C1); &C0 is taken too.
                } else if (what == 'F' && v <= 0) {
                    profile_ = profile();
                } else {
                    return fail();
                }
                break;
            }
            case 'M':
            case 'L': {
                // Speaker and its volume: there is no speaker, the settings are taken.
                int v = argument(cmd, i);
                if (v > 3) return fail();
                break;
            }
            case 'X': {
                int v = argument(cmd, i);
                if (v > 4) return fail();
                break;
            }
            case 'I': {
                int v = argument(cmd, i);
                if (v > 9) return fail();
                info += profile_.verbal ? "\r\nkestle-modem\r\n" : "kestle-modem\r";
                break;
            }
            default:
                return fail();
        }
    }
    out += info;
    result(ok, out);
}

bool hayes_modem::incoming(std::string& out, bool dtr) {
    if (state_ != call_state::idle) return false;
    state_ = call_state::ringing;
    rings_ = 0;
    ring(out, dtr);
    return true;
}

void hayes_modem::ring(std::string& out, bool dtr) {
    if (state_ != call_state::ringing) return;
    if (rings_ >= max_rings_) {
        state_ = call_state::idle;  // nobody answered: the caller gave up
        rings_ = 0;
        return;
    }
    ++rings_;
    result(result_code::ring, out);
    bool may_answer = dtr || profile_.dtr_mode == 0;
    if (may_answer && profile_.s[0] > 0 && rings_ >= profile_.s[0]) answer(out);
}

void hayes_modem::remote_hung_up(std::string& out) {
    if (state_ == call_state::online) result(no_carrier, out);
    state_ = call_state::idle;
    rings_ = 0;
}

void hayes_modem::dtr_dropped() {
    line_.clear();
    line_too_long_ = false;
    if (profile_.dtr_mode == 0) return;
    if (state_ == call_state::online) state_ = call_state::idle;
    if (profile_.dtr_mode == 3) profile_ = profile();
}

}  // namespace kestle::tools
