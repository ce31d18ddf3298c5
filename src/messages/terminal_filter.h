// The guard between stored message text and the caller's terminal: colours and cursor moves pass,
// the sequences that retitle, reprogram or question the terminal do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestle::messages {

// Articles and letters come from strangers. Boards' art needs the colour, cursor and erase
// sequences, so those pass unchanged; but a terminal string (OSC, DCS, APC, PM, SOS) can set the
// caller's window title, program keys or fonts, and some requests make the terminal type an
// answer back into the line as if the caller had typed it. Those are taken out here.
//
// What passes:
//   - text, with the C0 controls that only move the cursor or ring (BS, HT, VT, FF, CR, BEL...);
//   - CSI sequences without intermediates for SGR (m), cursor moves (A-G, H, f, d, e, a, `, I, Z),
//     erase and edit (J but 3J, K, X, @, P, L, M, and the selective ?J ?K), scrolling (S, T with
//     at most one parameter), saving the cursor (s, u), tab stops (g), and autowrap (?7, =7);
//   - ESC 7, ESC 8, ESC D, ESC E, ESC M and the designation of ASCII (ESC ( B and the like).
// What would outlast the message is dropped too: scroll regions (r), erasing the saved lines
// (3J), other modes (insert mode, a hidden cursor, origin mode, the other screen) and other
// character sets, which would stay in force for the prompts that follow.
// Everything else that begins with ESC or CSI is dropped whole: the device status and cursor
// reports (n), device attributes (c, >c, =c), window reports (t), DECREQTPARM (x), mode requests
// ($p), key redefinition (p), media copy (i), mouse and keyboard modes, ESC Z, ESC c...
// Terminal strings are dropped up to their ST (ESC \, 0x9C) or BEL. ENQ (which makes a terminal
// send its answerback text), SO, SI and CAN (which starts a ZMODEM download in many terminal
// programs) are dropped too.
//
// Eight-bit forms: a single byte from 0x80 up is a letter of the boards' character set (CP437:
// 0x90 is an E with an acute accent, 0x9B a cent sign) and passes, as it does in the names and
// texts callers store. The UTF-8 forms of the C1 controls (C2 80..9F) are controls to a UTF-8
// terminal: the string introducers among them (C2 90, 98, 9D, 9E, 9F) open a string and C2 9B a
// CSI as above (a kept CSI goes out in its seven-bit form); the rest are dropped.
//
// A sequence or string still open when its line ends is dropped there and nothing of it carries
// into the next line: the terminal never saw its introducer, so what follows is shown as text
// (and filtered again). An unterminated string thus hides at most the rest of its own line.
class terminal_filter {
  public:
    // The next bytes of the current line; what may reach the terminal is appended to out.
    void feed(std::string_view bytes, std::string& out);
    // The line ends here (the display adds its own line end).
    void end_line(std::string& out);
    // A new message: forget everything.
    void reset();
    // Nothing open: no sequence, string or lead byte waiting.
    bool idle() const { return mode_ == mode::text && !lead_c2_; }

  private:
    enum class mode : std::uint8_t {
        text,
        escape,        // after ESC
        designation,   // after ESC ( ) * +: one more byte
        escape_other,  // after ESC and an intermediate: dropped up to its final byte
        csi,           // collecting a control sequence
        string,        // inside a terminal string: dropped
        string_escape  // ESC inside a terminal string: ST when a backslash follows
    };

    void byte(unsigned char c, std::string& out);
    void text_byte(unsigned char c, std::string& out);
    void c1(unsigned char c, std::string& out);
    void finish_csi(unsigned char final_byte, std::string& out);
    void emit(unsigned char c, std::string& out);

    mode mode_ = mode::text;
    bool lead_c2_ = false;  // a C2 byte waits: a UTF-8 C1 control or a letter
    bool csi_overlong_ = false;
    std::string held_;        // the CSI's parameter and intermediate bytes; the designation
    unsigned char last_ = 0;  // the last byte given out on this line
};

// A whole line through a fresh filter (tests, and one-line texts).
std::string filter_terminal_line(std::string_view line);

}  // namespace kestle::messages
