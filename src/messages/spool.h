// The local news spool: one file per article, named by its number, one directory per forum.
// Ranges, stats and listings are answered from a per-forum index of article numbers and headers
// when it is current, and from the directory itself otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "config/forum_file.h"

namespace kestle::messages {

struct context;

// The directory of a forum: dir, or base_dir and the name; dots become slashes and every
// component is cut to pathwidth. A LOCAL forum's directory is made when missing.
std::string spool_directory(context& n, const config::forum_entry& forum);
// The path of an article of the current forum.
std::string article_path(context& n, std::int32_t number);

}  // namespace kestle::messages
