// The local news spool: one file per article, named by its number, one directory per forum.
// Ranges, stats and listings are answered from a per-forum index of article numbers and headers
// when it is current, and from the directory itself otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/forum_file.h"

namespace kestle::messages {

struct context;

// The directory of a forum: dir, or base_dir and the name; dots become slashes and every
// component is cut to pathwidth. A LOCAL forum's directory is made when missing. Empty for a
// forum that has neither dir nor base_dir.
std::string spool_directory(context& n, const config::forum_entry& forum);
// The path of an article of the current forum.
std::string article_path(context& n, std::int32_t number);
// The number a spool file's name reads as: its leading decimal digits. 0 (not an article) when
// it has none, when they read as 0, or when they are more than a 32-bit number holds.
std::int32_t article_number(std::string_view name);

}  // namespace kestle::messages
