// The real kestle-modem, driven through the serial device line on its pseudo-terminal and by
// callers over loopback: commands and results, rings and answers, bytes bridged both ways, the
// hang-up from either side, a busy second call, the link, the options it refuses, and a clean
// stop on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "modem_process.h"
#include "support/files.h"
#include "system/platform/serial_line.h"

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
constexpr int wait_ms = 10'000;  // the longest any one thing may take

// Bytes for a failure message, the unprintable ones in hex.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    return out;
}

// The terminal side: what the modem sent, as the line reads it.
class terminal {
  public:
    explicit terminal(const std::string& path) : line_(platform::make_serial_line(path)) {
        line_->open();
    }
    platform::line_port& line() { return *line_; }

    void type(const std::string& bytes) {
        line_->put_bytes(bytes);
        line_->flush();
    }
    // Reads until the text has come; what came stays in received().
    bool read_until(const std::string& text, int ms = wait_ms) {
        auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
        while (received_.find(text) == std::string::npos) {
            if (line_->char_ready()) {
                received_ += static_cast<char>(line_->get_char());
                continue;
            }
            if (clock_type::now() >= deadline) return false;
            pollfd p{line_->input_fd(), POLLIN, 0};
            if (p.fd < 0) return false;
            (void)::poll(&p, 1, 20);
        }
        return true;
    }
    // A command and its reply: the text is looked for in what comes after it.
    bool command(const std::string& line, const std::string& reply) {
        received_.clear();
        type(line);
        return read_until(reply);
    }
    bool carrier_within(bool wanted, int ms = wait_ms) {
        auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
        while (line_->carrier() != wanted) {
            if (clock_type::now() >= deadline) return false;
            ::usleep(10'000);
        }
        return true;
    }
    std::string& received() { return received_; }

  private:
    std::unique_ptr<platform::line_port> line_;
    std::string received_;
};

TEST(modem_emulator, AnswersACallAndBridgesItBothWays) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0V1\r", "\r\nOK\r\n")) << t.received();
    ASSERT_TRUE(t.command("ATNONSENSE\r", "\r\nERROR\r\n")) << t.received();
    EXPECT_FALSE(t.line().carrier());

    tcp_caller caller(modem.host, modem.port);
    ASSERT_TRUE(caller.connected());
    t.received().clear();
    ASSERT_TRUE(t.read_until("RING\r\n")) << t.received();
    EXPECT_FALSE(t.line().carrier());  // ringing is not a connection yet
    ASSERT_TRUE(t.command("ATA\r", "\r\nCONNECT 2400\r\n")) << t.received();
    ASSERT_TRUE(t.carrier_within(true));
    EXPECT_EQ(t.line().window_rows(), 24);
    EXPECT_EQ(t.line().window_columns(), 80);

    // Every byte value goes through, both ways; "AT" in the data is data.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    caller.send("AT\r" + all + "from the caller");
    t.received().clear();
    ASSERT_TRUE(t.read_until("from the caller")) << t.received().size();
    EXPECT_EQ(t.received(), "AT\r" + all + "from the caller");
    t.type(all + "from the system");
    ASSERT_TRUE(caller.read_until("from the system", wait_ms));
    EXPECT_EQ(caller.received, all + "from the system");

    // The caller hangs up: NO CARRIER, the carrier drops, and the modem takes commands again.
    t.received().clear();
    caller.hang_up();
    ASSERT_TRUE(t.read_until("\r\nNO CARRIER\r\n")) << t.received();
    EXPECT_TRUE(t.carrier_within(false));
    EXPECT_TRUE(t.command("AT\r", "\r\nOK\r\n")) << t.received();
    EXPECT_EQ(modem.stop(), 0);
}

