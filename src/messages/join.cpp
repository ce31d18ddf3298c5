// Join lists. Stand-ins until the join work is written.
#include "messages/join.h"

#include "messages/context.h"

namespace kestle::messages {

int load_join_list(context&) {
    return 0;
}
void save_join_list(context&) {}
void join_command(context&) {}

}  // namespace kestle::messages
