// The fixture of the spool tests: a test node with one forum current whose spool directory lies
// in the temporary tree, helpers to put articles and other names there, and what the caller saw.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "messages/news_source.h"
#include "messages/spool.h"
#include "node/node.h"
#include "support/test_node.h"

namespace kestle::testing {

// The console's text with its line ends as the program wrote them.
inline std::string written(const std::string& screen) {
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n') continue;
        out.push_back(screen[i]);
    }
    return out;
}

class spool_fixture : public ::testing::Test {
  public:
    spool_fixture() {
        t.console().close_when_empty = true;
        n().out.lines_per_page = 1000;
        // The temporary tree's own names are longer than the usual width.
        n().cfg.pathwidth = 64;
        use_forum("comp.test", config::forum_usenet);
    }

    node& n() { return t.n(); }
    const messages::news_ops& ops() { return messages::local_spool_ops(); }

    // One forum set with this forum current, its spool under the tree's spool directory.
    config::forum_entry& use_forum(const std::string& name, std::int16_t type) {
        auto& f = n().msg.forums;
        f.sets.clear();
        config::forum_set set;
        config::forum_entry e;
        e.name = name;
        e.type = type;
        e.base_dir = (t.root() / "spool").string();
        set.forums.push_back(e);
        f.sets.push_back(set);
        f.current_set = f.current_forum = 0;
        f.current_article = 0;
        return *f.current();
    }
    config::forum_entry& forum() { return *n().msg.forums.current(); }
    std::filesystem::path dir() { return messages::spool_directory(n(), forum()); }

    // An article with a subject, a sender and a short body.
    void article(std::int32_t number, const std::string& subject,
                 const std::string& from = "someone@example.org") {
        put(std::to_string(number), "Path: here!there\nFrom: " + from + "\nSubject: " + subject +
                                        "\nMessage-ID: <" + std::to_string(number) +
                                        "@example.org>\n\nThe body of " + subject + ".\n");
    }
    // Any name in the spool directory with this content.
    void put(const std::string& name, std::string_view text) { write_file(dir() / name, text); }
    void remove(const std::string& name) { std::filesystem::remove_all(dir() / name); }
    void remove(std::int32_t number) { remove(std::to_string(number)); }

    std::string shown() { return written(t.console().screen); }
    void forget_shown() { t.console().screen.clear(); }
    std::string header(std::string_view name) {
        std::string* v = messages::header_value(n(), name);
        return v ? *v : "<none>";
    }
    std::int32_t current() { return n().msg.forums.current_article; }

    test_node t;
};

}  // namespace kestle::testing
