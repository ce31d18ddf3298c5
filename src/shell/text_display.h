// Text files with their embedded codes, paged; named texts and menus.
#pragma once

#include <string>
#include <string_view>

namespace kestle::shell {

struct context;

void show_file(context& n, const std::string& path);
// A text under text/; 1 when it existed (a missing text is silent).
int show_text(context& n, std::string_view name);
void show_menu(context& n, std::string_view name);

}  // namespace kestle::shell
