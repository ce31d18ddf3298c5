// The reader's command processor: the 27 command letters shared by the line and the hot-key
// styles, with listing, searching, catching up and unsubscribing.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestle::messages {

struct context;

// What a command asks for next: a key to run as the next command (above 0), or one of these.
inline constexpr int result_continue = 0;
inline constexpr int result_stop_all = -1;
inline constexpr int result_next_forum = -2;
inline constexpr int result_end_of_articles = -3;

// Runs one command line (a single key is a line of one letter) in the current forum.
int run_reader_command(context& n, std::string_view line);

// The keys that, typed at the pager during an article, become the next command.
bool is_article_display_key(int key);

}  // namespace kestle::messages
