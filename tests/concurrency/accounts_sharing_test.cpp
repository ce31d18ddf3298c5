// Several nodes adding accounts to one database at once, as real processes: afterwards every
// name is in the index once, with a record of its own that holds that name, and the index is
// sound; a node that finds the index locked waits until it is let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/index_check.h"
#include "accounts/pass.h"
#include "accounts/password.h"
#include "core/ending.h"
#include "core/startup.h"
#include "node/node.h"
#include "processes.h"
#include "support/pty_sample.h"
#include "system/platform/clock.h"
#include "system/platform/console.h"

#ifndef ACCOUNTS_WRITER_PROGRAM
#error "the build passes ACCOUNTS_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What one writer says it made: name and record number, in the order it made them.
using made_list = std::vector<std::pair<std::string, int>>;

// The lines "<verb> <name> <number>" of a writer's output; "made" for the accounts it made,
// "taken" for names another writer had already taken, with the record appended in vain.
made_list said_with(const std::string& said, const std::string& verb) {
    made_list out;
    std::istringstream in(said);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first, name;
        int number = 0;
        if (words >> first >> name >> number && first == verb) out.emplace_back(name, number);
    }
    return out;
}

made_list made_by(const std::string& said) {
    return said_with(said, "made");
}

// A node in the test's own process, started over the system as a run starts, to look at the
// account files through the same operations the program uses.
class inspector {
  public:
    explicit inspector(const fs::path& static_file)
        : n_(std::make_unique<platform::system_clock>(),
             platform::make_stream_console(-1, 1, false)) {
        core::start_system(n_, static_file.string());
    }
    node& get() { return n_; }

  private:
    node n_;
};

std::uintmax_t records_in(const fs::path& password_file) {
    return fs::file_size(password_file) / users::record_size;
}

// The names walkpw hands out, in its order; those it hands no record for count as missing.
std::vector<std::string> walk_names(node& n, int& missing) {
    std::vector<std::string> walked;
    missing = 0;
    accounts::walkpw(n, [&](accounts::context&, const users::user_record* r) {
        if (r)
            walked.push_back(r->name);
        else
            ++missing;
        return 0;
    });
    return walked;
}

class accounts_sharing_test : public ::testing::Test {
  protected:
    std::unique_ptr<child_process> start(std::vector<std::string> args, const std::string& name) {
        auto p = std::make_unique<child_process>(ACCOUNTS_WRITER_PROGRAM, std::move(args),
                                                 sys.scratch(name + ".out"));
        EXPECT_TRUE(p->started()) << name;
        return p;
    }
    fs::path password_file() const { return sys.kestle_dir() / "admin" / "password"; }
    fs::path index_file() const { return sys.kestle_dir() / "admin" / "index"; }

    sample_system sys;
};

