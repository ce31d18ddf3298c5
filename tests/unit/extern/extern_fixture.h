// The fixture the extern tests share: a test node at a local call whose keyboard ends the call
// when its keys run out, with an extern directory and a bin directory, small programs written
// into bin (one that writes its arguments to a file shows what a program got), and helpers for
// the logs and for what the caller saw.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "extern/externs.h"
#include "node/node.h"
#include "shell_fixture.h"
#include "support/test_node.h"

namespace kestle::testing {

// The working directory for a while, and the one before it again on every way out of a test.
class working_directory {
  public:
    explicit working_directory(const std::filesystem::path& dir)
        : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~working_directory() { std::filesystem::current_path(before_); }
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;

  private:
    std::filesystem::path before_;
};

class extern_fixture : public ::testing::Test {
  protected:
    extern_fixture() {
        t.console().close_when_empty = true;
        std::filesystem::create_directories(t.root() / "kestle/extern");
        std::filesystem::create_directories(bin());
        // The account files are not this part's: what a save would write is kept here.
        n().up.save_user = [this](users::user_record& u) { saved.push_back(u); };
        program("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + out("args"));
    }

    node& n() { return t.n(); }
    std::filesystem::path bin() { return n().cfg.bin; }
    std::string path_of(const std::string& under_root) const {
        return (t.root() / under_root).string();
    }
    // A file of the test's own beside the system tree, for programs to write.
    std::string out(const std::string& name) const { return (scratch.path() / name).string(); }
    std::string read_out(const std::string& name) const { return read_file(scratch.path() / name); }
    bool out_exists(const std::string& name) const {
        return std::filesystem::exists(scratch.path() / name);
    }

    // An extern file under kestle/extern.
    std::string group(const std::string& name, std::string_view text) {
        write_file(t.root() / "kestle/extern" / name, text);
        return path_of("kestle/extern/" + name);
    }
    // A shell script in bin, made executable.
    void program(const std::string& name, const std::string& body) {
        std::filesystem::path p = bin() / name;
        write_file(p, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    // The arguments the args program was last given, one each.
    std::vector<std::string> args_given() const {
        std::vector<std::string> v;
        std::istringstream in(read_out("args"));
        for (std::string line; std::getline(in, line);)
            v.push_back(line.size() >= 2 ? line.substr(1, line.size() - 2) : line);
        return v;
    }

    // The texts of an admin log, without the stamp and the "who" column.
    std::vector<std::string> log(const std::string& name) const {
        std::vector<std::string> v;
        std::istringstream in(read_file(t.root() / "kestle/admin" / name));
        for (std::string line; std::getline(in, line);) {
            std::size_t bar = line.find(" | ");
            v.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
        }
        return v;
    }
    bool logged(const std::string& name, const std::string& text) const {
        for (const auto& l : log(name))
            if (l == text) return true;
        return false;
    }

    // What the caller at the console saw, line ends as written.
    std::string shown() {
        const std::string& s = t.console().screen;
        std::string o;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) o.push_back(s[i]);
        return o;
    }
    void forget_shown() { t.console().screen.clear(); }

    // Makes the call a remote one whose caller types each key only when asked for one, as
    // somebody answers a prompt (keys typed ahead would be taken for stop keys by a display).
    patient_line& remote_caller() {
        if (!patient_) {
            auto line = std::make_unique<patient_line>(t.clock());
            patient_ = line.get();
            t.go_remote(std::move(line));
        }
        return *patient_;
    }

    // A caller with these rights is logged in.
    void caller(int access, int privilege, const std::string& groups = "") {
        t.log_in("bob");
        auto& u = *n().call.current_user;
        u.access_level = static_cast<std::int8_t>(access);
        u.privilege = static_cast<std::int8_t>(privilege);
        u.groups = groups;
        n().call.privilege = privilege;
        n().call.sysop = privilege == 9;
    }

    test_node t;
    patient_line* patient_ = nullptr;
    temp_dir scratch{"kestle-extern-out"};
    std::vector<users::user_record> saved;
};

}  // namespace kestle::testing