// Auto-answer after two rings; the terminal dropping DTR hangs the call up, and what it sent
// just before still reaches the caller.
TEST(modem_emulator, AutoAnswerAndAHangUpByDtr) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0V1S0=2&D2\r", "\r\nOK\r\n")) << t.received();
    tcp_caller caller(modem.host, modem.port);
    t.received().clear();
    ASSERT_TRUE(t.read_until("CONNECT 2400\r\n")) << t.received();
    EXPECT_EQ(t.received(), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
    ASSERT_TRUE(t.carrier_within(true));

    t.type("goodbye");
    t.line().dtr_off();
    EXPECT_TRUE(caller.closed_within(wait_ms));
    EXPECT_EQ(caller.received, "goodbye");

    // DTR up again: the modem is in command mode, no call, no carrier.
    t.line().dtr_on();
    EXPECT_TRUE(t.command("AT\r", "\r\nOK\r\n")) << t.received();
    EXPECT_FALSE(t.line().carrier());
}

// A second call while one is up is told busy and closed; the first goes on.
TEST(modem_emulator, ASecondCallIsBusy) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0S0=1\r", "OK\r\n"));
    tcp_caller first(modem.host, modem.port);
    ASSERT_TRUE(t.read_until("CONNECT 2400\r\n")) << t.received();
    tcp_caller second(modem.host, modem.port);
    EXPECT_TRUE(second.closed_within(wait_ms));
    EXPECT_EQ(second.received, "BUSY\r\n");
    first.send("still here");
    EXPECT_TRUE(t.read_until("still here"));
}

// Numeric results, and the CONNECT code of the speed given.
TEST(modem_emulator, NumericResultsAtTheSpeedGiven) {
    modem_process modem({"--speed", "14400", "--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0V0S0=1\r", "0\r")) << t.received();
    t.received().clear();
    tcp_caller caller(modem.host, modem.port);
    ASSERT_TRUE(t.read_until("25\r")) << t.received();
    EXPECT_EQ(t.received(), "2\r25\r");
    caller.hang_up();
    EXPECT_TRUE(t.read_until("3\r"));
}

// A caller who hangs up while it still rings leaves nothing to answer.
TEST(modem_emulator, ACallerWhoHangsUpWhileItRings) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0\r", "OK\r\n"));
    {
        tcp_caller caller(modem.host, modem.port);
        ASSERT_TRUE(t.read_until("RING\r\n"));
    }
    // The modem notices within a ring or two; ATA then finds no call.
    auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms);
    bool no_call = false;
    while (!no_call && clock_type::now() < deadline) {
        ::usleep(50'000);
        no_call = t.command("ATA\r", "\r\nNO CARRIER\r\n") &&
                  t.received().find("CONNECT") == std::string::npos;
    }
    EXPECT_TRUE(no_call) << t.received();
    EXPECT_FALSE(t.line().carrier());
}

