// The fixture of the line editor's tests: a logged-in caller at the console, the editor's buffer
// to fill and read back, and the caller's home directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "messages/context.h"
#include "messages/editor.h"
#include "messages_fixture.h"

namespace kestle::testing {

class editor_fixture : public messages_fixture {
  protected:
    editor_fixture() { t.log_in("alice"); }

    messages::editor_buffer& edit() { return n().msg.edit; }
    messages::editor_state& editor() { return n().msg.editor; }

    // A buffer of buflines (the highest line number is two less).
    void buflines(int count) {
        n().cfg.buflines = static_cast<std::int16_t>(count);
        messages::init_headers(n());
    }
    void buffer(const std::vector<std::string>& lines) {
        edit().edit_count = 0;
        for (const std::string& line : lines)
            edit().line(++edit().edit_count) = line;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (int i = 1; i <= edit().edit_count; ++i)
            out.push_back(edit().line(i));
        return out;
    }
    // Types the keys and runs the editor with the flags.
    int run(int flags, std::string_view typed) {
        keys(typed);
        return messages::run_editor(n(), flags);
    }

    // The caller's home directory and the files in it.
    std::filesystem::path home() { return t.root() / "user" / "alice"; }
    std::string home_file(const std::string& name) { return (home() / name).string(); }
    // The saved body is the work file "_edit", not the buffer.
    void expect_body_in_work_file() {
        EXPECT_TRUE(editor().body_in_file);
        EXPECT_EQ(edit().edit_count, 0);
        messages::text_ref body = messages::editor_body(n());
        EXPECT_EQ(body.kind, 1);
        EXPECT_EQ(body.path, home_file("_edit"));
    }
    std::string put_home(const std::string& name, std::string_view text) {
        write_file(home() / name, text);
        return home_file(name);
    }
    std::string home_text(const std::string& name) { return read_file(home() / name); }
};

}  // namespace kestle::testing
