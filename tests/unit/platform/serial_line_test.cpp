// The serial device line on a pseudo-terminal pair: rate and format reach termios, the device's
// own settings come back at close and ours again at the next open, DTR and carrier mean what a
// modem emulator on the far end makes of them, and a burst arriving while the reader is busy
// comes whole without the read-ahead growing past a block or two.
#include "system/platform/serial_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace kestle::testing {
namespace {

// A pseudo-terminal whose far end (the master) the test plays. The test's own descriptor of the
// terminal is kept only when asked: while it is open, the line closing its own does not look
// like a hang-up to the far end.
struct pty_pair {
    int master = -1, slave = -1;
    std::string path;
    explicit pty_pair(bool keep_slave) {
        char name[256] = "";
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
        path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        if (!keep_slave) {
            ::close(slave);
            slave = -1;
        }
    }
    ~pty_pair() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    void set_rows(unsigned short rows) {
        winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = rows ? 80 : 0;
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    }
    // Nobody holds the terminal open: the master reports a hang-up.
    bool far_end_sees_hangup() const {
        pollfd p{master, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
    }
    // What the line sent, once `want` bytes came or the time given passed.
    std::string read_for(int ms, std::size_t want) const {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < want && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};

struct recorded_hooks {
    std::vector<int> pauses;
    std::vector<unsigned> unsupported;
    std::vector<platform::failure> failures;
    platform::serial_hooks hooks() {
        platform::serial_hooks h;
        h.pause = [this](int hundredths) { pauses.push_back(hundredths); };
        h.unsupported_rate = [this](unsigned rate) { unsupported.push_back(rate); };
        h.open_failed = [this](const platform::failure& f) { failures.push_back(f); };
        return h;
    }
};

termios settings_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

TEST(serial_line, OpensTheDeviceRawWithTheModemLinesWatched) {
    pty_pair p(true);
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    ASSERT_TRUE(r.failures.empty());
    termios t = settings_of(p.slave);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL), static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // Every byte goes through untouched, both ways.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    line->put_bytes(all);
    line->flush();
    EXPECT_EQ(p.read_for(5000, all.size()), all);
    ASSERT_EQ(::write(p.master, all.data(), all.size()), 256);
    for (int c = 0; c < 256; ++c)
        ASSERT_EQ(line->get_char(), c);
    EXPECT_TRUE(r.pauses.empty());  // opening is not a rate change
}

// The parity decides between 8 and 7 data bits; two stop bits when asked; the rate as given.
// A pseudo-terminal always runs eight bits without parity, so the format's bits are checked as
// the line makes them, and on the device as far as it keeps them.
TEST(serial_line, RateAndFormatReachTheDevice) {
    struct format_case {
        unsigned rate;
        int data_bits, stop_bits, parity;
        speed_t expected_rate;
        tcflag_t expected_bits;  // CSIZE, PARENB, PARODD, CSTOPB
    };
    const format_case cases[] = {
        {300, 8, 1, 0, B300, CS8},
        {2400, 8, 1, 1, B2400, CS7 | PARENB},
        {9600, 8, 1, 2, B9600, CS7 | PARENB | PARODD},
        {19200, 8, 2, 0, B19200, CS8 | CSTOPB},
        {38400, 7, 1, 0, B38400, CS8},  // seven data bits asked, but no parity: eight
        {57600, 7, 2, 1, B57600, CS7 | PARENB | CSTOPB},
        {115200, 8, 1, 0, B115200, CS8},
    };
    pty_pair p(true);
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.rate);
        r.pauses.clear();
        line->set_format(c.data_bits, c.stop_bits, c.parity);
        EXPECT_NE(line->set_speed(c.rate), 0);
        termios t = settings_of(p.slave);
        EXPECT_EQ(cfgetospeed(&t), c.expected_rate);
        EXPECT_EQ(cfgetispeed(&t), c.expected_rate);
        EXPECT_EQ(platform::line_format_bits(c.stop_bits, c.parity), c.expected_bits);
        // What of the format a pseudo-terminal keeps (it always carries eight bits).
        EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.expected_bits & (PARODD | CSTOPB));
        // The waits around the change, in hundredths.
        EXPECT_EQ(r.pauses, (std::vector<int>{33, 33}));
    }
    EXPECT_TRUE(r.unsupported.empty());
}

