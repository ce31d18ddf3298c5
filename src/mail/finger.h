// Finger and expand: what the mail address expansion makes of a name, shown to the caller.
#pragma once

#include <string_view>

namespace kestle::mail {

struct context;

// Each address the name expands to: a local user's account, calls, posts, mail and plan; a
// redirection or a remote address as such.
void finger_command(context& n, std::string_view argument);
// The addresses the text expands to, numbered, each local user with his identity.
void expand_command(context& n, std::string_view argument);

}  // namespace kestle::mail
