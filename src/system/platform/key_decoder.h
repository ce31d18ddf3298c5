// Turns the bytes a terminal sends for its keys into PC keyboard codes: a plain key is its
// character, an Alt or function key is its scan code times 256. Pure: bytes in, keys out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace kestle::platform {

namespace scan {
inline constexpr int f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F, f6 = 0x40, f7 = 0x41,
                     f8 = 0x42, f9 = 0x43, f10 = 0x44, f11 = 0x85, f12 = 0x86;
inline constexpr int home = 0x47, up = 0x48, page_up = 0x49, left = 0x4B, right = 0x4D, end = 0x4F,
                     down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53, back_tab = 0x0F;
// The scan code of Alt and a letter or digit, 0 when there is none.
int alt_key(unsigned char c);
}  // namespace scan

class key_decoder {
  public:
    // alt_keys: escape and a letter or digit is Alt and that key (a terminal's keyboard). A
    // caller's line has no Alt keys: there the escape is a key of its own and the letter follows.
    explicit key_decoder(bool alt_keys = true) : alt_keys_(alt_keys) {}

    void feed(unsigned char byte);
    // The rest of an escape sequence did not come in time: what was held back becomes keys.
    void timeout();
    // An escape sequence has been started and not finished.
    bool pending() const { return state_ != state::ground; }
    bool has_key() const { return !keys_.empty(); }
    int pop_key();
    int peek_key() const { return keys_.front(); }

  private:
    enum class state { ground, escape, csi, ss3 };
    void finish_csi(unsigned char final);
    void finish_ss3(unsigned char final);
    void emit(int key) { keys_.push_back(key); }
    void emit_extended(int scan_code) { keys_.push_back(scan_code << 8); }

    bool alt_keys_;
    state state_ = state::ground;
    std::string params_;
    bool linux_fkey_ = false;
    bool overlong_ = false;  // more parameter bytes than any key sends: swallowed to the end
    std::deque<int> keys_;
};

}  // namespace kestle::platform