// A rate the device has no setting for is told and changes nothing: the port keeps the rate it
// has (the modem took the call at it), which counts as set; 0 sets nothing at all.
TEST(serial_line, ARateTheDeviceDoesNotKnowChangesNothing) {
    pty_pair p(true);
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    ASSERT_NE(line->set_speed(2400), 0);
    r.pauses.clear();
    for (unsigned rate : {14400u, 7200u, 12000u, 110u}) {
        SCOPED_TRACE(rate);
        line->set_format(8, 2, 2);
        EXPECT_EQ(line->set_speed(rate), 1);
        termios t = settings_of(p.slave);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
        EXPECT_FALSE(t.c_cflag & (PARODD | CSTOPB));
    }
    EXPECT_EQ(r.unsupported, (std::vector<unsigned>{14400, 7200, 12000, 110}));
    EXPECT_EQ(line->set_speed(0), 0);
    EXPECT_TRUE(r.pauses.empty());

    // Before any rate was set there is none to keep.
    auto fresh = platform::make_serial_line(p.path, r.hooks());
    fresh->open();
    EXPECT_EQ(fresh->set_speed(14400), 0);
}

// Close puts back what the device had; the next open (after an outside program, say) sets the
// line's mode, rate and format again.
TEST(serial_line, CloseRestoresTheDeviceAndOpenAgainSetsItUp) {
    pty_pair p(true);
    termios before = settings_of(p.slave);
    ASSERT_TRUE(before.c_lflag & ICANON);
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    line->set_format(8, 2, 2);
    ASSERT_NE(line->set_speed(9600), 0);
    line->close();
    termios after = settings_of(p.slave);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);

    line->open();
    termios again = settings_of(p.slave);
    EXPECT_FALSE(again.c_lflag & ICANON);
    EXPECT_EQ(cfgetospeed(&again), static_cast<speed_t>(B9600));
    EXPECT_EQ(again.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
}

