// Serving one call: entry, login, the after-login steps and the command loop.
#pragma once

#include <optional>
#include <string>

namespace kestle {
struct node;

namespace core {

void per_call_reset(node& n);
// Serves one call for an optional preset user; returns only by unwinding.
[[noreturn]] void serve_call(node& n, std::optional<std::string> preset);
[[noreturn]] void command_loop(node& n);

}  // namespace core
}  // namespace kestle
