// The children of a call: no descriptor of the system's own files reaches them, each runs in a
// process group of its own, what they leave behind ends with the call, a remote caller reaches
// them through a terminal of their own when redirected and on the line itself otherwise, and a
// line that drops while one runs ends it and the call.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "caller_end.h"
#include "core/ending.h"
#include "extern_fixture.h"
#include "system/platform/child_process.h"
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

// A console reached only through a socket (an attached viewer's) has a descriptor to wait on
// but none a child could read from or write to: a local child then reads nothing.
TEST_F(children_test, AConsoleWithNothingToLendGivesALocalChildNothingToRead) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "typed\n", 6), 6);
    t.console().input_descriptor = keys[0];
    program("reader", "read x; printf '[%s]' \"$x\" > " + out("read"));
    group("doors", "reader /command=reader\n");
    EXPECT_EQ(run_extern(n(), "doors", "reader", "", "", false), 0);
    EXPECT_EQ(read_out("read"), "[]");
    t.console().input_descriptor = -1;
    ::close(keys[0]);
    ::close(keys[1]);
}

// A run that takes in its descendants' orphans ends them with the call, however far they went:
// a job of a shell, and a daemon that forked away into a session of its own.
TEST_F(children_test, OrphansHandedToTheRunEndWithTheCall) {
    ASSERT_TRUE(platform::become_subreaper());
    n().ext.children.sweep_orphans(true);
    program("leaver", "(sleep 61 & echo $! > " + out("job") + ") \n" +
                          "setsid -f sh -c 'trap \"\" HUP; echo $$ > " + out("daemon") +
                          "; exec sleep 62'\n" + "while [ ! -s " + out("daemon") +
                          " ]; do sleep 0.01; done");
    group("doors", "leave /command=leaver\n");
    ASSERT_EQ(run_extern(n(), "doors", "leave", "", "", false), 0);
    pid_t job = read_pid(read_out("job"));
    pid_t daemon = read_pid(read_out("daemon"));
    ASSERT_GT(job, 0);
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(running(job));
    EXPECT_TRUE(running(daemon));
    end_the_call();
    EXPECT_TRUE(gone(job));
    EXPECT_TRUE(gone(daemon));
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

bool nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST_F(children_test, ARedirectedChildTalksToTheCallerOnATerminalOfItsOwn) {
    caller_end c;
    auto line = platform::make_stdio_line(c.line, c.line);
    line->open();
    t.go_remote(std::move(line));
    // The door reads a line from the caller and answers it; it tells what its streams are.
    program("door",
            "read x; printf 'door got %s\\n' \"$x\"\n"
            "[ -t 0 ] && t=terminal; o=$(readlink /proc/$$/fd/1);"
            "e=$(readlink /proc/$$/fd/2); f=$(grep '^flags' /proc/$$/fdinfo/1)\n"
            "printf '%s\\n' \"$t\" \"$o\" \"$e\" \"$f\" > " +
                out("streams"));
    group("doors", "talk /command=door\n");
    c.send("hello door\r");
    ASSERT_EQ(run_extern(n(), "doors", "talk", "", "", true), 0);
    EXPECT_NE(c.received().find("door got hello door"), std::string::npos);
    std::istringstream streams(read_out("streams"));
    std::string terminal, output, error, flags;
    std::getline(streams, terminal);
    std::getline(streams, output);
    std::getline(streams, error);
    std::getline(streams, flags);
    EXPECT_EQ(terminal, "terminal");
    EXPECT_EQ(output.rfind("/dev/pts/", 0), 0u) << output;
    EXPECT_EQ(error, output);  // standard error on it too
    ASSERT_FALSE(flags.empty());
    long octal = std::strtol(flags.substr(flags.find_first_of("0123456789")).c_str(), nullptr, 8);
    EXPECT_EQ(octal & O_NONBLOCK, 0) << flags;  // its writes wait, as a terminal's do
    EXPECT_TRUE(nonblocking(c.line));           // the line is the call's all along
}

// Without redirection a program talks to the port itself (a transfer program): it has the
// line's own descriptors, in the mode whoever handed the line over set, and its messages go to
// the console (nowhere, the console here being detached).
TEST_F(children_test, WithoutRedirectionARemoteCallsChildHasTheLineItself) {
    caller_end c;
    auto line = platform::make_stdio_line(c.line, c.line);
    line->open();
    t.go_remote(std::move(line));
    program("which",
            "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1);"
            "e=$(readlink /proc/$$/fd/2); f=$(grep '^flags' /proc/$$/fdinfo/1)\n"
            "printf '%s\\n' \"$i\" \"$o\" \"$e\" \"$f\" > " +
                out("in") + "; read x; echo \"sent $x\"");
    group("doors", "w /command=which\n");
    c.send("file\n");
    ASSERT_EQ(run_extern(n(), "doors", "w", "", "", false), 0);
    EXPECT_NE(c.received().find("sent file"), std::string::npos);
    std::istringstream in(read_out("in"));
    std::string input, output, error, flags;
    std::getline(in, input);
    std::getline(in, output);
    std::getline(in, error);
    std::getline(in, flags);
    EXPECT_EQ(input.rfind("socket:", 0), 0u) << input;
    EXPECT_EQ(output, input);
    EXPECT_EQ(error, "/dev/null");
    ASSERT_FALSE(flags.empty());
    long octal = std::strtol(flags.substr(flags.find_first_of("0123456789")).c_str(), nullptr, 8);
    EXPECT_EQ(octal & O_NONBLOCK, 0) << flags;
    EXPECT_TRUE(nonblocking(c.line));  // the line's own again
}

// A line without descriptors to give (no caller's connection behind it): nothing to read.
TEST_F(children_test, WithoutRedirectionALineWithoutDescriptorsGivesNothing) {
    t.go_remote();
    program("which", "readlink /proc/self/fd/0 /proc/self/fd/2 > " + out("in"));
    group("doors", "w /command=which\n");
    ASSERT_EQ(run_extern(n(), "doors", "w", "", "", false), 0);
    EXPECT_EQ(read_out("in"), "/dev/null\n/dev/null\n");
}

// A transfer program on the line itself: its end when the caller hangs up (the relayed child's
// is the relay's tests').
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
        ending_of([&] { run_extern(n(), "doors", "long", "", "", false); });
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
