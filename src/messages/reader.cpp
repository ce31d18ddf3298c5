// The news reader. Stand-ins until the reader work is written.
#include "messages/reader.h"

#include "messages/context.h"

namespace kestle::messages {

void read_command(context&) {}
void browse_command(context&) {}
void new_command(context&) {}
void rn_command(context&) {}
int show_article(context&, std::int32_t) {
    return 0;
}
text_ref current_article_text(context&) {
    return {1, {}, 0, 0};
}

}  // namespace kestle::messages
