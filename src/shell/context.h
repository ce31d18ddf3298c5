// The command shell's context: the call core's, with the shell's own state. Parts above the
// shell see it as the base of their contexts; the node at the top owns the one copy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "shell/commands.h"
#include "shell/escapes.h"

namespace kestle::shell {

struct state {
    std::string command_word;          // the command word in upper case, for the %i escape
    bool command_word_secret = false;  // it holds a password: shown to the caller only
    int template_depth = 0;     // a forum title expanded inside a template does not expand %B again
    command_bindings commands;  // the handlers the parts give the rows, and the disabled rows
    escape_table escapes;       // the values the parts give the escapes of templates
    // While an extern entry's command is expanded, %i gives this (the extern argument, whole)
    // in place of the command word.
    const std::string* extern_argument = nullptr;
    // A command word that names an extern file (in lower case): the outside programs run its
    // menu. Until they are installed the dispatcher says the command is not there yet.
    std::function<void(std::string_view group)> extern_command;
};

struct context : virtual core::context {
    shell::state shell;
};

}  // namespace kestle::shell
