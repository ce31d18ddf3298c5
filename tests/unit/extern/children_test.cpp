// The children of a call: no descriptor of the system's own files reaches them, each runs in a
// process group of its own, what they leave behind ends with the call, a remote caller's line
// is their standard input and output when redirected (in blocking mode) and nothing otherwise,
// and a line that drops while one runs ends it and the call.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/ending.h"
#include "extern_fixture.h"
#include "system/platform/line.h"

namespace kestle::testing {
namespace {

using externs::run_extern;

// A process that has not ended: there, and not a zombie nobody reaped yet.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return false;
    std::size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z' &&
           all[paren + 2] != 'X';
}

// A process that was told to end has ended, or does within a second.
bool gone(pid_t pid) {
    for (int i = 0; i < 100 && running(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !running(pid);
}

pid_t read_pid(const std::string& text) {
    return static_cast<pid_t>(std::atol(text.c_str()));
}

class children_test : public extern_fixture {
  protected:
    ~children_test() override {
        // Nothing a test started outlives it, whatever it checked.
        n().ext.children.end_all();
    }
    // Runs what the end of a call runs.
    void end_the_call() {
        for (const auto& work : n().up.call_end)
            work();
    }
};

TEST_F(children_test, NoDescriptorOfTheSystemsFilesReachesAChild) {
    t.open_echo_file();
    auto logger = platform::file::open(path_of("kestle/admin/logger"), platform::open_mode::append);
    ASSERT_TRUE(logger);
    n().out.logger_file = std::move(*logger);
    auto held = platform::file::open(path_of("kestle/system/data"), platform::open_mode::read);
    ASSERT_TRUE(held);
    program("fds", "for f in /proc/$$/fd/*; do readlink \"$f\" || true; done > " + out("fds"));
    group("doors", "fds /command=fds\n");
    ASSERT_EQ(run_extern(n(), "doors", "fds", "", "", false), 0);
    std::string fds = read_out("fds");
    EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;  // it did list them
    for (const char* held : {"echo", "kestle/admin/logger", "kestle/system/data"})
        EXPECT_EQ(fds.find(path_of(held)), std::string::npos) << held << " in\n" << fds;
}

TEST_F(children_test, EachChildRunsInAProcessGroupOfItsOwn) {
    program("group", "echo $$ $(cut -d' ' -f5 /proc/$$/stat) > " + out("group"));
    group("doors", "g /command=group\n");
    ASSERT_EQ(run_extern(n(), "doors", "g", "", "", false), 0);
    std::istringstream in(read_out("group"));
    long pid = 0, pgid = 0;
    in >> pid >> pgid;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(pid, pgid);
    EXPECT_NE(pgid, static_cast<long>(getpgrp()));
    // Its group went with it: nothing is left for the end of the call to end.
    EXPECT_TRUE(n().ext.children.groups().empty());
}

// A door that leaves a program behind: it is hung up when the call ends, and one that does not
// listen to a hang-up is killed after the grace.
TEST_F(children_test, WhatAChildLeavesBehindEndsWithTheCall) {
    program("leaver", "sleep 60 & echo $! > " + out("sleeper") + "\n" +
                          "(trap '' HUP; exec sleep 60) & echo $! > " + out("stubborn"));
    group("doors", "leave /command=leaver\n");
    ASSERT_EQ(run_extern(n(), "doors", "leave", "", "", false), 0);
    pid_t sleeper = read_pid(read_out("sleeper"));
    pid_t stubborn = read_pid(read_out("stubborn"));
    ASSERT_GT(sleeper, 0);
    ASSERT_GT(stubborn, 0);
    EXPECT_TRUE(running(sleeper));
    EXPECT_TRUE(running(stubborn));
    EXPECT_EQ(n().ext.children.groups().size(), 1u);

    auto from = std::chrono::steady_clock::now();
    end_the_call();
    auto took = std::chrono::steady_clock::now() - from;
    EXPECT_TRUE(gone(sleeper));
    EXPECT_TRUE(gone(stubborn));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(n().ext.children.groups().empty());
}

// The caller on the other end of a connection handed over on the standard streams.
struct caller_end {
    int line = -1, caller = -1;
    caller_end() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE();
        line = fds[0];
        caller = fds[1];
    }
    ~caller_end() {
        if (line >= 0) ::close(line);
        hang_up();
    }
    void hang_up() {
        if (caller >= 0) ::close(caller);
        caller = -1;
    }
    void send(const std::string& text) {
        EXPECT_EQ(::write(caller, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What has come from the line so far, waiting a little for the first of it.
    std::string received() {
        std::string got;
        char buf[4096];
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
        for (int i = 0; i < 50; ++i) {
            ssize_t n = ::read(caller, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (!got.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got;
    }
};

bool nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST_F(children_test, ARedirectedChildTalksToTheCallersLine) {
    caller_end c;
    auto line = platform::make_stdio_line(c.line, c.line);
    line->open();
    t.go_remote(std::move(line));
    ASSERT_TRUE(nonblocking(c.line));
    // The door reads a line from the caller and answers it; it tells whether its output waits
    // (blocking) or fails when the caller is slow (non-blocking).
    program("door",
            "read x; printf 'door got %s\\n' \"$x\"\n"
            "grep '^flags' /proc/self/fdinfo/1 > " +
                out("flags"));
    group("doors", "talk /command=door\n");
    c.send("hello door\n");
    ASSERT_EQ(run_extern(n(), "doors", "talk", "", "", true), 0);
    EXPECT_NE(c.received().find("door got hello door"), std::string::npos);
    std::string flags = read_out("flags");
    ASSERT_FALSE(flags.empty());
    long octal = std::strtol(flags.substr(flags.find_first_of("0123456789")).c_str(), nullptr, 8);
    EXPECT_EQ(octal & O_NONBLOCK, 0) << flags;
    EXPECT_TRUE(nonblocking(c.line));  // the line's own again

    // Without redirection the child reads nothing, and the caller sees nothing of it.
    std::filesystem::remove(out("flags"));
    c.send("for nobody\n");
    ASSERT_EQ(run_extern(n(), "doors", "talk", "", "", false), 0);
    EXPECT_EQ(c.received().find("door got"), std::string::npos);
}

TEST_F(children_test, WithoutRedirectionARemoteCallsChildReadsNothing) {
    caller_end c;
    auto line = platform::make_stdio_line(c.line, c.line);
    line->open();
    t.go_remote(std::move(line));
    // Standard error goes where standard output goes.
    program("which", "readlink /proc/self/fd/0 /proc/self/fd/2 > " + out("in"));
    group("doors", "w /command=which\n");
    ASSERT_EQ(run_extern(n(), "doors", "w", "", "", false), 0);
    EXPECT_EQ(read_out("in"), "/dev/null\n/dev/null\n");  // the console here is detached
}

TEST_F(children_test, ALineThatDropsWhileAChildRunsEndsItAndTheCall) {
    caller_end c;
    auto line = platform::make_stdio_line(c.line, c.line);
    line->open();
    t.go_remote(std::move(line));
    caller(1, 0);
    program("long", "echo $$ > " + out("long") + "; exec sleep 30");
    group("doors", "long /command=long\n");
    std::thread hang_up([&c, this] {
        for (int i = 0; i < 200 && !out_exists("long"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.hang_up();
    });
    auto from = std::chrono::steady_clock::now();
    std::optional<core::run_ending> e =
        ending_of([&] { run_extern(n(), "doors", "long", "", "", true); });
    hang_up.join();
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(10));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, core::run_ending::kind::end_call);
    EXPECT_EQ(e->reason, "LOST");
    pid_t child = read_pid(read_out("long"));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
}

}  // namespace
}  // namespace kestle::testing
