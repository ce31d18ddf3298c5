// The command shell's state in the node.
#pragma once

#include <array>
#include <string>

namespace kestle::shell {

struct shell_state {
    std::string command_word;          // the command word in upper case, for the %i escape
    bool command_word_secret = false;  // it holds a password: shown to the caller only
    int template_depth = 0;  // a forum title expanded inside a template does not expand %B again
    std::array<bool, 73> disabled{};  // rows of the command table named by the disable list
};

}  // namespace kestle::shell
