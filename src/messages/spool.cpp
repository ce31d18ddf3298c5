// The local spool. Stand-ins until the spool work is written.
#include "messages/spool.h"

#include "messages/context.h"
#include "messages/news_source.h"

namespace kestle::messages {

std::string spool_directory(context&, const config::forum_entry&) {
    return {};
}
std::string article_path(context&, std::int32_t) {
    return {};
}

namespace {
int open_(context&) {
    return 0;
}
void close_(context&) {}
int read_(context&, std::int32_t, const std::string*) {
    return 0;
}
void range_(context&) {}
std::int32_t stat_(context&, std::int32_t, int) {
    return 0;
}
int post_(context&, std::string_view, const std::string&) {
    return -1;
}
void list_(context&, std::string_view, std::int32_t, std::int32_t) {}
void peek_(context&, std::int32_t) {}
const news_ops ops{open_, close_, read_, range_, stat_, post_, list_, peek_};
}  // namespace

const news_ops& local_spool_ops() {
    return ops;
}
const news_ops& nntp_standin_ops() {
    return ops;
}

}  // namespace kestle::messages
