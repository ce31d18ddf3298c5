// The process's own settings, each tried in a child so that the test program keeps its own:
// core dumps switched off, and what the running user may reach.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "system/platform/process.h"

namespace kestle::testing {
namespace {

// Runs f in a child and gives back its exit code (f's result), or -1 when it did not exit.
template <class F>
int in_child(F f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(process, CoreDumpsCanBeSwitchedOff) {
    int code = in_child([] {
        if (!platform::disable_core_dumps().ok()) return 1;
        rlimit r{};
        if (getrlimit(RLIMIT_CORE, &r) != 0 || r.rlim_cur != 0 || r.rlim_max != 0) return 2;
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(process, AccessNamesThePathAndTheReason) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kestle-access-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "data";
    std::ofstream(file) << "0\n";

    EXPECT_TRUE(platform::check_access(file.string(), true).ok());
    EXPECT_TRUE(platform::check_access(dir.string(), false).ok());
    platform::status missing = platform::check_access((dir / "none").string(), false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().error, ENOENT);
    EXPECT_EQ(missing.error().path, (dir / "none").string());

    // A file nobody may read or write, looked at by a user other than root (root may anyway).
    fs::permissions(file, fs::perms::none);
    int code = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
        platform::status r = platform::check_access(file.string(), false);
        platform::status w = platform::check_access(file.string(), true);
        if (r.ok() || w.ok()) return 1;
        return r.error().error == EACCES && w.error().error == EACCES ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kestle::testing
