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
                overlong_ = false;
            } else if (b == 'O') {
                state_ = state::ss3;
            } else if (b == 27) {
                emit(27);  // the first escape stood alone; the second may start a sequence
            } else if (int s = alt_keys_ ? scan::alt_key(b) : 0) {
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
                    overlong_ = true;  // no key has a sequence this long: drop all of it
                return;
            }
            state_ = state::ground;
            if (b >= 0x40 && b <= 0x7E && !overlong_) finish_csi(b);
            return;  // a control byte inside a sequence ends it unrecognised
        case state::ss3:
            state_ = state::ground;
            finish_ss3(b);
            return;
    }
}

namespace {

struct final_key {
    int code;  // the final byte of the sequence, or its number before "~"
    int scan_code;
};

// ESC [ <letter> and ESC O <letter>.
constexpr final_key letter_keys[] = {{'A', scan::up},   {'B', scan::down},    {'C', scan::right},
                                     {'D', scan::left}, {'H', scan::home},    {'F', scan::end},
                                     {'P', scan::f1},   {'Q', scan::f2},      {'R', scan::f3},
                                     {'S', scan::f4},   {'Z', scan::back_tab}};

// ESC [ <number> ~ in the VT220 and xterm forms.
constexpr final_key tilde_keys[] = {
    {1, scan::home},      {2, scan::insert}, {3, scan::del},  {4, scan::end},  {5, scan::page_up},
    {6, scan::page_down}, {7, scan::home},   {8, scan::end},  {11, scan::f1},  {12, scan::f2},
    {13, scan::f3},       {14, scan::f4},    {15, scan::f5},  {17, scan::f6},  {18, scan::f7},
    {19, scan::f8},       {20, scan::f9},    {21, scan::f10}, {23, scan::f11}, {24, scan::f12}};

template <std::size_t N>
int lookup(const final_key (&table)[N], int code) {
    for (const auto& k : table)
        if (k.code == code) return k.scan_code;
    return 0;
}

}  // namespace

void key_decoder::finish_ss3(unsigned char f) {
    if (int s = lookup(letter_keys, f)) emit_extended(s);
}

void key_decoder::finish_csi(unsigned char f) {
    // Modifier parameters (";3" for Alt and so on) are ignored: the key stays the key.
    int s = f == '~' ? lookup(tilde_keys, std::atoi(params_.c_str())) : lookup(letter_keys, f);
    if (s) emit_extended(s);
}

void key_decoder::timeout() {
    switch (state_) {
        case state::ground:
            return;
        case state::escape:
            emit(27);
            break;
        case state::csi:
            if (overlong_) break;
            emit(27);
            emit('[');
            if (linux_fkey_) emit('[');
            for (char c : params_)
                emit(static_cast<unsigned char>(c));
            break;
        case state::ss3:
            emit(27);
            emit('O');
            break;
    }
    state_ = state::ground;
    params_.clear();
    linux_fkey_ = false;
    overlong_ = false;
}

}  // namespace kestle::platform
