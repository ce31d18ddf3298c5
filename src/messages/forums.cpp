// The forum table. Stand-ins until the forum work is written.
#include "messages/forums.h"

#include "messages/context.h"

namespace kestle::messages {

config::forum_entry* forum_state::current() {
    if (current_set < 0 || current_forum < 0) return nullptr;
    return &sets[static_cast<std::size_t>(current_set)]
                .forums[static_cast<std::size_t>(current_forum)];
}
const config::forum_entry* forum_state::current() const {
    return const_cast<forum_state*>(this)->current();
}

void load_forums(context&) {}
int select_forum(context&, std::string_view) {
    return 0;
}
int forum_access(context&, std::string_view) {
    return 0;
}

}  // namespace kestle::messages
