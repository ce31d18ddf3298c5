// Installing a forum's news operations by its type, and the table of a forum that has no news
// source.
#include "messages/news_source.h"

#include "messages/context.h"
#include "messages/nntp.h"

namespace kestle::messages {

namespace {

// Operations that find nothing and take nothing: what a forum without a working source gets,
// so that no operation of the forum before is used for it by mistake.
int refused_open(context&) {
    return -1;
}
void nothing_close(context&) {}
int nothing_read(context&, std::int32_t, const std::string*) {
    return 0;
}
void empty_range(context& n) {
    if (config::forum_entry* f = n.msg.forums.current()) f->low = f->high = 0;
}
std::int32_t nothing_stat(context&, std::int32_t, int) {
    return 0;
}
int refused_post(context&, std::string_view, const std::string&) {
    return -1;
}
void nothing_list(context&, std::string_view, std::int32_t, std::int32_t) {}
void nothing_peek(context& n, std::int32_t) {
    clear_headers(n);
}

const news_ops no_source{refused_open, nothing_close, nothing_read, empty_range,
                         nothing_stat, refused_post,  nothing_list, nothing_peek};
}  // namespace

int install_news_source(context& n) {
    auto& s = n.msg.forums;
    const config::forum_entry* f = s.current();
    // Whatever the forum before had is gone first: a forum refused below must not be read
    // through it.
    s.ops = &no_source;
    if (!f) return -1;
    switch (f->type) {
        case config::forum_local:
        case config::forum_usenet:
            s.ops = &local_spool_ops();
            break;
        case config::forum_nntp:
            s.ops = &nntp_ops();
            break;
        default:
            return -1;  // no news source belongs to the type
    }
    return s.ops->news_open(n);
}

}  // namespace kestle::messages
