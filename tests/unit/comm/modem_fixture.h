// What the modem's tests share: a test node whose line is a modem on the fake clock, not yet
// opened (the wait for a call opens it), and the console's text with plain line feeds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "modem_line.h"
#include "node/node.h"
#include "support/files.h"
#include "support/test_node.h"

namespace kestle::testing {

struct modem_node {
    modem_node() {
        auto line = std::make_unique<modem_line>(t.clock());
        modem = line.get();
        n().line.port = std::move(line);
        n().line.open = false;
        n().cfg.initialize = "ATZ";
        // The channel file's call count, shown while waiting.
        write_file(n().cfg.data_file, "41\n7\nbob (Bob)\n");
    }

    node& n() { return t.n(); }
    // What the console shows, "\r\n" read as "\n".
    std::string screen() {
        std::string s;
        const std::string& raw = t.console().screen;
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) s.push_back(raw[i]);
        return s;
    }
    void clear_screen() { t.console().screen.clear(); }
    void keys(std::string_view typed) { t.console().type(typed); }

    test_node t;
    modem_line* modem;
};

}  // namespace kestle::testing
