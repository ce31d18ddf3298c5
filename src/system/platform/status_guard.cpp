// The status-row guard over a child's output: cursor rows and scroll regions moved one row down,
// resets followed by the region again, clears that reach the top row reported.
#include "system/platform/status_guard.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kestle::platform {
namespace {

constexpr unsigned char esc = 0x1B;
constexpr std::size_t longest_sequence = 48;

// The numbers of a parameter string such as "12;5"; an empty one is -1 (the default).
std::vector<int> numbers(std::string_view params) {
    std::vector<int> v;
    int value = -1;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 9999) value = 9999;
        } else if (c == ';') {
            v.push_back(value);
            value = -1;
        } else {
            return {};  // sub-parameters (":") or anything odder: not one we translate
        }
    }
    v.push_back(value);
    return v;
}

int at(const std::vector<int>& v, std::size_t i, int fallback) {
    return i < v.size() && v[i] > 0 ? v[i] : fallback;
}

bool holds(const std::vector<int>& v, int mode) {
    return std::find(v.begin(), v.end(), mode) != v.end();
}

}  // namespace

bool status_guard::take_status_lost() {
    return std::exchange(lost_, false);
}

std::string status_guard::setup() const {
    return "\x1b[2;" + std::to_string(rows_) + "r";
}

void status_guard::feed(std::string_view in, std::string& out) {
    for (unsigned char c : in)
        step(c, out);
}

void status_guard::step(unsigned char c, std::string& out) {
    switch (state_) {
        case state::ground:
            if (c == esc) {
                pending_.assign(1, static_cast<char>(c));
                state_ = state::escape;
            } else {
                out.push_back(static_cast<char>(c));
            }
            return;
        case state::escape:
            if (c == '[') {
                pending_.push_back('[');
                state_ = state::csi;
            } else if (c == 'c') {
                // A full reset forgets the region: it is set again, the cursor below the status
                // row, and the row wants drawing.
                out +=
                    "\x1b"
                    "c";
                out += setup();
                out += "\x1b[2;1H";
                child_origin_ = false;
                lost_ = true;
                state_ = state::ground;
            } else if (c == '#') {
                out += pending_;
                out.push_back('#');
                state_ = state::escape_hash;
            } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
                // A string (a window title, a device control): through as it is.
                out += pending_;
                out.push_back(static_cast<char>(c));
                state_ = state::text_string;
            } else if (c == esc) {
                out += pending_;  // the terminal drops the first escape the same way
            } else {
                out += pending_;
                out.push_back(static_cast<char>(c));
                state_ = state::ground;
            }
            return;
        case state::escape_hash:
            if (c == esc) {
                pending_.assign(1, static_cast<char>(c));
                state_ = state::escape;
                return;
            }
            // The screen alignment test fills every row with E, the status row too.
            if (c == '8') lost_ = true;
            out.push_back(static_cast<char>(c));
            state_ = state::ground;
            return;
        case state::csi:
            if (c >= 0x40 && c <= 0x7E) {
                sequence_done(c, out);
                state_ = state::ground;
            } else if (c == esc) {
                out += pending_;
                pending_.assign(1, static_cast<char>(c));
                state_ = state::escape;
            } else if (c == 0x18 || c == 0x1A) {
                out += pending_;  // cancelled: the terminal drops it as well
                out.push_back(static_cast<char>(c));
                state_ = state::ground;
            } else if (c < 0x20) {
                out.push_back(static_cast<char>(c));  // a control inside acts at once
            } else {
                pending_.push_back(static_cast<char>(c));
                if (pending_.size() > longest_sequence) {
                    out += pending_;
                    state_ = state::ground;
                }
            }
            return;
        case state::text_string:
            if (c == esc) {
                state_ = state::text_string_escape;
                return;
            }
            out.push_back(static_cast<char>(c));
            if (c == 0x07 || c == 0x18 || c == 0x1A) state_ = state::ground;
            return;
        case state::text_string_escape:
            if (c == '\\') {
                out += "\x1b\\";
                state_ = state::ground;
                return;
            }
            // An escape ends the string, and what follows is a sequence of its own (a terminal
            // reads it so): it is looked at as any other.
            pending_.assign(1, static_cast<char>(esc));
            state_ = state::escape;
            step(c, out);
            return;
    }
}

void status_guard::sequence_done(unsigned char final, std::string& out) {
    // pending_ is ESC [ and the body; the body is an optional private mark, the parameters and
    // any intermediate bytes.
    std::string_view body(pending_);
    body.remove_prefix(2);
    char mark = 0;
    if (!body.empty() && body.front() >= 0x3C && body.front() <= 0x3F) {
        mark = body.front();
        body.remove_prefix(1);
    }
    std::string_view intermediates;
    std::size_t cut = body.find_first_of(" !\"#$%&'()*+,-./");
    if (cut != std::string_view::npos) {
        intermediates = body.substr(cut);
        body = body.substr(0, cut);
    }
    const std::vector<int> params = numbers(body);
    auto as_is = [&] {
        out += pending_;
        out.push_back(static_cast<char>(final));
    };

    if (mark == '?' && intermediates.empty() && (final == 'h' || final == 'l')) {
        as_is();
        if (holds(params, 6)) child_origin_ = final == 'h';
        // Another screen buffer shows (or the main one again): its top row is not the status.
        if (holds(params, 47) || holds(params, 1047) || holds(params, 1049)) lost_ = true;
        return;
    }
    if (mark == 0 && intermediates == "!" && final == 'p') {
        // A soft reset puts the region back to the whole screen and origin mode off.
        as_is();
        out +=
            "\x1b"
            "7";
        out += setup();
        out +=
            "\x1b"
            "8";
        child_origin_ = false;
        return;
    }
    if (mark != 0 || !intermediates.empty() || params.empty()) {
        as_is();
        return;
    }
    switch (final) {
        case 'H':
        case 'f':
        case 'd':
            if (child_origin_) {
                as_is();  // counted from the region already, which is below the status row
                return;
            }
            row_moved(static_cast<char>(final), out);
            return;
        case 'r':
            region(out);
            return;
        case 'J':
            as_is();
            // Clearing all of it, or up to the cursor, takes the top row with it.
            if (at(params, 0, 0) == 1 || at(params, 0, 0) == 2) lost_ = true;
            return;
        default:
            as_is();
            return;
    }
}

// A cursor row of the child's screen is the console's row below it; the column stays.
void status_guard::row_moved(char command, std::string& out) {
    std::vector<int> p = numbers(std::string_view(pending_).substr(2));
    int row = std::min(at(p, 0, 1) + 1, rows_);
    out += "\x1b[" + std::to_string(row);
    if (command != 'd' && p.size() > 1 && p[1] > 0) out += ";" + std::to_string(p[1]);
    out.push_back(command);
}

// The child's region, one row down; none is the whole of the child's screen.
void status_guard::region(std::string& out) {
    std::vector<int> p = numbers(std::string_view(pending_).substr(2));
    int top = std::min(at(p, 0, 1) + 1, rows_);
    int bottom = std::min(at(p, 1, rows_ - 1) + 1, rows_);
    out += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
    // Setting a region sends the cursor home: the child's home, not the status row.
    if (!child_origin_) out += "\x1b[2;1H";
}

}  // namespace kestle::platform
