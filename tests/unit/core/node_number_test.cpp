// Taking a node number: the lowest free one, the port's own for a modem run, the number handed
// back when its holder goes, and nothing at all while `nodes` is 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/node_number.h"
#include "support/test_node.h"

namespace kestle::testing {
namespace {

// Another run over the same system tree: a context of its own with the same settings, so that
// its locks are those of another open file, as another process's would be.
std::unique_ptr<core::context> another_run(test_node& t) {
    auto c = std::make_unique<core::context>();
    c->cfg = t.n().cfg;
    return c;
}

core::node_taken take(core::context& c, core::node_claim claim = core::node_claim::lowest_free) {
    platform::failure why;
    return core::take_node_number(c, claim, why);
}

TEST(node_number, runs_take_the_lowest_free_number_and_get_a_freed_one_back) {
    test_node t;
    t.n().cfg.nodes = 3;
    t.n().cfg.channel = "tel";
    std::vector<std::unique_ptr<core::context>> runs;
    for (int expected = 1; expected <= 3; ++expected) {
        runs.push_back(another_run(t));
        ASSERT_EQ(take(*runs.back()), core::node_taken::taken);
        EXPECT_EQ(runs.back()->cfg.device, expected);
        EXPECT_TRUE(runs.back()->cfg.channel.empty()) << "the number names the per-line files";
        EXPECT_TRUE(runs.back()->node_lock.is_open());
    }
    auto late = another_run(t);
    EXPECT_EQ(take(*late), core::node_taken::all_busy);
    EXPECT_FALSE(late->node_lock.is_open());

    runs[1].reset();  // node 2's run ends
    auto next = another_run(t);
    ASSERT_EQ(take(*next), core::node_taken::taken);
    EXPECT_EQ(next->cfg.device, 2);
    EXPECT_EQ(take(*late), core::node_taken::all_busy);
}

TEST(node_number, a_modem_run_holds_its_own_port_number) {
    test_node t;
    t.n().cfg.nodes = 2;
    t.n().cfg.device = 5;  // beyond the listener's nodes: they never meet it
    auto modem = another_run(t);
    ASSERT_EQ(take(*modem, core::node_claim::own_device), core::node_taken::taken);
    EXPECT_EQ(modem->cfg.device, 5);
    auto second = another_run(t);
    EXPECT_EQ(take(*second, core::node_claim::own_device), core::node_taken::all_busy);

    // A modem line on number 1 keeps the listener's callers off it.
    t.n().cfg.device = 1;
    auto line_one = another_run(t);
    ASSERT_EQ(take(*line_one, core::node_claim::own_device), core::node_taken::taken);
    auto caller = another_run(t);
    ASSERT_EQ(take(*caller), core::node_taken::taken);
    EXPECT_EQ(caller->cfg.device, 2);
}

TEST(node_number, nodes_zero_or_no_call_takes_nothing) {
    struct row {
        const char* name;
        int nodes;
        core::node_claim claim;
    } rows[] = {
        {"nodes 0, online", 0, core::node_claim::lowest_free},
        {"nodes 0, modem", 0, core::node_claim::own_device},
        {"nodes -1", -1, core::node_claim::lowest_free},
        {"an invalid option", 4, core::node_claim::none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test_node t;
        t.n().cfg.nodes = static_cast<std::int16_t>(r.nodes);
        t.n().cfg.device = 3;
        t.n().cfg.channel = "tel";
        EXPECT_EQ(take(t.n(), r.claim), core::node_taken::not_asked);
        EXPECT_EQ(t.n().cfg.device, 3);
        EXPECT_EQ(t.n().cfg.channel, "tel");
        EXPECT_FALSE(t.n().node_lock.is_open());
        for (const auto& e : std::filesystem::directory_iterator(t.root() / "kestle/system"))
            EXPECT_EQ(e.path().extension(), "") << e.path();
    }
}

TEST(node_number, a_lock_file_that_cannot_be_made_is_a_failure_with_its_path) {
    test_node t;
    t.n().cfg.nodes = 2;
    std::filesystem::remove_all(t.root() / "kestle/system");
    platform::failure why;
    EXPECT_EQ(core::take_node_number(t.n(), core::node_claim::lowest_free, why),
              core::node_taken::failed);
    EXPECT_EQ(why.path, core::node_lock_path(t.n(), 1));
    EXPECT_EQ(why.error, ENOENT);
}

TEST(node_number, the_command_line_says_which_number_a_run_holds) {
    using C = core::node_claim;
    struct row {
        std::vector<std::string> args;
        C claim;
    } rows[] = {
        {{}, C::own_device},
        {{"TERM"}, C::own_device},
        {{"local"}, C::lowest_free},
        {{"online"}, C::lowest_free},
        {{"Online", "38400", "guest"}, C::lowest_free},
        {{"bogus"}, C::none},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.empty() ? std::string("(none)") : r.args[0]);
        EXPECT_EQ(core::node_claim_for(r.args), r.claim);
    }
}

}  // namespace
}  // namespace kestle::testing
