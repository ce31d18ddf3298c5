// Everything said to the caller: the character sink with its stop keys, formatted output,
// terminal control, the console status line, boxes and the "more" pager.
#pragma once

#include <string>
#include <string_view>

namespace kestle {
struct node;

namespace core {

inline constexpr int key_ctrl_c = 3;
inline constexpr int key_ctrl_s = 19;

int send_char(node& n, int ch);
// Formats (at most 1023 characters) and sends. Returns the waiting stop key when it is a space
// (32) or ctrl-C (3), else 0; the print itself is only broken off while output_break_mode is set.
int caller_printf(node& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
int caller_print(node& n, std::string_view text);
void console_printf(node& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console_print(node& n, std::string_view text);
void send_control(node& n, std::string_view sequence);
void clear_screen(node& n);
void highlight_on(node& n);
void highlight_off(node& n);
int set_terminal_type(node& n, std::string_view name);
void show_status_line(node& n, std::string_view text);
void status_line_hook(node& n, bool on);
void draw_box(node& n, int left, int top, int right, int bottom, std::string_view title);
int more_prompt(node& n);
// The status line's text now: the last caller while nobody is logged in, else the bar template.
void refresh_status_line(node& n);

}  // namespace core
}  // namespace kestle
