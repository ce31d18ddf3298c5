// What the console tests share: a test node whose console keyboard ends a local call when its
// keys run out, the sysop's key codes, a caller logged in with chosen rights, and helpers for
// what the console showed, what the caller's line got and the text screen row by row.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/console_keys.h"
#include "node/node.h"
#include "support/files.h"
#include "support/test_node.h"

namespace kestle::testing {

// The sysop's keys as the console gives them: the scan code times 256.
namespace key {
inline constexpr int alt_q = 0x1000, alt_e = 0x1200, alt_t = 0x1400, alt_u = 0x1600, alt_h = 0x2300,
                     alt_j = 0x2400, alt_c = 0x2E00, alt_v = 0x2F00, alt_b = 0x3000, f1 = 0x3B00,
                     f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00, f6 = 0x4000, f7 = 0x4100,
                     f8 = 0x4200, f9 = 0x4300, f10 = 0x4400, home = 0x4700, end = 0x4F00;
}  // namespace key

// Text with its line ends as the program wrote them: CR LF read as LF.
inline std::string as_written(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
    return out;
}

class console_setup {
  public:
    console_setup() {
        t.console().close_when_empty = true;
        // The account files are not this part's: what a save would write is kept here.
        n().up.save_user = [this](users::user_record& u) { saved.push_back(u); };
    }

    node& n() { return t.n(); }
    platform::memory_console& con() { return t.console(); }
    platform::scripted_line& line() { return t.line(); }

    // A remote caller on the scripted line, with a terminal that speaks ANSI.
    void remote(unsigned speed = 2400) {
        t.go_remote(speed);
        scripted = true;
        n().out.ansi_terminal = 1;
    }
    // A caller logged in with these rights, with minutes_left of his time_limit still to go.
    void caller(int access, int privilege, int time_limit = 60, int minutes_left = 60) {
        t.log_in("bob");
        auto& u = *n().call.current_user;
        u.access_level = static_cast<std::int8_t>(access);
        u.privilege = static_cast<std::int8_t>(privilege);
        n().call.level_index = access;
        n().call.privilege = privilege;
        n().call.sysop = privilege == 9;
        n().call.time_limit = time_limit;
        n().call.login_time = n().now() - 60 * (time_limit - minutes_left);
    }
    int press(int k) { return comm::console_keys(n(), k); }

    std::string shown() { return as_written(con().screen); }
    std::string sent() { return scripted ? t.line().sent : std::string(); }
    void forget() {
        con().screen.clear();
        if (scripted) t.line().sent.clear();
    }
    // Every row of the console's text screen.
    std::vector<std::string> rows() {
        std::vector<std::string> r;
        for (int i = 0; i < con().text.rows(); ++i)
            r.push_back(con().text.row_text(i));
        return r;
    }
    // What count cells of the text screen hold from (column, row), counted from 0.
    std::string cells(int row, int column, int count) {
        std::string out;
        for (int c = column; c < column + count; ++c)
            out.append(con().text.at(c, row).glyph());
        return out;
    }
    // A file of the system tree, such as "kestle/text/trumpet".
    void file(const std::string& under_root, const std::string& text) {
        std::filesystem::create_directories((t.root() / under_root).parent_path());
        write_file(t.root() / under_root, text);
    }

    test_node t;
    bool scripted = false;  // the caller is on the test node's scripted line
    std::vector<users::user_record> saved;
};

}  // namespace kestle::testing
