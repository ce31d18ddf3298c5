// The key wait of a remote call on the fake clock: the idle limit, carrier drops that are
// ignored and those that end the call, and the order in which console and line keys come.
#include <string>

#include "core/input.h"
#include "core/line.h"
#include "core/output.h"
#include "core_fixture.h"
#include "node/node.h"

namespace kestle::testing {
namespace {

using key_wait_test = core_fixture;

// Compared as a whole with both the line and the console below, so the message must start and end
// with a line break and must be the first thing either of them receives.
const std::string idle_message = "\r\ntestnode: idle limit exceeded - logging out\r\n";

TEST_F(key_wait_test, TheIdleLimitEndsTheCall) {
    // A new node for each limit lets the clock and the line start afresh, so the elapsed time can
    // be compared with the limit directly.
    for (int seconds : {5, 60, 450}) {
        SCOPED_TRACE(seconds);
        test_node fresh;
        timed_line& line = remote_on_timed_line(fresh);
        fresh.n().cfg.timeout = static_cast<std::int16_t>(seconds);
        auto ending = ending_of([&] { core::get_key(fresh.n()); });
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
        EXPECT_EQ(ending->reason, "IDLE");
        EXPECT_EQ(line.sent, idle_message);
        EXPECT_EQ(fresh.console().screen, idle_message);
        // More than the limit has passed, and not a second more.
        EXPECT_GT(line.elapsed(), seconds * 1000);
        // With a limit of 5 the wait must end between 5001 and 6000 ms. The range leaves the exact
        // step of the wait open, as long as it is no coarser than a second.
        EXPECT_LE(line.elapsed(), seconds * 1000 + 1000);
    }
}

struct idle_edge_case {
    std::int64_t key_at_ms;
    bool ends;
};

TEST_F(key_wait_test, AKeyJustInTime) {
    // The limit is 5 s. A key at exactly 5000 ms still counts, while one at 5500 ms is too late,
    // even though the test above lets the call last until 6000 ms.
    const idle_edge_case cases[] = {{4000, false}, {5000, false}, {5500, true}, {9000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_at_ms);
        test_node fresh;
        timed_line& line = remote_on_timed_line(fresh);
        fresh.n().cfg.timeout = 5;
        line.arrive(c.key_at_ms, "k");
        int key = 0;
        auto ending = ending_of([&] { key = core::get_key(fresh.n()); });
        EXPECT_EQ(ending.has_value(), c.ends);
        if (ending) {
            EXPECT_EQ(ending->reason, "IDLE");
        } else {
            EXPECT_EQ(key, 'k');
        }
    }
}

TEST_F(key_wait_test, TheIdleClockStartsAgainForEveryKey) {
    timed_line& line = remote_on_timed_line(t);
    n().cfg.timeout = 5;
    // The gaps before the keys are 4000, 4000 and 4500 ms, each under the limit of 5 s, though the
    // second key already comes later than 5 s from the start.
    line.arrive(4000, "a");
    line.arrive(8000, "b");
    line.arrive(12500, "c");
    EXPECT_EQ(core::get_key(n()), 'a');
    EXPECT_EQ(core::get_key(n()), 'b');  // eight seconds after the start, four after the a
    EXPECT_EQ(core::get_key(n()), 'c');
    auto ending = ending_of([&] { core::get_key(n()); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->reason, "IDLE");
    // The last key came at 12500 ms, so a clock restarted there runs out after 12500 + 5000 =
    // 17500 ms.
    EXPECT_GT(line.elapsed(), 17500);
}

TEST_F(key_wait_test, NoIdleLimitWhileThePortIsIdle) {
    timed_line& line = remote_on_timed_line(t);
    n().call.port_idle = 1;
    n().cfg.timeout = 5;
    // The key comes after 600 s, 120 times the limit. With `port_idle` set the wait must outlast
    // that, return the key and send no idle message.
    line.arrive(600'000, "k");
    EXPECT_EQ(core::get_key(n()), 'k');
    EXPECT_EQ(line.sent, "");
}

TEST_F(key_wait_test, ConsoleKeysComeBeforeLineKeys) {
    t.go_remote();
    // The line's key is queued first, so the result shows that the console's precedence does not
    // depend on which key came earlier. The flag must follow the source of the latest key, going
    // back to 0 for the second.
    t.line().type("b");
    keys_at_console({'a'});
    EXPECT_EQ(core::get_key(n()), 'a');
    EXPECT_EQ(n().in.key_from_console, 1);
    EXPECT_EQ(core::get_key(n()), 'b');
    EXPECT_EQ(n().in.key_from_console, 0);
}

struct carrier_case {
    const char* name;
    std::int64_t back_at_ms;  // the carrier drops at 1000 ms
    bool lost;
};

// The table serves both carrier tests. The carrier is looked at again one second after the drop,
// at 2000 ms: being back at that very moment saves the call, one millisecond later loses it.
const carrier_case carrier_cases[] = {
    {"half a second", 1500, false},
    {"back just as the second is up", 2000, false},
    {"a little over a second", 2001, true},
    {"gone for good", timed_line::forever, true},
};

TEST_F(key_wait_test, CarrierDropsWhileWaitingForAKey) {
    for (const auto& c : carrier_cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        timed_line& line = remote_on_timed_line(fresh);
        auto& node = fresh.n();
        // A value other than 0 makes both outcomes visible: a lost call must reset the echo mode,
        // a drop that is ignored must leave it alone.
        node.in.echo_mode = '*';
        line.carrier_down(1000, c.back_at_ms);
        line.arrive(1500, "k");  // typed while the carrier was down
        int key = 0;
        auto ending = ending_of([&] { key = core::get_key(node); });
        const std::string lost_note = "\r\n[carrier lost]\r\n";
        if (c.lost) {
            ASSERT_TRUE(ending);
            EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
            EXPECT_EQ(ending->reason, "LOST");
            EXPECT_EQ(fresh.console().screen, lost_note);
            EXPECT_EQ(node.call.port_idle, 1);
            EXPECT_EQ(node.call.local_call, 1);
            EXPECT_EQ(node.in.echo_mode, 0);
            EXPECT_EQ(line.pending(), "");  // what was waiting is thrown away
        } else {
            ASSERT_FALSE(ending);
            // The key that came at 1500 ms is kept through the drop and returned at 2000 ms, once
            // the carrier has been found again.
            EXPECT_EQ(key, 'k');
            EXPECT_EQ(fresh.console().screen, "");
            EXPECT_EQ(node.call.port_idle, 0);
            EXPECT_EQ(node.in.echo_mode, '*');
        }
        EXPECT_EQ(line.elapsed(), 2000);  // the drop was looked at again a second later
        EXPECT_EQ(line.sent, "");
    }
}

TEST_F(key_wait_test, CarrierDropsWhileSending) {
    for (const auto& c : carrier_cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        timed_line& line = remote_on_timed_line(fresh);
        // Subtracting the 1000 ms at which the other test drops the carrier gives gaps of 500,
        // 1000 and 1001 ms for the first three rows.
        line.carrier_down(0, c.back_at_ms - 1000);  // the same lengths, starting now
        auto ending = ending_of([&] { core::caller_printf(fresh.n(), "ok"); });
        EXPECT_EQ(ending.has_value(), c.lost);
        if (ending) {
            EXPECT_EQ(ending->reason, "LOST");
        }
        EXPECT_EQ(line.sent, c.lost ? "" : "ok");
        const std::string& screen = fresh.console().screen;
        if (c.lost) {
            const std::string note = "\r\n[carrier lost]\r\n";
            // Only the end of the screen is compared, which leaves open whether the text reached
            // the console before the loss was noticed. The size must be asserted first, since the
            // unsigned subtraction below would wrap on a shorter screen.
            ASSERT_GE(screen.size(), note.size());
            EXPECT_EQ(screen.substr(screen.size() - note.size()), note);
        } else {
            EXPECT_EQ(screen, "ok");
        }
    }
}

}  // namespace
}  // namespace kestle::testing
