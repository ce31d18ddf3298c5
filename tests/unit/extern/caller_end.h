// The caller on the far end of a connection handed over on the standard streams, for the tests
// of children on a remote call: what he sends, what reaches him, and his hanging up.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestle::testing {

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
    // Waits up to five seconds until what came from the line holds text; all that came is in
    // seen.
    bool wait_for(const std::string& text) {
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        for (int i = 0; i < 500 && seen.find(text) == std::string::npos; ++i) {
            ssize_t n = ::read(caller, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen.find(text) != std::string::npos;
    }
    std::string seen;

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

}  // namespace kestle::testing
