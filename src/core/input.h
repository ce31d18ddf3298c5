// Line input: the key reader, the line editor with its echo and word wrap, and the splitting of
// a line into the words and fields every command reads.
#pragma once

#include <string_view>

namespace kestle::core {

struct context;

inline constexpr int typed_line_limit = 80;  // typing stops storing here

int get_key(context& n);
int map_case(context& n, int ch);
void add_char(context& n, int ch);
void erase_char(context& n);
void read_line(context& n);
// Sends the formatted prompt (nullptr for none), reads a line and splits it.
int prompt_and_read(context& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void split_line(context& n, std::string_view text);

}  // namespace kestle::core