TEST_F(accounts_sharing_test, EightWritersLoseAndShareNoAccount) {
    constexpr int each = 100;
    // Half make copies of "default" as the administration commands do, half sign up at the
    // login prompt; the tags sort apart, so neighbouring names come from different writers.
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"create", "a"}, {"signup", "b"}, {"create", "c"}, {"signup", "d"},
        {"create", "e"}, {"signup", "f"}, {"create", "g"}, {"signup", "h"}};
    const std::uintmax_t records_before = records_in(password_file());
    int missing = 0;
    std::vector<std::string> existing = walk_names(inspector(sys.static_file()).get(), missing);
    ASSERT_EQ(missing, 0);
    ASSERT_EQ(existing.size() + 1, records_before);  // the sample's accounts and record 0

    std::vector<std::unique_ptr<child_process>> runs;
    for (const auto& [mode, tag] : writers)
        runs.push_back(start({mode, sys.static_file().string(), tag, std::to_string(each)}, tag));
    auto deadline = clock_type::now() + 150s;
    std::map<std::string, int> made;  // every name a writer made, with the number it was given
    std::set<std::string> signed_up;
    for (std::size_t w = 0; w < writers.size(); ++w) {
        const auto& [mode, tag] = writers[w];
        SCOPED_TRACE(mode + " " + tag);
        EXPECT_EQ(runs[w]->wait_until(deadline), exit_status::exited(0))
            << read_file(runs[w]->output());
        std::string said = read_file(runs[w]->output());
        // The sample system shares its tree: the locks are really taken.
        EXPECT_EQ(said.rfind("sharing on\n", 0), 0u) << said;
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("malfunction"), std::string::npos) << said;
        made_list mine = made_by(said);
        EXPECT_EQ(mine.size(), static_cast<std::size_t>(each));
        for (const auto& [name, number] : mine) {
            EXPECT_TRUE(made.emplace(name, number).second) << name << " made twice";
            if (mode == "signup") signed_up.insert(name);
        }
    }
    runs.clear();  // anything still running is killed here, before the files are read
    ASSERT_EQ(made.size(), writers.size() * each);

    // One record appended for each account, none lost to a race and none taken twice.
    EXPECT_EQ(records_in(password_file()), records_before + made.size());
    std::set<int> numbers;
    for (const auto& [name, number] : made) {
        EXPECT_TRUE(numbers.insert(number).second) << "record " << number << " given twice";
        EXPECT_GE(number, static_cast<int>(records_before)) << name;
    }

    accounts::index_report report = accounts::check_index_file(index_file().string());
    for (const auto& p : report.problems)
        ADD_FAILURE() << p;
    EXPECT_EQ(report.names, static_cast<int>(existing.size() + made.size()));

    inspector look(sys.static_file());
    node& n = look.get();
    int bad = 0;
    for (const auto& [name, number] : made) {
        int found = accounts::lookpw(n, name);
        std::optional<users::user_record> r = accounts::loadpw(n, found);
        bool whole = found == number && r && r->name == name && r->recno == number;
        if (!whole && ++bad <= 5)
            ADD_FAILURE() << name << ": made as " << number << ", index says " << found
                          << ", record holds \"" << (r ? r->name : std::string("none")) << "\"";
        // A signup saves the record a second time with the answers; it lands on its own record.
        if (r && signed_up.count(name)) {
            EXPECT_EQ(r->identity, "Signed Up " + name.substr(4)) << name;
            EXPECT_EQ(accounts::check_password(*r, "secret" + name.substr(4)),
                      accounts::password_check::right)
                << name;
        }
    }
    EXPECT_EQ(bad, 0);

    // The walk hands out every account once, in name order, each with its own record.
    std::vector<std::string> walked = walk_names(n, missing);
    EXPECT_EQ(missing, 0);
    std::vector<std::string> expected = existing;
    for (const auto& [name, number] : made)
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);

    // Each signup appended its name to the validation queue, whole and once.
    std::multiset<std::string> queued;
    for (const auto& line : sys.lines("kestle/system/validate"))
        queued.insert(line);
    EXPECT_EQ(queued, std::multiset<std::string>(signed_up.begin(), signed_up.end()));
}

// Writers racing for the same names: each name goes to exactly one of them, the others are told
// it is taken, their copies are never written over the winner's record, and a lost attempt
// leaves nothing behind.
TEST_F(accounts_sharing_test, WritersRacingForOneNameLeaveOneAccount) {
    constexpr int each = 100;
    const std::vector<std::string> orders = {"o1", "o2", "o3", "o4"};
    const std::uintmax_t records_before = records_in(password_file());
    const int names_before = accounts::check_index_file(index_file().string()).names;

    std::vector<std::unique_ptr<child_process>> runs;
    for (const auto& order : orders)
        runs.push_back(
            start({"create", sys.static_file().string(), "r", std::to_string(each), order}, order));
    auto deadline = clock_type::now() + 150s;
    std::map<std::string, std::pair<int, std::string>> winner;  // name: record, whose copy
    std::set<int> numbers;
    for (std::size_t w = 0; w < orders.size(); ++w) {
        SCOPED_TRACE(orders[w]);
        EXPECT_EQ(runs[w]->wait_until(deadline), exit_status::exited(0))
            << read_file(runs[w]->output());
        std::string said = read_file(runs[w]->output());
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
        made_list made = made_by(said), taken = said_with(said, "taken");
        EXPECT_EQ(made.size() + taken.size(), static_cast<std::size_t>(each)) << said;
        for (const auto& [name, number] : made) {
            EXPECT_TRUE(winner.emplace(name, std::make_pair(number, orders[w])).second)
                << name << " made twice";
            EXPECT_TRUE(numbers.insert(number).second) << "record " << number << " given twice";
        }
        for (const auto& [name, number] : taken)
            EXPECT_EQ(number, 0) << name << " took a record it did not fill";
    }
    runs.clear();
    EXPECT_EQ(winner.size(), static_cast<std::size_t>(each));
    // Only the attempts that won appended a record.
    EXPECT_EQ(records_in(password_file()), records_before + each);

    accounts::index_report report = accounts::check_index_file(index_file().string());
    for (const auto& p : report.problems)
        ADD_FAILURE() << p;
    EXPECT_EQ(report.names, names_before + each);

    inspector look(sys.static_file());
    node& n = look.get();
    for (const auto& [name, won] : winner) {
        EXPECT_EQ(accounts::lookpw(n, name), won.first) << name;
        std::optional<users::user_record> r = accounts::loadpw(n, won.first);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->name, name);
        EXPECT_EQ(r->identity, "Writer " + won.second) << name;
    }
}

