// The fixture the message tests share: a test node at a local call whose keyboard ends the call
// when its keys run out, with helpers for message files and for what the caller saw.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "messages/headers.h"
#include "node/node.h"
#include "support/test_node.h"

namespace kestle::testing {

class messages_fixture : public ::testing::Test {
  protected:
    messages_fixture() { t.console().close_when_empty = true; }

    node& n() { return t.n(); }
    messages::header_state& hdr() { return n().msg.hdr; }

    // What the caller saw so far, with the line ends as the program wrote them (the console
    // gets CR LF for each line feed).
    std::string shown() {
        const std::string& s = t.console().screen;
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
            out.push_back(s[i]);
        }
        return out;
    }
    void forget_shown() { t.console().screen.clear(); }
    void keys(std::string_view typed) { t.console().type(typed); }

    // A file under the temporary root.
    std::string path(const std::string& name) { return (t.root() / name).string(); }
    std::string put(const std::string& name, std::string_view text) {
        write_file(t.root() / name, text);
        return path(name);
    }
    std::string contents(const std::string& name) { return read_file(t.root() / name); }
    std::string errors_log() { return read_file(t.root() / "kestle/admin/errors"); }

    // Sets the static ignore and alter lists and applies them, as start-up does.
    void lists(config::word_list ignore, config::word_list alter = {}) {
        n().cfg.ignore = std::move(ignore);
        n().cfg.alter = std::move(alter);
        messages::init_headers(n());
    }

    test_node t;
};

}  // namespace kestle::testing
