// Nodes side by side on one system through the real program: with `nodes` each run takes the
// lowest free node number by itself, a run killed outright gives its number back, a caller
// who finds every node busy is told so and turned away, and without `nodes` every call is
// line 1 as before.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* busy_text = "Sorry, every line is busy. Please call again later.";

// The login prompt names the node (the %d escape is the node's `device`).
void number_the_login_prompt(const sample_system& sys) {
    sys.add_static_line("login: [node %d] Login or NEW:");
}

// The node number a run shows at its login prompt; 0 when it shows none in time.
int node_of(pty_session& s) {
    if (!s.wait_for("] Login or NEW:")) return 0;
    std::smatch m;
    static const std::regex prompt("\\[node ([0-9]+)\\] Login or NEW:");
    const std::string& out = s.output();
    if (!std::regex_search(out, m, prompt)) return 0;
    return std::stoi(m[1].str());
}

void log_in_and_leave(pty_session& s, const std::string& name) {
    s.send(name + "\r");
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// Whether some process holds the lock of node N.
bool node_held(const sample_system& sys, int number) {
    return lock_held(sys.kestle_dir() / "system" / ("node" + std::to_string(number) + ".lock"));
}

std::unique_ptr<pty_session> caller(const sample_system& sys) {
    // Standard error is the caller's line too, so the console goes to the node's file.
    return std::make_unique<pty_session>(sys.kestle({"online", "2400"}));
}

TEST(nodes, runs_at_once_take_different_numbers_and_a_fourth_is_turned_away) {
    sample_system sys;
    sys.add_static_line("nodes: 3");
    number_the_login_prompt(sys);
    std::vector<std::unique_ptr<pty_session>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(caller(sys));
    std::set<int> numbers;
    for (auto& r : runs)
        numbers.insert(node_of(*r));
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
    for (int number : {1, 2, 3})
        EXPECT_TRUE(node_held(sys, number)) << number;

    pty_session late(sys.kestle({"online", "2400"}));
    EXPECT_TRUE(late.wait_for(busy_text));
    EXPECT_EQ(late.wait_exit(), exit_status::exited(100));
    EXPECT_EQ(late.output().find("Login or NEW:"), std::string::npos);
    EXPECT_NE(sys.read("kestle/admin/console").find("kestle -- all 3 nodes are busy\n"),
              std::string::npos)
        << sys.read("kestle/admin/console");
    EXPECT_NE(sys.read("kestle/admin/events").find("All 3 nodes busy: call turned away"),
              std::string::npos);

    const char* names[] = {"bob", "carol", "dave"};
    for (std::size_t i = 0; i < runs.size(); ++i)
        log_in_and_leave(*runs[i], names[i]);
    auto log = sys.callers_log();
    ASSERT_EQ(log.size(), 3u);
    // The call number stays one count for the whole system: three calls, three numbers.
    std::set<std::string> calls;
    for (const auto& line : log) {
        EXPECT_EQ(callers_reason(line), "BYE") << line;
        calls.insert(line.substr(0, 5));
    }
    EXPECT_EQ(calls, (std::set<std::string>{"00001", "00002", "00003"}));
    EXPECT_EQ(sys.call_number(), 3);
    // Each node's console has a file of its own.
    for (int number : {1, 2, 3}) {
        std::string console = sys.read("kestle/admin/console" + std::to_string(number));
        EXPECT_NE(console.find("[online 2400]\n"), std::string::npos) << number;
        EXPECT_FALSE(node_held(sys, number)) << number;
    }
}

TEST(nodes, a_run_killed_outright_gives_its_number_back) {
    sample_system sys;
    sys.add_static_line("nodes: 2");
    number_the_login_prompt(sys);
    auto first = caller(sys);
    ASSERT_EQ(node_of(*first), 1);
    auto second = caller(sys);
    ASSERT_EQ(node_of(*second), 2);

    first->send_signal(SIGKILL);
    EXPECT_EQ(first->wait_exit(), exit_status::signalled(SIGKILL));
    EXPECT_FALSE(node_held(sys, 1));
    EXPECT_TRUE(node_held(sys, 2));

    auto third = caller(sys);
    EXPECT_EQ(node_of(*third), 1);
    log_in_and_leave(*third, "carol");
    log_in_and_leave(*second, "bob");
    EXPECT_EQ(sys.callers_log().size(), 2u);
}

// A modem run holds the number of its own port; with it busy a second one ends at once.
TEST(nodes, a_second_run_on_a_busy_port_ends_with_the_fail_code) {
    sample_system sys;
    sys.add_static_line("nodes: 2");
    number_the_login_prompt(sys);
    sys.add_static_line("device: 1");
    auto first = caller(sys);
    ASSERT_EQ(node_of(*first), 1);
    auto console = sys.scratch("console");
    pty_session modem(sys.kestle({}), pty_options().stderr_into_file(console.string()));
    EXPECT_EQ(modem.wait_exit(), exit_status::exited(100));
    EXPECT_NE(modem.output().find("kestle -- node 1 is busy"), std::string::npos)
        << visible(modem.output());
    log_in_and_leave(*first, "bob");
}

TEST(nodes, zero_keeps_every_call_on_line_one) {
    sample_system sys;
    number_the_login_prompt(sys);
    auto a = caller(sys);
    auto b = caller(sys);
    EXPECT_EQ(node_of(*a), 1);
    EXPECT_EQ(node_of(*b), 1);
    log_in_and_leave(*a, "bob");
    log_in_and_leave(*b, "carol");
    EXPECT_EQ(sys.callers_log().size(), 2u);
    std::string console = sys.read("kestle/admin/console");
    // Both wrote to the one console file (their lines may be interleaved: that is what sharing
    // one file does, and what nodes mends).
    std::size_t first = console.find("[online 2400");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(console.find("[online 2400", first + 1), std::string::npos) << console;
    for (const auto& e : fs::directory_iterator(sys.kestle_dir() / "system"))
        EXPECT_NE(e.path().extension(), ".lock") << e.path();
}

}  // namespace
}  // namespace kestle::testing
