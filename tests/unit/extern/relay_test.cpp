// A redirected child on a remote call, relayed through a terminal of its own: the caller's keys
// reach it in seven bits with Ctrl-P as "?", the console's keys too (the sysop's stay his), its
// output reaches the caller and the console (below the status row, unless it has the whole
// screen), a hang-up ends it and its group and then the call, one that survives the endings is
// typed exit for, and neither a child that floods a caller who never reads nor a caller who
// floods a child that never reads holds the node.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "caller_end.h"
#include "core/ending.h"
#include "extern_fixture.h"
#include "system/platform/child_process.h"
#include "system/platform/line.h"
#include "system/platform/signals.h"

namespace kestle::testing {
namespace {

using externs::run_extern;
using namespace std::chrono_literals;

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    std::size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z' &&
           all[paren + 2] != 'X';
}

bool gone(pid_t pid) {
    for (int i = 0; i < 100 && running(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return !running(pid);
}

class relay_test : public extern_fixture {
  protected:
    ~relay_test() override { n().ext.children.end_all(); }

    // The caller on a connection handed over on the standard streams.
    void on_the_line(int stall_limit_ms = -1) {
        auto line = platform::make_stdio_line(c.line, c.line);
        line->open();
        line->set_stall_limit(stall_limit_ms);
        t.go_remote(std::move(line));
    }
    // Waits for a file the child writes, and gives the number in it.
    pid_t pid_in(const std::string& name) {
        for (int i = 0; i < 300 && read_out(name).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        return static_cast<pid_t>(std::atol(read_out(name).c_str()));
    }

    caller_end c;
};

TEST_F(relay_test, KeysReachTheChildInSevenBitsWithCtrlPAsAQuestionMark) {
    on_the_line();
    program("door", "IFS= read -r x; printf '%s' \"$x\" > " + out("keys") +
                        "; printf 'door got [%s]\\n' \"$x\"");
    group("doors", "d /command=door\n");
    // An eight-bit a, and Ctrl-P where a door's help key would be.
    c.send(
        "a\xE1\x10"
        "b\r");
    ASSERT_EQ(run_extern(n(), "doors", "d", "", "", true), 0);
    EXPECT_EQ(read_out("keys"), "aa?b");
    ASSERT_TRUE(c.wait_for("door got [aa?b]\r\n")) << c.seen;
    EXPECT_NE(shown().find("door got [aa?b]"), std::string::npos) << shown();
}

struct window_case {
    int rows;
    const char* size;
};

TEST_F(relay_test, TheChildHasATerminalOfItsOwnAsBigAsTheCallersWindow) {
    program("where",
            "{ stty size; (: < /dev/tty) 2>/dev/null && echo controlling;"
            "  cut -d' ' -f1,6 /proc/$$/stat; } > " +
                out("where"));
    group("doors", "w /command=where\n");
    for (window_case w : {window_case{0, "24 80"}, window_case{30, "30 80"}}) {
        t.go_remote();
        t.line().rows = w.rows;
        ASSERT_EQ(run_extern(n(), "doors", "w", "", "", true), 0);
        std::istringstream in(read_out("where"));
        std::string size, controlling;
        long pid = 0, session = 0;
        std::getline(in, size);
        std::getline(in, controlling);
        in >> pid >> session;
        EXPECT_EQ(size, w.size);
        EXPECT_EQ(controlling, "controlling");
        EXPECT_EQ(session, pid);  // it leads a session of its own
    }
}

TEST_F(relay_test, TheConsolesKeysGoToTheChildAndTheSysopsStayHis) {
    t.go_remote();
    std::vector<int> sysops;
    n().up.console_key = [&sysops](int key) {
        if (key < 0x100) return 0;
        sysops.push_back(key);
        return 1;
    };
    // F1 is the sysop's; F2, F3 and F10 would serve a new call or talk to the modem while the
    // door holds the caller, and are let pass.
    for (int key : {0x3B00, 0x3C00, 0x3D00, 0x4400})
        t.console().keys.push_back(key);
    t.console().type("hi\r");
    program("door", "read x; printf '%s' \"$x\" > " + out("keys"));
    group("doors", "d /command=door\n");
    ASSERT_EQ(run_extern(n(), "doors", "d", "", "", true), 0);
    EXPECT_EQ(read_out("keys"), "hi");
    EXPECT_EQ(sysops, std::vector<int>{0x3B00});
}

// Ctrl-C at the console is the child's: its terminal interrupts it, and the node goes on. (A
// door that did not get it would sleep its five seconds and end with 0.)
TEST_F(relay_test, CtrlCAtTheConsoleInterruptsTheChildNotTheNode) {
    t.go_remote();
    t.console().type("\x03");
    program("door", "exec sleep 5");
    group("doors", "d /command=door\n");
    EXPECT_EQ(run_extern(n(), "doors", "d", "", "", true), 128 + SIGINT);
    EXPECT_FALSE(platform::termination_requested());
}

TEST_F(relay_test, ACallerWhoHangsUpEndsTheChildAndItsGroupAndThenTheCall) {
    on_the_line();
    caller(1, 0);
    program("door", "sleep 60 & echo $! > " + out("sleeper") + "; echo ready; read x");
    group("doors", "d /command=door\n");
    std::thread caller_side([this] {
        if (c.wait_for("ready")) c.hang_up();
    });
    auto from = std::chrono::steady_clock::now();
    std::optional<core::run_ending> e =
        ending_of([&] { run_extern(n(), "doors", "d", "", "", true); });
    caller_side.join();
    EXPECT_LT(std::chrono::steady_clock::now() - from, 10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, core::run_ending::kind::end_call);
    EXPECT_EQ(e->reason, "LOST");
    EXPECT_EQ(n().ext.carrier_actions, 1);
    EXPECT_NE(shown().find("%"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("|"), std::string::npos) << shown();
    pid_t sleeper = pid_in("sleeper");
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(gone(sleeper));  // the door's group went with it
}

// A shell with job control leaves a job behind in a group of its own: the call ends it too.
TEST_F(relay_test, AJobLeftInAnotherGroupOfTheChildsSessionEndsWithTheCall) {
    t.go_remote();
    program("jobs", "set -m; sleep 60 & echo $! > " + out("job"));
    group("doors", "j /command=jobs\n");
    ASSERT_EQ(run_extern(n(), "doors", "j", "", "", true), 0);
    pid_t job = pid_in("job");
    ASSERT_GT(job, 0);
    EXPECT_TRUE(running(job));
    const auto& groups = n().ext.children.groups();
    EXPECT_NE(std::find(groups.begin(), groups.end(), job), groups.end());
    for (const auto& work : n().up.call_end)
        work();
    EXPECT_TRUE(gone(job));
}

// A command interpreter that survives the hang-ups (one that catches them, one that ignores
// them): after the sixteenth ending the seventeenth shows "%" and "|" and types exit for it,
// which it reads and leaves by.
TEST_F(relay_test, TheSeventeenthEndingTypesExitForAChildThatStays) {
    caller(1, 0);
    for (const char* trap : {"trap 'echo hup >> HUPS' HUP", "trap '' HUP"}) {
        SCOPED_TRACE(trap);
        caller_end line;
        auto port = platform::make_stdio_line(line.line, line.line);
        port->open();
        t.go_remote(std::move(port));
        std::filesystem::remove(out("read"));
        std::string catcher = trap;
        if (std::size_t at = catcher.find("HUPS"); at != std::string::npos)
            catcher.replace(at, 4, out("hups"));
        program("stayer", catcher + "\necho $$ > " + out("pid") + "; echo ready\n" +
                              "while :; do IFS= read -r x || continue; echo \"$x\" >> " +
                              out("read") + "; [ \"$x\" = exit ] && exit 0; done");
        group("doors", "s /command=stayer\n");
        forget_shown();
        std::thread caller_side([&line] {
            if (line.wait_for("ready")) line.hang_up();
        });
        std::optional<core::run_ending> e =
            ending_of([&] { run_extern(n(), "doors", "s", "", "", true); });
        caller_side.join();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->reason, "LOST");
        EXPECT_EQ(n().ext.carrier_actions, 17);
        std::string console = shown();
        EXPECT_EQ(std::count(console.begin(), console.end(), '%'), 17) << console;
        EXPECT_NE(console.find("%|"), std::string::npos) << console;
        EXPECT_NE(read_out("read").find("exit\n"), std::string::npos) << read_out("read");
        EXPECT_TRUE(gone(pid_in("pid")));
    }
    EXPECT_FALSE(read_out("hups").empty());  // the hang-ups did reach the one that catches them
}

TEST_F(relay_test, AChildFloodingACallerWhoNeverReadsEndsAsAnIdleCall) {
    n().cfg.timeout = 1;
    on_the_line(1000);  // the idle limit, as the call core sets it
    caller(1, 0);
    program("flood", "echo $$ > " + out("pid") + "; exec yes 'a line nobody reads'");
    group("doors", "f /command=flood\n");
    auto from = std::chrono::steady_clock::now();
    std::optional<core::run_ending> e =
        ending_of([&] { run_extern(n(), "doors", "f", "", "", true); });
    EXPECT_LT(std::chrono::steady_clock::now() - from, 10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, core::run_ending::kind::end_call);
    EXPECT_EQ(e->reason, "IDLE");
    EXPECT_TRUE(gone(pid_in("pid")));
}

// While the caller takes nothing, the relay is not stuck in a write: the sysop's keys are
// still read until the idle limit ends the call. (Stuck in the line's own wait for the limit,
// it would read none in the last five seconds.)
TEST_F(relay_test, TheSysopsKeysWorkWhileTheCallerTakesNothing) {
    using clock = std::chrono::steady_clock;
    n().cfg.timeout = 5;
    on_the_line(5000);
    caller(1, 0);
    clock::time_point last_key{};
    n().up.console_key = [&last_key](int key) {
        if (key < 0x100) return 0;
        last_key = clock::now();
        return 1;
    };
    // The sysop presses F1 once each time the keys are looked at while the caller's side is
    // full (the next look in the same round finds none).
    bool pressed = false;
    t.console().key_source = [this, &pressed] {
        pressed = !pressed && !n().line.port->takes_output();
        return pressed ? 0x3B00 : -1;
    };
    program("flood", "echo $$ > " + out("pid") + "; exec yes 'a line nobody reads'");
    group("doors", "f /command=flood\n");
    std::optional<core::run_ending> e =
        ending_of([&] { run_extern(n(), "doors", "f", "", "", true); });
    clock::time_point ended = clock::now();
    t.console().key_source = nullptr;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reason, "IDLE");
    ASSERT_NE(last_key, clock::time_point{}) << "no key was read while the caller took nothing";
    EXPECT_LT(ended - last_key, 3s) << "the keys were not read during the wait for the caller";
    EXPECT_TRUE(gone(pid_in("pid")));
}

TEST_F(relay_test, ACallerFloodingAChildThatNeverReadsDoesNotHoldTheNode) {
    on_the_line();
    program("deaf", "sleep 1; echo done");
    group("doors", "d /command=deaf\n");
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread flood([this, &stop, &sent] {
        fcntl(c.caller, F_SETFL, fcntl(c.caller, F_GETFL) | O_NONBLOCK);
        const std::string keys(4096, 'k');
        char echo[4096];
        while (!stop) {
            ssize_t n = ::write(c.caller, keys.data(), keys.size());
            if (n > 0) sent += static_cast<std::size_t>(n);
            // He reads what comes back (the terminal's echo), as a client does.
            ssize_t got = ::read(c.caller, echo, sizeof echo);
            if (got > 0) c.seen.append(echo, static_cast<std::size_t>(got));
            if (n <= 0 && got <= 0) std::this_thread::sleep_for(1ms);
        }
    });
    auto from = std::chrono::steady_clock::now();
    int status = run_extern(n(), "doors", "d", "", "", true);
    auto took = std::chrono::steady_clock::now() - from;
    stop = true;
    flood.join();
    EXPECT_EQ(status, 0);
    EXPECT_LT(took, 10s);
    EXPECT_GT(sent, 0u);
    EXPECT_TRUE(c.wait_for("done"));
}

// Below the status row the child's screen starts one row down; a screen entry has the whole
// screen, its output as it wrote it, and the row is given up and taken back around it.
TEST_F(relay_test, TheConsoleShowsTheChildBelowTheStatusRowUnlessItHasTheWholeScreen) {
    t.go_remote();
    program("painter", "printf '\\033[H\\033[Jpainted'");
    group("doors", "p /command=painter\nw /command=painter /screen\n");
    ASSERT_EQ(run_extern(n(), "doors", "p", "", "", true), 0);
    EXPECT_NE(shown().find("\x1b[2H\x1b[Jpainted"), std::string::npos) << shown();
    EXPECT_EQ(t.console().status_row, "");
    EXPECT_EQ(t.line().sent, "\x1b[H\x1b[Jpainted");  // the caller gets it as it is

    forget_shown();
    ASSERT_EQ(run_extern(n(), "doors", "w", "", "", true), 0);
    EXPECT_NE(shown().find("\x1b[H\x1b[Jpainted"), std::string::npos) << shown();
    EXPECT_EQ(t.console().status_row, "-+");
}

struct driver_case {
    const char* name;
    int kind;
    bool reset;
    int opens, closes;
};

// The NATIVE driver is opened again after every child; a reset entry re-opens the line at the
// speed of the call whatever the driver.
TEST_F(relay_test, TheDriverIsOpenedAgainAfterAChildAsItsKindAndTheEntryAsk) {
    program("door", "true");
    group("doors", "plain /command=door\nreset /command=door /reset\n");
    for (const driver_case& d :
         {driver_case{"fossil", 2, false, 0, 0}, driver_case{"fossil_reset", 2, true, 1, 1},
          driver_case{"native", 1, false, 1, 0}, driver_case{"native_reset", 1, true, 2, 1}}) {
        t.go_remote(2400);
        n().line.kind = d.kind;
        t.line().speed = 300;  // as a door may leave the port
        ASSERT_EQ(run_extern(n(), "doors", d.reset ? "reset" : "plain", "", "", false), 0);
        EXPECT_EQ(t.line().opens, d.opens) << d.name;
        EXPECT_EQ(t.line().closes, d.closes) << d.name;
        EXPECT_EQ(t.line().speed, d.reset ? 2400u : 300u) << d.name;
    }
}

}  // namespace
}  // namespace kestle::testing
