// Starting, waiting for and stopping the concurrency tests' programs.
#include "processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/pty_sample.h"

// Runs a program with posix_spawn, its output going to a file, and collects its end with waitpid.
// The methods share reaped_: poll, which wait_until repeats, or kill sets it once the child is
// collected, and status_ then stays as it is.
extern char** environ;

namespace kestle::testing {

child_process::child_process(const std::string& path, const std::vector<std::string>& args,
                             const std::filesystem::path& output)
    : output_(output) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must be complete first: growing it later
    // could leave them dangling.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Comes after descriptor 1 is opened, so both streams share one file offset and don't
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // With -1, started() is false and poll and kill do nothing.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

child_process::~child_process() {
    kill();
}

exit_status child_process::poll() {
    if (pid_ <= 0 || reaped_) return status_;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = exit_status::from_wait(status);
    }
    return status_;
}

exit_status child_process::wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        exit_status s = poll();
        // Checked after poll, so even a passed deadline gets one look; a child still running is
        // left running.
        if (reaped_ || pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void child_process::kill() {
    // Once reaped, the id may belong to another process, which SIGKILL would hit.
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = exit_status::from_wait(status);
}

bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                   std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (read_file(file).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kestle::testing
