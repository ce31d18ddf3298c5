// The fixture the call core's tests share: a test node whose keyboard ends when its keys run out,
// and helpers to read back what reached the line and to catch the ending of a call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/ending.h"
#include "support/test_node.h"
#include "timed_line.h"

namespace kestle::testing {

class core_fixture : public ::testing::Test {
  protected:
    // A local test that reads more keys than it queued ends its call instead of waiting forever.
    core_fixture() { t.console().close_when_empty = true; }

    node& n() { return t.n(); }
    std::string sent() { return t.line().sent; }
    std::string screen() { return t.console().screen; }
    // What the caller typed that is still waiting on the line.
    std::string waiting() {
        const auto& q = t.line().input;
        return std::string(q.begin(), q.end());
    }
    void keys_at_console(std::initializer_list<int> keys) {
        for (int k : keys)
            t.console().keys.push_back(k);
    }

    test_node t;
};

// Puts a remote caller on a line that runs on the test node's fake clock.
inline timed_line& remote_on_timed_line(test_node& t) {
    auto line = std::make_unique<timed_line>(t.clock());
    timed_line& typed = *line;
    t.go_remote(std::move(line));
    return typed;
}

// A local call with the scripted line still attached, to show that nothing uses it.
inline void back_to_local(node& n) {
    n.call.local_call = 1;
    n.call.port_idle = 1;
}

}  // namespace kestle::testing
