// The sysop's console: a screen with a status row on top and a keyboard that gives PC key codes.
// The call core writes through it; what stands behind it is a terminal, a plain stream, a file
// for a detached console, or a memory double in tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestle::platform {

class console {
  public:
    virtual ~console() = default;

    // Screen. Bytes are shown as they come: the caller has already turned line feeds into
    // carriage return and line feed.
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
    virtual int column() const = 0;  // cursor column from 0, followed from what was written
    virtual int columns() const = 0;
    virtual int rows() const = 0;
    // Whether the console can place the cursor and colour text (a terminal).
    virtual bool is_screen() const = 0;
    virtual void show_status(std::string_view text) = 0;  // the top row
    virtual void clear() = 0;  // everything below the status row; cursor to the second row
    // PC text attributes: low nibble foreground, high nibble background (7 normal, 0x70 reverse).
    virtual void set_attribute(int attribute) = 0;
    // Blank the window from (left, top) to (right, bottom), counted from 0, in an attribute.
    virtual void clear_window(int left, int top, int right, int bottom, int attribute) = 0;
    virtual void move_cursor(int column, int row) = 0;
    virtual void save_cursor() = 0;
    virtual void restore_cursor() = 0;
    // A character of the PC's code page 437 (frame characters), shown as the terminal can.
    virtual void write_cp437(unsigned char c) = 0;
    // The text screen and the cursor kept aside and put back, around the sysop's pop-up boxes;
    // saves do not nest.
    virtual void save_screen() {}
    virtual void restore_screen() {}

    // Keyboard. A plain key is its character; an Alt or function key its scan code times 256.
    virtual bool has_keyboard() const = 0;
    virtual int poll_key() = 0;                // the next key without waiting, or -1
    virtual int peek_key() = 0;                // the same, but the key stays waiting
    virtual bool keyboard_closed() const = 0;  // the keyboard's input has ended for good
    virtual int input_fd() const = 0;          // to wait on, -1 when there is none
    // How long a waiter should sleep at most before polling again (an escape key half read).
    virtual int wake_within_ms() const { return -1; }
    // The terminal was resized: take the new size and redraw what the console keeps.
    virtual void refresh_size() {}

    // A child program. Where its output goes when it is given the console's screen (-1: the
    // console has nowhere to show it, as a detached one).
    virtual int output_fd() const { return -1; }
    // The terminal goes to a child for the time it runs: in the mode it had before the
    // console took it, everything written so far shown; take_back makes it the console's again.
    virtual void lend() { flush(); }
    virtual void take_back() {}
    // With protected false the status row is blank and free for the child (a full-screen
    // program); true keeps it for the status line again and redraws it.
    virtual void protect_status_row(bool) {}
};

// The terminal the program runs in, in raw mode, with the status row kept by a scroll region.
std::unique_ptr<console> make_terminal_console(int in_fd, int out_fd);
// A keyboard that is a plain stream (a pipe or file) and a screen without cursor control.
// keyboard_fd -1 gives a console without a keyboard: a detached console writing to out_fd.
std::unique_ptr<console> make_stream_console(int keyboard_fd, int out_fd, bool own_out_fd);

}  // namespace kestle::platform
