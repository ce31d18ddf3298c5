// The fixture the account tests share: a test node on a known date over a fresh, empty account
// database (one reserved record, one empty root node), with helpers to make accounts, read the
// two files back and read the admin logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/login.h"
#include "accounts/pass.h"
#include "core/ending.h"
#include "node/node.h"
#include "support/test_node.h"
#include "system/platform/clock.h"
#include "system/platform/line.h"
#include "users/user_record.h"

namespace kestle::testing {

// Sun, 06 Sep 92 14:05:00 in UTC (the test program runs in UTC).
inline constexpr std::int64_t accounts_moment = 715788300;

inline std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The text of each line of an admin log, without the stamp and the "who" column before " | ".
inline std::vector<std::string> log_bodies(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : text_lines(text)) {
        std::size_t bar = line.find(" | ");
        out.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    return out;
}

// The console's text with its line ends as the program wrote them (CR LF reaches the console).
inline std::string written(const std::string& screen) {
    std::string out;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n') continue;
        out.push_back(screen[i]);
    }
    return out;
}

// A remote caller whose keys are queued in advance; an action can be tied to a key, run just
// before the program receives that key (as another line would do something at that moment).
// Once the keys are used up, the caller hangs up as soon as the program waits for another, so
// a test that reads too much ends its call.
class key_script_line final : public platform::line_port {
  public:
    explicit key_script_line(platform::fake_clock& clock)
        : clock_(clock), waits_when_empty_(clock.waits()) {}

    std::string sent;

    void type(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
    // Runs action just before the key that is typed after the ones queued so far.
    void before_next_key(std::function<void()> action) {
        actions_.emplace_back(taken_ + keys_.size(), std::move(action));
    }

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (keys_.empty()) return -1;
        for (auto& [at, action] : actions_)
            if (at == taken_ && action) std::exchange(action, nullptr)();
        unsigned char c = static_cast<unsigned char>(keys_.front());
        keys_.pop_front();
        ++taken_;
        waits_when_empty_ = clock_.waits();
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    // Only a wait moves the fake clock's count: output alone never hangs the caller up.
    bool carrier() override { return !keys_.empty() || clock_.waits() == waits_when_empty_; }
    bool char_ready() override { return !keys_.empty(); }
    int peek_char() override {
        return keys_.empty() ? -1 : static_cast<unsigned char>(keys_.front());
    }
    void close() override {}

  private:
    platform::fake_clock& clock_;
    int waits_when_empty_;
    std::deque<char> keys_;
    std::size_t taken_ = 0;
    std::vector<std::pair<std::size_t, std::function<void()>>> actions_;
};

class accounts_fixture : public ::testing::Test {
  protected:
    accounts_fixture() {
        t.clock().set(accounts_moment);
        t.console().close_when_empty = true;  // a local prompt without keys ends the call
        n().share.share_active = true;        // the locks are taken, as between real nodes
        // A new database, as the setup tool makes it: one reserved record, one empty root.
        write_file(admin("password"), std::string(users::record_size, '\0'));
        write_file(admin("index"), std::string(accounts::node_size, '\0'));
    }

    node& n() { return t.n(); }
    std::filesystem::path admin(const std::string& name) const {
        return t.root() / "kestle/admin" / name;
    }
    std::filesystem::path system_file(const std::string& name) const {
        return t.root() / "kestle/system" / name;
    }
    std::string index_bytes() const { return read_file(admin("index")); }
    std::string password_bytes() const { return read_file(admin("password")); }
    std::vector<std::string> log(const std::string& name) const {
        return log_bodies(read_file(admin(name)));
    }
    // What a local caller saw at the console.
    std::string shown() { return written(t.console().screen); }

    // One node of the index file as it lies on disk.
    accounts::pw_node index_node(int number) const {
        std::string bytes = index_bytes();
        std::array<std::uint8_t, accounts::node_size> b{};
        std::size_t at = static_cast<std::size_t>(number) * accounts::node_size;
        if (at + accounts::node_size <= bytes.size())
            for (std::size_t i = 0; i < b.size(); ++i)
                b[i] = static_cast<std::uint8_t>(bytes[at + i]);
        return accounts::decode_node(b);
    }

    // An account as the administrator makes one: a new record, its name in the index, the
    // record saved. Returns the record number.
    int make_account(const std::string& name,
                     const std::function<void(users::user_record&)>& fill = {}) {
        users::user_record r;
        r.name = name;
        r.identity = name + " identity";
        if (fill) fill(r);
        r.recno = static_cast<std::int16_t>(accounts::newpw(n()));
        EXPECT_EQ(accounts::addpw(n(), r.name, r.recno), 0) << name;
        EXPECT_EQ(accounts::savepw(n(), r), r.recno) << name;
        return r.recno;
    }

    // Every name of the index in walk order, with its record's number.
    std::vector<std::pair<std::string, int>> walk() {
        std::vector<std::pair<std::string, int>> out;
        accounts::walkpw(n(), [&](accounts::context&, const users::user_record* r) {
            out.emplace_back(r ? r->name : "<none>", r ? r->recno : 0);
            return 0;
        });
        return out;
    }

    test_node t;
};

}  // namespace kestle::testing