// With --telnet the caller is a telnet client: the emulator offers to echo and to suppress
// go-ahead as soon as the call comes, takes the client's answers and commands out of what the
// terminal gets, makes the window the client reports the terminal's, escapes what the system
// sends, and when the system hangs up the caller's screen gets its own modem's NO CARRIER.
TEST(modem_emulator, SpeaksTelnetToItsCallers) {
    modem_process modem({"--telnet", "--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0V1S0=1&D2\r", "\r\nOK\r\n")) << t.received();
    tcp_caller caller(modem.host, modem.port);
    ASSERT_TRUE(caller.connected());
    // WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO NAWS, DO TERMINAL-TYPE.
    const std::string offer = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x1f\xff\xfd\x18";
    ASSERT_TRUE(caller.read_until(offer, wait_ms)) << escaped(caller.received);
    EXPECT_EQ(caller.received, offer);
    t.received().clear();
    ASSERT_TRUE(t.read_until("CONNECT 2400\r\n")) << t.received();
    ASSERT_TRUE(t.carrier_within(true));

    // The client agrees, tells its window (100x30), and types a name with its CR NUL line end
    // and a doubled 0xFF: the terminal gets the keys alone.
    caller.send(
        std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f"
                    "\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0"
                    "alice\r\x00\xff\xff.",
                    28));
    t.received().clear();
    ASSERT_TRUE(t.read_until(".")) << escaped(t.received());
    EXPECT_EQ(t.received(), "alice\r\xff.");
    auto deadline = clock_type::now() + std::chrono::milliseconds(wait_ms);
    while (t.line().window_columns() != 100 && clock_type::now() < deadline)
        ::usleep(10'000);
    EXPECT_EQ(t.line().window_columns(), 100);
    EXPECT_EQ(t.line().window_rows(), 30);
    EXPECT_TRUE(t.line().carrier());

    // A 0xFF from the system is doubled, a carriage return alone goes as CR NUL.
    caller.received.clear();
    t.type("a\xff\rb\r\n");
    ASSERT_TRUE(caller.read_until("b\r\n", wait_ms)) << escaped(caller.received);
    EXPECT_EQ(caller.received, std::string("a\xff\xff\r\x00"
                                           "b\r\n",
                                           8));

    caller.received.clear();
    t.type("goodbye");
    t.line().dtr_off();
    EXPECT_TRUE(caller.closed_within(wait_ms));
    EXPECT_EQ(caller.received, "goodbye\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem.stop(), 0);
}

// The link names the terminal while the program runs and is gone after a clean stop.
TEST(modem_emulator, TheLinkAndACleanStop) {
    temp_dir dir;
    std::string link = (dir.path() / "modem").string();
    modem_process modem({"--link", link});
    ASSERT_TRUE(modem.started()) << modem.errors();
    char target[256] = "";
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), modem.line_path);
    {
        terminal t(link);
        EXPECT_TRUE(t.command("AT\r", "OK\r\n")) << t.received();
    }
    EXPECT_EQ(modem.stop(), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(modem_emulator, ListensOnIpv6Loopback) {
    modem_process modem({"--listen", "[::1]:0", "--ring-interval", "100"});
    if (!modem.started() && modem.errors().find("cannot listen") != std::string::npos)
        GTEST_SKIP() << "no IPv6 loopback here: " << modem.errors();
    ASSERT_TRUE(modem.started()) << modem.errors();
    EXPECT_EQ(modem.host, "::1");
    terminal t(modem.line_path);
    ASSERT_TRUE(t.command("ATE0S0=1\r", "OK\r\n"));
    tcp_caller caller(modem.host, modem.port);
    ASSERT_TRUE(caller.connected());
    EXPECT_TRUE(t.read_until("CONNECT 2400\r\n")) << t.received();
}

TEST(modem_emulator, RefusesBadOptionsWithAMessage) {
    struct option_case {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const option_case cases[] = {
        {{"--speed", "1234"}, 2, "a speed without a CONNECT code"},
        {{"--speed", "fast"}, 2, "a speed without a CONNECT code"},
        {{"--window", "80"}, 2, "the window is COLUMNSxROWS"},
        {{"--rings", "0"}, 2, "the rings are 1 to 255"},
        {{"--frobnicate"}, 2, "unknown option"},
        {{"--listen"}, 2, "needs a value"},
        {{"--listen", "nowhere"}, 1, "HOST:PORT"},
        {{"--listen", "[::1"}, 1, "HOST:PORT"},
        {{"--listen", "127.0.0.1:notaport"}, 1, "cannot use the listen address"},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::string errors;
        EXPECT_EQ(run_to_end(c.args, errors), c.code);
        EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    }
}

TEST(modem_emulator, RefusesALinkPathThatIsNotALink) {
    temp_dir dir;
    std::string taken = (dir.path() / "taken").string();
    write_file(taken, "a file\n");
    std::string errors;
    EXPECT_EQ(run_to_end({"--link", taken}, errors), 1);
    EXPECT_NE(errors.find("not a link"), std::string::npos) << errors;
    EXPECT_EQ(read_file(taken), "a file\n");
}

}  // namespace
}  // namespace kestle::testing
