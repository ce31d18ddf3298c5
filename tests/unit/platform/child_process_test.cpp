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
