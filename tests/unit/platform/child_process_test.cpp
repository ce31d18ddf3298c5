// Child programs: the exec's own error when one cannot start, the status of one that exits or
// is killed, a wait that wakes when a watched connection hangs up, and the end of a group that
// will not go by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "system/platform/child_process.h"

namespace kestle::testing {
namespace {

using platform::child_process;

int finished(child_process& c) {
    for (int i = 0; i < 40 && c.wait(250) != child_process::wake::ended; ++i) {
    }
    EXPECT_TRUE(c.ended());
    return c.status();
}

TEST(child_process, AProgramThatCannotStartSaysWhy) {
    temp_dir dir;
    write_file(dir.path() / "plain", "not a program\n");
    write_file(dir.path() / "noshebang", "echo hi\n");
    chmod((dir.path() / "noshebang").c_str(), 0755);
    struct row {
        std::string path;
        int error;
    } rows[] = {
        {(dir.path() / "missing").string(), ENOENT},
        {(dir.path() / "plain").string(), EACCES},
        {(dir.path() / "noshebang").string(), ENOEXEC},
        {"sh", ENOENT},  // a bare name is a name in the working directory, never along PATH
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        auto c = child_process::start(r.path, {}, {});
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().operation, "exec");
        EXPECT_EQ(c.error().error, r.error);
    }
}

TEST(child_process, TheStatusIsTheExitCodeOr128AndTheSignal) {
    struct row {
        const char* script;
        int status;
    } rows[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        auto c = child_process::start("/bin/sh", {"sh", "-c", r.script}, {});
        ASSERT_TRUE(c) << c.error().text();
        EXPECT_EQ(finished(*c), r.status);
    }
}

// Nobody is there to let a stopped child go on (no job control between it and the caller): a
// stop key typed at the child's terminal must not leave the call waiting on it for ever.
TEST(child_process, AStoppedChildIsLetGoOn) {
    auto c = child_process::start("/bin/sh", {"sh", "-c", "kill -STOP $$; exit 4"}, {});
    ASSERT_TRUE(c) << c.error().text();
    auto from = std::chrono::steady_clock::now();
    EXPECT_EQ(finished(*c), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(5));
}

// Whoever started the program may have left SIGCHLD ignored, which would have the kernel reap
// the children itself and leave no status to wait for.
TEST(child_process, AnIgnoredChildSignalStillGivesTheStatus) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
    auto c = child_process::start("/bin/sh", {"sh", "-c", "exit 3"}, {});
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(finished(*c), 3);
    sigaction(SIGCHLD, &before, nullptr);
}

// Whoever started the program may have left descriptors open without close-on-exec: they are
// not the children's, who get their three streams and nothing more.
TEST(child_process, NoDescriptorBeyondTheThreeStreamsReachesAChild) {
    int stray[2];
    ASSERT_EQ(pipe(stray), 0);  // open across an exec, as an inherited descriptor may be
    int high = fcntl(stray[1], F_DUPFD, 200);
    ASSERT_GE(high, 0);
    temp_dir dir;
    std::string listing = (dir.path() / "fds").string();
    std::string script;
    for (int fd : {stray[0], stray[1], high})
        script +=
            "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + ";";
    script += "[ -e /proc/$$/fd/1 ] && echo out; exit 0";
    int out = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    platform::child_io io;
    io.output = out;
    auto c = child_process::start("/bin/sh", {"sh", "-c", script}, io);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(finished(*c), 0);
    ::close(out);
    for (int fd : {stray[0], stray[1], high})
        ::close(fd);
    EXPECT_EQ(read_file(listing), "out\n");
}

TEST(child_process, AWaitWakesWhenTheWatchedConnectionHangsUp) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child must not hold the writing end itself
    auto c = child_process::start("/bin/sh", {"sh", "-c", "sleep 30"}, {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait(50, fds[0]), child_process::wake::time_passed);
    close(fds[1]);
    EXPECT_EQ(c->wait(5000, fds[0]), child_process::wake::hung_up);
    close(fds[0]);
    auto from = std::chrono::steady_clock::now();
    c->end(2000);
    EXPECT_TRUE(c->ended());
    EXPECT_EQ(c->status(), 128 + SIGHUP);
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(1));
}

TEST(child_process, AGroupThatIgnoresTheHangUpIsKilledAfterTheGrace) {
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    platform::child_io io;
    io.output = ready[1];
    auto c = child_process::start("/bin/sh",
                                  {"sh", "-c", "trap '' HUP; sleep 30 & echo ready; wait"}, io);
    ASSERT_TRUE(c);
    close(ready[1]);
    char buf[6] = {};
    ASSERT_EQ(read(ready[0], buf, 5), 5);  // the hang-up is ignored from here on
    close(ready[0]);
    pid_t group = c->group();
    EXPECT_TRUE(platform::group_alive(group));
    auto from = std::chrono::steady_clock::now();
    c->end(300);
    auto took = std::chrono::steady_clock::now() - from;
    EXPECT_TRUE(c->ended());
    EXPECT_EQ(c->status(), 128 + SIGKILL);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    for (int i = 0; i < 100 && platform::group_alive(group); ++i)
        usleep(10'000);
    EXPECT_FALSE(platform::group_alive(group));
}

}  // namespace
}  // namespace kestle::testing
