// Everything said to the caller: the character sink with its stop keys, formatted output,
// terminal control, the console status line, boxes and the "more" pager.
#pragma once

#include <string>
#include <string_view>

namespace kestle::core {

struct context;

inline constexpr int key_ctrl_c = 3;
inline constexpr int key_ctrl_s = 19;

int send_char(context& n, int ch);
// The same, the line left out when to_line is false.
int send_char(context& n, int ch, bool to_line);
// A key the caller typed, shown back: on the console, and on the line unless his own terminal
// shows it already.
int echo_typed(context& n, int ch);
// Formats (at most 1023 characters) and sends. Returns the waiting stop key when it is a space
// (32) or ctrl-C (3), else 0; the print itself is only broken off while output_break_mode is set.
int caller_printf(context& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
int caller_print(context& n, std::string_view text);
void console_printf(context& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console_print(context& n, std::string_view text);
void send_control(context& n, std::string_view sequence);
void clear_screen(context& n);
void highlight_on(context& n);
void highlight_off(context& n);
int set_terminal_type(context& n, std::string_view name);
void show_status_line(context& n, std::string_view text);
int more_prompt(context& n);
// The rows of the caller's window: the console's at a local call, the line's when it knows
// them (a terminal); 0 when nobody knows.
int window_rows(context& n);
// lines_per_page: the caller's own page length when the record gives one (10 to 100), else as
// many lines as the caller's window holds, else 21.
void set_page_length(context& n);
// Writes what the echo file has been given so far.
void flush_echo(context& n);
// A framed window on the console alone, for the sysop's pop-ups: blanked in the window colour,
// a frame of code-page 437 box characters, and the title (if any) centred on its top edge.
// Columns 1 to 80 and rows 1 to 25, as the console's text coordinates are counted; the box is
// kept to the screen. The window colour stays set for what is written inside.
void draw_box(context& n, std::string_view title, int left, int top, int right, int bottom);
// The status line's text now: the last caller while nobody is logged in, else the bar template.
void refresh_status_line(context& n);

}  // namespace kestle::core