// A node that holds the index lock keeps every other one out of the index until it lets go;
// the one kept out tells its caller it waits, then adds its names when the lock is free.
TEST_F(accounts_sharing_test, WriterWaitsWhileTheIndexIsLocked) {
    constexpr int count = 10;
    fs::path release = sys.scratch("release");
    auto holder = start({"hold", sys.static_file().string(), release.string()}, "holder");
    ASSERT_TRUE(wait_for_text(holder->output(), "locked\n", clock_type::now() + 10s))
        << read_file(holder->output());
    std::string index_before = read_file(index_file());
    const int names_before = accounts::check_index_file(index_file().string()).names;

    auto writer = start({"create", sys.static_file().string(), "w", std::to_string(count)}, "w");
    ASSERT_TRUE(
        wait_for_text(writer->output(), "File locked, retrying..\n", clock_type::now() + 20s))
        << read_file(writer->output());
    // The holder has not let go yet: the writer still waits and the index is as it was.
    EXPECT_EQ(writer->poll(), exit_status{});
    EXPECT_EQ(read_file(index_file()), index_before);
    EXPECT_EQ(read_file(writer->output()).find("made "), std::string::npos);

    write_file(release, "");
    auto deadline = clock_type::now() + 60s;
    EXPECT_EQ(holder->wait_until(deadline), exit_status::exited(0)) << read_file(holder->output());
    EXPECT_EQ(writer->wait_until(deadline), exit_status::exited(0)) << read_file(writer->output());
    std::string said = read_file(writer->output());
    EXPECT_EQ(said.find("malfunction"), std::string::npos) << said;
    made_list mine = made_by(said);
    EXPECT_EQ(mine.size(), static_cast<std::size_t>(count)) << said;

    accounts::index_report report = accounts::check_index_file(index_file().string());
    for (const auto& p : report.problems)
        ADD_FAILURE() << p;
    EXPECT_EQ(report.names, names_before + count);
    inspector look(sys.static_file());
    for (const auto& [name, number] : mine)
        EXPECT_EQ(accounts::lookpw(look.get(), name), number) << name;
}

// Real writers killed with SIGKILL at random moments of their adds, again and again, two at a
// time: afterwards the account files are sound, every account a writer said it made is there
// with its own record, and an add that was cut short is there whole or not at all.
TEST_F(accounts_sharing_test, WritersKilledMidUpdateLoseNothing) {
    std::mt19937 random(20261222);
    std::map<std::string, std::pair<int, std::string>> said_made;  // name: record, whose copy
    int kills = 0;
    for (int round = 0; round < 12; ++round) {
        std::string tag_a = "k" + std::to_string(round) + "a",
                    tag_b = "k" + std::to_string(round) + "b";
        std::vector<std::unique_ptr<child_process>> runs;
        runs.push_back(start({"create", sys.static_file().string(), tag_a, "60"}, tag_a));
        runs.push_back(start({"create", sys.static_file().string(), tag_b, "60"}, tag_b));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
        for (auto& r : runs) {
            if (r->poll().how == exit_status::kind::still_running) ++kills;
            r->kill();
        }
        for (const std::string& tag : {tag_a, tag_b})
            for (const auto& [name, number] : made_by(read_file(sys.scratch(tag + ".out"))))
                said_made[name] = {number, "Writer " + tag};
    }
    EXPECT_GT(kills, 0) << "no writer was killed while it worked";

    inspector look(sys.static_file());
    node& n = look.get();
    (void)accounts::lookpw(n, "nobody");  // an update left behind is finished or undone here
    accounts::index_report report =
        accounts::check_account_files(index_file().string(), password_file().string());
    for (const auto& p : report.problems)
        ADD_FAILURE() << p;
    for (const auto& [name, made] : said_made) {
        EXPECT_EQ(accounts::lookpw(n, name), made.first) << name;
        std::optional<users::user_record> r = accounts::namepw(n, name);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->identity, made.second) << name;
    }
    // Accounts made but not yet told before the kill are whole too.
    int missing = 0;
    for (const std::string& name : walk_names(n, missing)) {
        if (name.rfind('k', 0) != 0) continue;
        std::optional<users::user_record> r = accounts::namepw(n, name);
        ASSERT_TRUE(r.has_value()) << name;
        EXPECT_EQ(r->identity.rfind("Writer k", 0), 0u) << name;
    }
    EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace kestle::testing
