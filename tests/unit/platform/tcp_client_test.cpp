// The TCP connection the program opens itself, against servers of the test's own on loopback:
// lines with either line end, a last line without one, a line too long to keep, a silent
// server, a refused port, IPv4 and IPv6.
#include "system/platform/tcp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestle::platform {
namespace {

using namespace std::chrono_literals;

// A listener on a loopback port that serves one connection: it sends each piece in turn,
// pausing between them, then closes (or, with hold, keeps the connection until it is told).
class one_call_server {
  public:
    explicit one_call_server(bool ipv6 = false) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close_listener();
                return;
            }
            socklen_t n = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
            port_ = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close_listener();
                return;
            }
            socklen_t n = sizeof a;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
            port_ = ntohs(a.sin_port);
        }
        if (::listen(fd_, 1) != 0) close_listener();
    }
    ~one_call_server() {
        if (thread_.joinable()) thread_.join();
        close_listener();
    }
    bool ready() const { return fd_ >= 0; }
    std::string port() const { return std::to_string(port_); }

    // Sends the pieces with a pause before each but the first; then closes after hold_ms.
    void serve(std::vector<std::string> pieces, std::chrono::milliseconds pause = 0ms,
               std::chrono::milliseconds hold = 0ms) {
        thread_ = std::thread([this, pieces = std::move(pieces), pause, hold] {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            bool first = true;
            for (const std::string& p : pieces) {
                if (!first) std::this_thread::sleep_for(pause);
                first = false;
                std::size_t at = 0;
                while (at < p.size()) {
                    ssize_t w = ::write(c, p.data() + at, p.size() - at);
                    if (w <= 0) break;
                    at += static_cast<std::size_t>(w);
                }
            }
            std::this_thread::sleep_for(hold);
            char sink[256];
            // What the client sent, for the test to see.
            ssize_t got = ::recv(c, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0) received_.assign(sink, static_cast<std::size_t>(got));
            ::close(c);
        });
    }
    std::string received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    void close_listener() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string received_;
};

using end = tcp_connection::line_end;

TEST(tcp_client, ReadsLinesWithEitherEndAndALastOneWithout) {
    one_call_server server;
    ASSERT_TRUE(server.ready());
    server.serve({"200 news ready\r\n", "second\nthi", "rd\r\nlast"}, 20ms);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    const std::pair<end, std::string> want[] = {{end::line, "200 news ready"},
                                                {end::line, "second"},
                                                {end::line, "third"},
                                                {end::closed, "last"}};
    for (const auto& [e, text] : want) {
        EXPECT_EQ(c->read_line(line, 511, 5000), e) << text;
        EXPECT_EQ(line, text);
    }
}

TEST(tcp_client, ALineTooLongIsDroppedAndTheNextOneIsRead) {
    one_call_server server;
    ASSERT_TRUE(server.ready());
    // Longer than the limit, in pieces, then a line that fits and one of exactly the limit.
    server.serve({std::string(3000, 'x'), std::string(100000, 'y') + "\r\n", "211 ok\r\n",
                  std::string(511, 'z') + "\r\n"},
                 10ms);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    EXPECT_EQ(c->read_line(line, 511, 5000), end::too_long);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(c->read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "211 ok");
    EXPECT_EQ(c->read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, std::string(511, 'z'));
    EXPECT_EQ(c->read_line(line, 511, 5000), end::closed);
}

// Lines given out of one read are counted off, not moved: what follows them, a line cut by the
// end of a read (even between its CR and LF) or one too long, must still come whole.
TEST(tcp_client, LinesAfterOthersOfTheSameReadAreWholeAcrossReads) {
    one_call_server server;
    ASSERT_TRUE(server.ready());
    server.serve({"221 a\r\n1 one\r\n2 tw", "o\r\n3 three\r", "\n4 " + std::string(600, 'x'),
                  "\r\n5 five\r\n.\r\n"},
                 20ms);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    const std::pair<end, std::string> want[] = {
        {end::line, "221 a"}, {end::line, "1 one"},  {end::line, "2 two"}, {end::line, "3 three"},
        {end::too_long, ""},  {end::line, "5 five"}, {end::line, "."},     {end::closed, ""}};
    for (const auto& [e, text] : want) {
        EXPECT_EQ(c->read_line(line, 511, 5000), e) << text;
        EXPECT_EQ(line, text);
    }
}

TEST(tcp_client, ASilentServerTimesOutAndWhatCameWaitsForTheNextRead) {
    one_call_server server;
    ASSERT_TRUE(server.ready());
    server.serve({"par", "tial\r\n"}, 600ms);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    EXPECT_EQ(c->read_line(line, 511, 100), end::timed_out);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(c->read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "partial");
}

TEST(tcp_client, SendsWhatItIsGiven) {
    one_call_server server;
    ASSERT_TRUE(server.ready());
    server.serve({"200 hi\r\n"}, 0ms, 300ms);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    ASSERT_EQ(c->read_line(line, 511, 5000), end::line);
    EXPECT_TRUE(c->send("GROUP local.test\r\n", 5000));
    EXPECT_EQ(server.received(), "GROUP local.test\r\n");
}

TEST(tcp_client, ARefusedPortIsAFailureOfTheConnect) {
    std::string port;
    {
        one_call_server gone;  // a port that was just free and is closed again
        ASSERT_TRUE(gone.ready());
        port = gone.port();
    }
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", port, 5000);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().operation, "connect");
    EXPECT_EQ(c.error().error, ECONNREFUSED);
}

TEST(tcp_client, ConnectsOverIpv6) {
    one_call_server server(true);
    if (!server.ready()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    server.serve({"200 six\r\n"});
    result<tcp_connection> c = tcp_connection::connect("::1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    std::string line;
    EXPECT_EQ(c->read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "200 six");
}

}  // namespace
}  // namespace kestle::platform
