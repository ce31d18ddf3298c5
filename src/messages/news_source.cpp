// Installing a forum's news operations. Stand-ins until the spool work is written.
#include "messages/news_source.h"

#include "messages/context.h"

namespace kestle::messages {

int install_news_source(context&) {
    return -1;
}

}  // namespace kestle::messages
