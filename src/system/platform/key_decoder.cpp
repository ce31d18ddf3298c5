// Escape sequences of xterm, VT220 and the Linux console mapped to PC scan codes.
#include "system/platform/key_decoder.h"

#include <cstdlib>

namespace kestle::platform {

int scan::alt_key(unsigned char c) {
    // Scan codes of the letter keys of a PC keyboard, a to z.
    static constexpr unsigned char letters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (c >= 'a' && c <= 'z') return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
    if (c >= '1' && c <= '9') return 0x78 + (c - '1');
    if (c == '0') return 0x81;
    return 0;
}

int key_decoder::pop_key() {
    int k = keys_.front();
    keys_.pop_front();
    return k;
}

void key_decoder::feed(unsigned char b) {
    switch (state_) {
        case state::ground:
            if (b == 27)
                state_ = state::escape;
            else
                emit(b);
            return;
        case state::escape:
            if (b == '[') {
                state_ = state::csi;
                params_.clear();
                linux_fkey_ = false;
            } else if (b == 'O') {
                state_ = state::ss3;
            } else if (b == 27) {
                emit(27);  // the first escape stood alone; the second may start a sequence
            } else if (int s = scan::alt_key(b)) {
                emit_extended(s);
                state_ = state::ground;
            } else {
                emit(27);
                state_ = state::ground;
                feed(b);
            }
            return;
        case state::csi:
            if (params_.empty() && !linux_fkey_ && b == '[') {
                linux_fkey_ = true;  // the Linux console's F1..F5: ESC [ [ A..E
                return;
            }
            if (linux_fkey_) {
                if (b >= 'A' && b <= 'E') emit_extended(scan::f1 + (b - 'A'));
                linux_fkey_ = false;
                state_ = state::ground;
                return;
            }
            if (b >= 0x20 && b <= 0x3F) {
                if (params_.size() < 16)
                    params_.push_back(static_cast<char>(b));
                else
                    state_ = state::ground;  // no key has a sequence this long: drop it
                return;
            }
            state_ = state::ground;
            if (b >= 0x40 && b <= 0x7E) finish_csi(b);
            return;  // a control byte inside a sequence ends it unrecognised
        case state::ss3:
            state_ = state::ground;
            finish_ss3(b);
            return;
    }
}

void key_decoder::finish_ss3(unsigned char f) {
    switch (f) {
        case 'P': case 'Q': case 'R': case 'S': emit_extended(scan::f1 + (f - 'P')); break;
        case 'A': emit_extended(scan::up); break;
        case 'B': emit_extended(scan::down); break;
        case 'C': emit_extended(scan::right); break;
        case 'D': emit_extended(scan::left); break;
        case 'H': emit_extended(scan::home); break;
        case 'F': emit_extended(scan::end); break;
        default: break;
    }
}

void key_decoder::finish_csi(unsigned char f) {
    // Modifier parameters (";3" for Alt and so on) are ignored: the key stays the key.
    int first = std::atoi(params_.c_str());
    if (f == '~') {
        switch (first) {
            case 1: case 7: emit_extended(scan::home); break;
            case 2: emit_extended(scan::insert); break;
            case 3: emit_extended(scan::del); break;
            case 4: case 8: emit_extended(scan::end); break;
            case 5: emit_extended(scan::page_up); break;
            case 6: emit_extended(scan::page_down); break;
            case 11: case 12: case 13: case 14: case 15:
                emit_extended(scan::f1 + (first - 11));
                break;
            case 17: case 18: case 19: case 20: case 21:
                emit_extended(scan::f6 + (first - 17));
                break;
            case 23: emit_extended(scan::f11); break;
            case 24: emit_extended(scan::f12); break;
            default: break;
        }
        return;
    }
    switch (f) {
        case 'A': emit_extended(scan::up); break;
        case 'B': emit_extended(scan::down); break;
        case 'C': emit_extended(scan::right); break;
        case 'D': emit_extended(scan::left); break;
        case 'H': emit_extended(scan::home); break;
        case 'F': emit_extended(scan::end); break;
        case 'P': case 'Q': case 'R': case 'S': emit_extended(scan::f1 + (f - 'P')); break;
        case 'Z': emit_extended(scan::back_tab); break;
        default: break;
    }
}

void key_decoder::timeout() {
    switch (state_) {
        case state::ground: return;
        case state::escape: emit(27); break;
        case state::csi:
            emit(27);
            emit('[');
            if (linux_fkey_) emit('[');
            for (char c : params_) emit(static_cast<unsigned char>(c));
            break;
        case state::ss3:
            emit(27);
            emit('O');
            break;
    }
    state_ = state::ground;
    params_.clear();
    linux_fkey_ = false;
}

}  // namespace kestle::platform
