// The standard-streams line on a real socket pair and pseudo-terminal: its read-ahead stays
// bounded under a flood, output to a caller who stops reading gives up after the stall limit,
// the descriptor's mode and the window size are as the caller's terminal has them, and a line
// lent to a child program is the child's, keys and all, until it is taken back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "system/platform/line.h"

namespace kestle::testing {
namespace {

// Both ends of a connection; the line gets one, the test plays the caller on the other.
struct socket_pair {
    int line = -1, caller = -1;
    socket_pair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE();
        line = fds[0];
        caller = fds[1];
        fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    }
    ~socket_pair() {
        if (line >= 0) ::close(line);
        if (caller >= 0) ::close(caller);
    }
    // Sends as much of the flood as the connection takes now, without waiting.
    std::size_t flood(std::size_t& counter) {
        std::size_t sent = 0;
        char buf[4096];
        for (;;) {
            for (char& c : buf)
                c = static_cast<char>('a' + counter++ % 26);
            ssize_t n = ::write(caller, buf, sizeof buf);
            if (n <= 0) {
                counter -= sizeof buf;
                return sent;
            }
            counter -= sizeof buf - static_cast<std::size_t>(n);
            sent += static_cast<std::size_t>(n);
        }
    }
};

bool nonblocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// The call looks at the line over and over (the carrier at every byte it sends, the keys at
// every wait) while the caller floods it: the line takes no more from the connection than a
// bounded read-ahead, so the rest stays with the sender, and every byte comes in order.
TEST(stdio_line, ReadAheadStaysBoundedUnderAFlood) {
    socket_pair s;
    auto line = platform::make_stdio_line(s.line, s.line);
    line->open();
    std::size_t counter = 0;
    std::size_t first = s.flood(counter);  // what the kernel buffers hold
    ASSERT_GT(first, 0u);
    std::size_t more = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(line->carrier());
        EXPECT_TRUE(line->char_ready());
        more += s.flood(counter);
    }
    // A few blocks of read-ahead, not 2000 looks' worth.
    EXPECT_LE(more, 16u * 1024) << "the line took " << more << " bytes beyond the first " << first;
    for (std::size_t i = 0; i < first + more; ++i) {
        int c = line->get_char();
        ASSERT_EQ(c, 'a' + static_cast<int>(i % 26)) << "at byte " << i;
    }
    line->close();
}

// Nobody reads the far end: output gives up after the stall limit, the line says so, and what
// is sent afterwards is dropped at once. The descriptor is non-blocking only while it is open.
TEST(stdio_line, OutputToACallerWhoStopsReadingStalls) {
    socket_pair s;
    ASSERT_FALSE(nonblocking(s.line));
    auto line = platform::make_stdio_line(s.line, s.line);
    line->open();
    EXPECT_TRUE(nonblocking(s.line));
    line->set_stall_limit(200);
    std::string text(64 * 1024, 'x');
    for (int i = 0; i < 64 && !line->output_stalled(); ++i) {
        line->put_bytes(text);
        line->flush();
    }
    ASSERT_TRUE(line->output_stalled());
    // What the caller did take arrived; the line is still there to read keys from.
    char buf[256];
    EXPECT_GT(::read(s.caller, buf, sizeof buf), 0);
    EXPECT_TRUE(line->carrier());
    line->put_bytes("more");
    line->flush();
    EXPECT_TRUE(line->output_stalled());
    line->close();
    EXPECT_FALSE(nonblocking(s.line));
}

// A descriptor that came non-blocking is handed back non-blocking.
TEST(stdio_line, CloseGivesTheDescriptorBackAsItCame) {
    socket_pair s;
    fcntl(s.line, F_SETFL, fcntl(s.line, F_GETFL) | O_NONBLOCK);
    auto line = platform::make_stdio_line(s.line, s.line);
    line->open();
    line->close();
    EXPECT_TRUE(nonblocking(s.line));
}

TEST(stdio_line, KnowsTheWindowOfATerminalOnly) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 10;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    auto tty = platform::make_stdio_line(slave, slave);
    tty->open();
    EXPECT_EQ(tty->window_rows(), 10);
    ws.ws_row = 40;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(tty->window_rows(), 40);
    tty->close();
    ::close(slave);
    ::close(master);

    socket_pair s;
    auto sock = platform::make_stdio_line(s.line, s.line);
    sock->open();
    EXPECT_EQ(sock->window_rows(), 0);
    sock->close();
}

// Lent to a child, a terminal line is in its own mode and writes wait; the carrier is told
// without taking the caller's keys, which stay for the child; taken back, the line is raw and
// non-blocking again.
TEST(stdio_line, ALentLineIsTheChildsWithTheCallersKeys) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    auto line = platform::make_stdio_line(slave, slave);
    line->open();
    termios mode{};
    tcgetattr(slave, &mode);
    EXPECT_FALSE(mode.c_lflag & ICANON);
    EXPECT_TRUE(nonblocking(slave));
    EXPECT_EQ(line->output_fd(), slave);

    line->lend();
    tcgetattr(slave, &mode);
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_FALSE(nonblocking(slave));
    ASSERT_EQ(::write(master, "for the child\n", 14), 14);
    EXPECT_TRUE(line->carrier_without_reading());
    char buf[64] = {};
    EXPECT_EQ(::read(slave, buf, sizeof buf), 14);  // nothing was taken from it
    EXPECT_EQ(std::string(buf), "for the child\n");

    line->take_back();
    tcgetattr(slave, &mode);
    EXPECT_FALSE(mode.c_lflag & ICANON);
    EXPECT_TRUE(nonblocking(slave));
    line->close();
    ::close(slave);
    ::close(master);
}

// The far end going shows without reading: a socket's as soon as it is closed.
TEST(stdio_line, AHangUpShowsWithoutReading) {
    socket_pair s;
    auto line = platform::make_stdio_line(s.line, s.line);
    line->open();
    ASSERT_EQ(::write(s.caller, "x", 1), 1);
    EXPECT_TRUE(line->carrier_without_reading());
    ::close(s.caller);
    s.caller = -1;
    EXPECT_FALSE(line->carrier_without_reading());
    line->close();
}

}  // namespace
}  // namespace kestle::testing
