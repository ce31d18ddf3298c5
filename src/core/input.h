// Line input: the key reader, the line editor with its echo and word wrap, and the splitting of
// a line into the words and fields every command reads.
#pragma once

#include <string_view>

namespace kestle {
struct node;

namespace core {

inline constexpr int typed_line_limit = 80;  // typing stops storing here

int get_key(node& n);
int map_case(node& n, int ch);
void add_char(node& n, int ch);
void erase_char(node& n);
void read_line(node& n);
// Sends the formatted prompt (nullptr for none), reads a line and splits it.
int prompt_and_read(node& n, const char* format, ...) __attribute__((format(printf, 2, 3)));
void split_line(node& n, std::string_view text);

}  // namespace core
}  // namespace kestle
