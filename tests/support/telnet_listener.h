// socat on a loopback port handing the one connection it accepts to the real program, as
// inetd or systemd's socket activation hands a call over: for the telnet scenarios.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"

extern char** environ;

namespace kestle::testing {

inline constexpr const char* socat_program = "/usr/bin/socat";

// A port on loopback that nobody listens on just now.
inline int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// socat listening on a loopback port for one connection, which it hands to the program as its
// standard input and output: without a fork, so that socat becomes the program and its process
// id is the program's. Standard error (socat's notes, then the program's detached console) goes
// to a file.
class one_call_listener {
  public:
    one_call_listener(const sample_system& sys, const std::string& console_file) {
        program k = sys.kestle({"online", "38400"});
        for (int attempt = 0; attempt < 3 && !listening_; ++attempt) {
            port_ = free_port();
            if (port_ < 0) continue;
            start(k, console_file);
            listening_ = wait_listening(console_file);
            if (!listening_) stop();  // somebody took the port meanwhile: another one
        }
    }
    ~one_call_listener() { stop(); }
    one_call_listener(const one_call_listener&) = delete;
    one_call_listener& operator=(const one_call_listener&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }

    // The program's exit, waited for at most `timeout`.
    exit_status wait_exit(millis timeout = patience) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return exit_status::from_wait(status);
            }
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the program did not end";
        return {};
    }

  private:
    void start(const program& k, const std::string& console_file) {
        std::vector<std::string> args = {
            socat_program,
            "-d",
            "-d",
            "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr",
            "EXEC:" + k.path + " online 38400,nofork",
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        for (const auto& [name, value] : k.env)
            env.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, console_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }

    // socat notes that it listens before it accepts anything.
    bool wait_listening(const std::string& console_file) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (read_file(console_file).find("listening on") != std::string::npos) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int port_ = -1;
    bool listening_ = false;
};

}  // namespace kestle::testing