// A program run meanwhile set the device up its own way (cooked, another rate): opening the
// line again while it is open puts the line's own mode back.
TEST(serial_line, OpenWhileOpenPutsTheLinesModeBack) {
    pty_pair p(true);
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    ASSERT_NE(line->set_speed(2400), 0);
    termios changed = settings_of(p.slave);
    changed.c_lflag |= ICANON | ECHO;
    cfsetospeed(&changed, B300);
    cfsetispeed(&changed, B300);
    ASSERT_EQ(tcsetattr(p.slave, TCSANOW, &changed), 0);

    line->open();
    termios again = settings_of(p.slave);
    EXPECT_FALSE(again.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(cfgetospeed(&again), static_cast<speed_t>(B2400));
}

// On a pseudo-terminal, carrier is the far end giving the terminal rows, and DTR is the line
// holding the terminal open: dropping it is a hang-up the far end sees, raising it opens the
// terminal again with the same settings.
TEST(serial_line, PseudoTerminalCarrierAndDtr) {
    pty_pair p(false);
    ASSERT_TRUE(p.far_end_sees_hangup());
    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    EXPECT_FALSE(p.far_end_sees_hangup());
    EXPECT_FALSE(line->carrier());  // no window: no call
    p.set_rows(24);
    EXPECT_TRUE(line->carrier());
    EXPECT_EQ(line->window_rows(), 24);
    line->set_format(8, 1, 2);
    ASSERT_NE(line->set_speed(1200), 0);

    line->dtr_off();
    EXPECT_TRUE(p.far_end_sees_hangup());
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(line->input_fd(), -1);
    line->put_bytes("dropped while DTR is down");
    line->flush();
    EXPECT_EQ(line->get_char(), -1);

    line->dtr_on();
    EXPECT_FALSE(p.far_end_sees_hangup());
    EXPECT_TRUE(line->carrier());
    EXPECT_GE(line->input_fd(), 0);
    int probe = ::open(p.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0);
    termios t = settings_of(probe);
    ::close(probe);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    EXPECT_TRUE(t.c_cflag & PARODD);
    line->put_bytes("after");
    line->flush();
    EXPECT_EQ(p.read_for(5000, 5), "after");

    p.set_rows(0);
    EXPECT_FALSE(line->carrier());
    // The far end going away for good is a lost carrier too, and nothing more is read.
    p.set_rows(24);
    EXPECT_FALSE(line->gone());
    ::close(p.master);
    p.master = -1;
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(line->get_char(), -1);
    EXPECT_EQ(line->input_fd(), -1);
    EXPECT_TRUE(line->gone());  // the wait for a call sees it and sets the modem up again
}

// Close with DTR up does not hang the far end up (the call goes on after an outside program);
// with DTR down the terminal is let go.
TEST(serial_line, CloseLeavesDtrAsItIs) {
    pty_pair p(false);
    auto line = platform::make_serial_line(p.path);
    line->open();
    line->close();
    EXPECT_FALSE(p.far_end_sees_hangup());
    line->open();
    line->dtr_off();
    line->close();
    EXPECT_TRUE(p.far_end_sees_hangup());
    line->open();  // open raises DTR, as it does on a serial port
    EXPECT_FALSE(p.far_end_sees_hangup());
    line.reset();  // and the end of the program lets the terminal go
    EXPECT_TRUE(p.far_end_sees_hangup());
}

// A burst of 200 KB comes in while the call is busy elsewhere: every byte arrives, in order.
TEST(serial_line, ABurstWhileTheReaderIsBusyArrivesWhole) {
    pty_pair p(true);
    auto line = platform::make_serial_line(p.path);
    line->open();
    constexpr std::size_t total = 200 * 1024;
    std::thread sender([&] {
        int fd = dup(p.master);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string chunk(1000, '\0');
        std::size_t sent = 0;
        while (sent < total) {
            std::size_t n = std::min(chunk.size(), total - sent);
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = static_cast<char>((sent + i) % 251);
            ssize_t w = ::write(fd, chunk.data(), n);
            if (w <= 0) break;
            sent += static_cast<std::size_t>(w);
        }
        ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the call is busy
    std::size_t got = 0;
    while (got < total) {
        int c = line->get_char();
        ASSERT_EQ(c, static_cast<int>(got % 251)) << "at byte " << got;
        ++got;
    }
    sender.join();
    EXPECT_FALSE(line->char_ready());
}

// The call looks at the line over and over while the far end floods it: the line takes no more
// than a bounded read-ahead, the rest waits in the kernel, and nothing is lost.
TEST(serial_line, ReadAheadStaysBoundedUnderAFlood) {
    pty_pair p(true);
    auto line = platform::make_serial_line(p.path);
    line->open();
    std::size_t counter = 0;
    auto flood = [&] {
        std::size_t sent = 0;
        char buf[1024];
        for (;;) {
            for (std::size_t i = 0; i < sizeof buf; ++i)
                buf[i] = static_cast<char>('a' + (counter + i) % 26);
            ssize_t n = ::write(p.master, buf, sizeof buf);
            if (n <= 0) return sent;
            counter += static_cast<std::size_t>(n);
            sent += static_cast<std::size_t>(n);
        }
    };
    std::size_t first = flood();
    ASSERT_GT(first, 0u);
    std::size_t more = 0;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(line->char_ready());
        more += flood();
    }
    EXPECT_LE(more, 16u * 1024) << "the line took " << more << " bytes beyond the first " << first;
    for (std::size_t i = 0; i < counter; ++i)
        ASSERT_EQ(line->get_char(), 'a' + static_cast<int>(i % 26)) << "at byte " << i;
}

// A terminal that is some session's own (a getty's port; a window that took the pty number a
// dead emulator's link still names) is refused, not set up and typed into.
TEST(serial_line, AnotherSessionsTerminalIsRefused) {
    pty_pair p(false);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // A session of its own with the terminal as its controlling one, as a shell's window.
        setsid();
        int fd = ::open(p.path.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    recorded_hooks r;
    auto line = platform::make_serial_line(p.path, r.hooks());
    line->open();
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].error, EBUSY);
    EXPECT_EQ(line->input_fd(), -1);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // Once nobody's, it is the line's.
    recorded_hooks free_again;
    auto second = platform::make_serial_line(p.path, free_again.hooks());
    second->open();
    EXPECT_TRUE(free_again.failures.empty());
}

// A device that cannot be opened is told through the hook and leaves the line detached.
TEST(serial_line, ADeviceThatCannotBeOpenedIsReported) {
    temp_dir dir;
    write_file(dir.path() / "plain-file", "not a terminal\n");
    struct bad_case {
        std::string path;
        const char* operation;
        int error;
    };
    const bad_case cases[] = {
        {(dir.path() / "no-such-device").string(), "open", ENOENT},
        {(dir.path() / "plain-file").string(), "tcgetattr", ENOTTY},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.path);
        recorded_hooks r;
        auto line = platform::make_serial_line(c.path, r.hooks());
        line->open();
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].operation, c.operation);
        EXPECT_EQ(r.failures[0].path, c.path);
        EXPECT_EQ(r.failures[0].error, c.error);
        EXPECT_FALSE(line->carrier());
        EXPECT_FALSE(line->char_ready());
        EXPECT_EQ(line->get_char(), -1);
        line->put_bytes("nowhere");
        line->flush();
        EXPECT_NE(line->set_speed(2400), 0);  // kept for when the device can be opened
        line->close();
    }
}

}  // namespace
}  // namespace kestle::testing
