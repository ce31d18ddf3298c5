// The signature added at the end of a composed text: the caller's own file of that name, or the
// system's "sig" lines expanded as templates.
#pragma once

#include <string_view>

namespace kestle::messages {

struct context;

// Adds the signature of that name ("mailsig" for letters, a forum's sig for its articles) to
// the body being composed: to the work file when the body is there, else to the editor's buffer
// when at least five of its lines are free (lines beyond its last are dropped).
void add_signature(context& n, std::string_view name);

}  // namespace kestle::messages
