// Text files with their embedded codes, paged; named texts and menus.
#pragma once

#include <string>
#include <string_view>

namespace kestle {
struct node;

namespace shell {

void show_file(node& n, const std::string& path);
// A text under text/; 1 when it existed (a missing text is silent).
int show_text(node& n, std::string_view name);
void show_menu(node& n, std::string_view name);

}  // namespace shell
}  // namespace kestle
