// Topic collections (help, info, words): a directory with a menu and one file or sub-collection
// per topic, browsed at a "Topic?" prompt.
#pragma once

#include <string>
#include <string_view>

namespace kestle::shell {

struct context;

// The path of a topic file under the kestle directory, each part cut to pathwidth characters.
std::string topic_path(const context& n, std::string_view collection, std::string_view topic);
void show_topic(context& n, std::string_view collection, std::string_view arguments,
                std::string_view topic);
void browse_topics(context& n, std::string_view collection, std::string_view arguments,
                   std::string_view label);

}  // namespace kestle::shell
