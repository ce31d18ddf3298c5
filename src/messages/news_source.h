// The eight news operations of the current forum, filled by the forum's type when it is
// selected: the local spool for LOCAL and USENET forums, the NNTP client for NNTP forums.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestle::messages {

struct context;

struct news_ops {
    int (*news_open)(context& n);  // negative on failure
    void (*news_close)(context& n);
    // No path: shows the article, non-zero when it was there. A path: copies it there.
    int (*news_read)(context& n, std::int32_t number, const std::string* path);
    void (*news_range)(context& n);  // sets the current forum's low and high
    // The article at or next to number in direction (+1, -1), 0 when none; sets current_article.
    std::int32_t (*news_stat)(context& n, std::int32_t number, int direction);
    int (*news_post)(context& n, std::string_view forum, const std::string& article_path);
    void (*news_list)(context& n, std::string_view header_name, std::int32_t first,
                      std::int32_t last);
    void (*news_peek)(context& n, std::int32_t number);  // fills the header set
};

const news_ops& local_spool_ops();

// Installs the operations of the current forum's type and opens it: the open's result, or -1
// for a type that has no news source.
int install_news_source(context& n);

}  // namespace kestle::messages
