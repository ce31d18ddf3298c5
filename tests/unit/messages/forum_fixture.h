// The fixture of the forum, join and reader tests: a logged-in remote caller who answers each
// prompt when asked, a forum configuration loaded from the system tree, spool directories with
// article files, and the caller's join list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "messages/forums.h"
#include "node/node.h"
#include "shell_fixture.h"
#include "support/files.h"
#include "system/platform/scripted_line.h"

namespace kestle::testing {

class forum_fixture : public shell_fixture {
  protected:
    forum_fixture() {
        remote_caller();
        t.log_in("alice");
        auto& u = *n().call.current_user;
        u.access_level = 5;
        n().call.time_limit = 600;
        n().call.login_time = n().now();
        n().up.save_user = [this](users::user_record& r) { saved_users.push_back(r); };
    }

    std::string spool() const { return (t.root() / "spool").string(); }

    // Writes the forum configuration file "forums" (spool directories under the test's spool)
    // and loads the table.
    void load(std::string_view lines) {
        std::string text = "DEFAULT /dir=" + spool() + "\n" + std::string(lines);
        put("system/forums", text);
        messages::load_forums(n());
    }

    // The table most tests read: general (articles 10 to 20), tech (found also as technical,
    // not a new-switch forum), empty (no articles), quiet (fast), staff (group 7).
    void standard_forums() {
        load(
            "general /name=\"General talk\"\n"
            "tech /alias=technical /new=off\n"
            "empty\n"
            "quiet /fast\n"
            "staff /group=7\n");
        articles("general", 10, 20);
        articles("tech", 1, 3);
        articles("quiet", 5, 6);
        articles("staff", 1, 2);
        std::filesystem::create_directories(t.root() / "spool" / "empty");
    }

    void article(const std::string& forum, int number, const std::string& subject,
                 const std::string& from = "bob@far.away", const std::string& body = "") {
        std::string text = "From: " + from + "\nSubject: " + subject + "\nNewsgroups: " + forum +
                           "\n\n" + (body.empty() ? "Text of " + subject + "\n" : body);
        write_file(t.root() / "spool" / forum / std::to_string(number), text);
    }
    void articles(const std::string& forum, int first, int last) {
        for (int k = first; k <= last; ++k)
            article(forum, k, forum + " " + std::to_string(k));
    }

    std::filesystem::path join_path() { return t.root() / "user" / "alice" / "join"; }
    void join_list(std::string_view text) { write_file(join_path(), text); }
    std::string join_text() { return read_file(join_path()); }
    bool has_join_list() { return std::filesystem::exists(join_path()); }

    config::forum_entry& forum(std::string_view name) {
        messages::forum_place at = messages::find_forum(n().msg.forums, name);
        EXPECT_GE(at.set, 0) << name;
        return n()
            .msg.forums.sets.at(static_cast<std::size_t>(at.set))
            .forums.at(static_cast<std::size_t>(at.forum));
    }
    std::string current_name() {
        const config::forum_entry* f = n().msg.forums.current();
        return f ? f->name : std::string();
    }

    // Puts the caller on a scripted line that has these keys typed ahead and whose carrier drops
    // once they are used up. The patient caller is gone then: answers() would bring him back.
    platform::scripted_line& line_dropping_after(std::string_view typed) {
        t.go_remote();
        patient_ = nullptr;
        platform::scripted_line& line = t.line();
        line.type(typed);
        line.drop_carrier_when_empty = true;
        return line;
    }

    // Runs a command as typed at the main prompt and gives what the caller saw.
    std::string run(std::string_view line) {
        forget_shown();
        auto ending = ending_of([&] { shell::dispatch_line(n(), line); });
        EXPECT_FALSE(ending.has_value()) << "the call ended: " << (ending ? ending->reason : "");
        return shown();
    }

    // How often a text occurs in another.
    static int count_of(std::string_view text, std::string_view part) {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string_view::npos;
             at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    std::vector<users::user_record> saved_users;
};

}  // namespace kestle::testing
