// The modem emulator's command interpreter: command lines and their replies, results verbal
// and numeric, and the ring, answer and hang-up rules of a call.
#include "hayes_modem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kestle::testing {
namespace {

using tools::call_state;
using tools::hayes_modem;

// What the modem answers to the bytes typed.
std::string typed(hayes_modem& m, std::string_view bytes) {
    std::string out;
    EXPECT_EQ(m.typed(bytes, out), bytes.size());
    return out;
}

TEST(hayes_modem, CommandLinesAndTheirReplies) {
    struct command_case {
        std::string setup;  // typed first, its reply not looked at
        std::string line;
        std::string reply;
    };
    const command_case cases[] = {
        {"", "AT\r", "AT\r\r\nOK\r\n"},  // commands are echoed at first
        {"ATE0\r", "AT\r", "\r\nOK\r\n"},
        {"ATE0\r", "at\r", "\r\nOK\r\n"},
        // Echo changes at the end of the line that changes it.
        {"ATE0\r", "  AT E1 V1\r", "\r\nOK\r\n"},
        {"ATE0\rATE1\r", "AT\r", "AT\r\r\nOK\r\n"},
        {"ATE0V0\r", "AT\r", "0\r"},
        {"ATE0V0\r", "ATXYZ\r", "4\r"},
        {"ATE0\r", "ATXYZ\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATE2\r", "\r\nERROR\r\n"},
        {"ATE0\r", "AT&D1\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATS300=1\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATS0\r", "\r\nERROR\r\n"},
        {"ATE0\r", "ATE0V1S0=1&D2&C1M0L1X4\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATS0=3S0?\r", "\r\n003\r\n\r\nOK\r\n"},
        {"ATE0V0\r", "ATS0=3S0?\r", "003\r0\r"},
        {"ATE0\r", "ATI\r", "\r\nkestle-modem\r\n\r\nOK\r\n"},
        {"ATE0Q1\r", "ATXYZ\r", ""},
        {"ATE0Q1\r", "ATQ0\r", "\r\nOK\r\n"},
        {"ATE0S0=5\rATZ\r", "AT\r", "AT\r\r\nOK\r\n"},  // back to echo on
        {"ATE0\r", "ATA\r", "\r\nNO CARRIER\r\n"},      // no call is ringing
        {"ATE0\r", "ATH\r", "\r\nOK\r\n"},
        {"ATE0\r", "ATH0\r", "\r\nOK\r\n"},
        {"ATE0\r", "hello\r", ""},                       // not a command: passed over in silence
        {"ATE0\r", "\r\n\r", ""},                        // empty lines, line feeds
        {"ATE0\r", "ATXX\bYZ\x7f\x7f\r", "\r\nOK\r\n"},  // backspace and delete edit the line
        {"ATE0\r", "AT" + std::string(100, 'E') + "\r", "\r\nERROR\r\n"},  // too long
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.line);
        hayes_modem m(2400);
        std::string ignored;
        m.typed(c.setup, ignored);
        EXPECT_EQ(typed(m, c.line), c.reply);
    }
}

TEST(hayes_modem, SettingsAndReset) {
    hayes_modem m(2400);
    typed(m, "ATE0V0S0=4&D0\r");
    EXPECT_FALSE(m.echo());
    EXPECT_FALSE(m.verbal());
    EXPECT_EQ(m.auto_answer(), 4);
    EXPECT_EQ(m.dtr_mode(), 0);
    typed(m, "AT&F\r");
    EXPECT_TRUE(m.echo());
    EXPECT_TRUE(m.verbal());
    EXPECT_EQ(m.auto_answer(), 0);
    EXPECT_EQ(m.dtr_mode(), 2);
}

// The speeds and their numeric CONNECT codes, as the answering side reads them.
TEST(hayes_modem, ConnectResults) {
    struct speed_case {
        unsigned speed;
        const char* numeric;
    };
    const speed_case cases[] = {{300, "1\r"},    {1200, "5\r"},  {2400, "10\r"},  {4800, "18\r"},
                                {7200, "20\r"},  {9600, "13\r"}, {12000, "21\r"}, {14400, "25\r"},
                                {19200, "50\r"}, {38400, "99\r"}};
    for (const speed_case& c : cases) {
        SCOPED_TRACE(c.speed);
        for (bool verbal : {true, false}) {
            hayes_modem m(c.speed);
            typed(m, verbal ? "ATE0\r" : "ATE0V0\r");
            std::string out;
            ASSERT_TRUE(m.incoming(out, true));
            EXPECT_EQ(out, verbal ? "\r\nRING\r\n" : "2\r");
            out = typed(m, "ATA\r");
            EXPECT_EQ(out, verbal ? "\r\nCONNECT " + std::to_string(c.speed) + "\r\n" : c.numeric);
            EXPECT_EQ(m.state(), call_state::online);
        }
    }
    EXPECT_EQ(tools::connect_code(600), -1);
    EXPECT_EQ(tools::connect_code(57600), -1);
}

TEST(hayes_modem, AutoAnswerAfterTheRingsOfS0) {
    hayes_modem m(2400);
    typed(m, "ATE0S0=3\r");
    std::string out;
    ASSERT_TRUE(m.incoming(out, true));
    m.ring(out, true);
    EXPECT_EQ(m.state(), call_state::ringing);
    m.ring(out, true);
    EXPECT_EQ(out, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
    EXPECT_EQ(m.state(), call_state::online);
    // While a call is up, another one is busy.
    EXPECT_FALSE(m.incoming(out, true));
}

// Without the terminal (DTR down) the modem does not answer by itself, unless told to ignore
// DTR; an unanswered caller gives up after the rings allowed.
TEST(hayes_modem, NoAnswerWithoutDtrAndACallerWhoGivesUp) {
    hayes_modem m(2400, 3);
    typed(m, "ATE0S0=1\r");
    std::string out;
    ASSERT_TRUE(m.incoming(out, false));
    m.ring(out, false);
    m.ring(out, false);
    EXPECT_EQ(m.state(), call_state::ringing);
    m.ring(out, false);
    EXPECT_EQ(m.state(), call_state::idle);
    EXPECT_EQ(out, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");

    typed(m, "AT&D0\r");
    out.clear();
    ASSERT_TRUE(m.incoming(out, false));
    EXPECT_EQ(m.state(), call_state::online);
}

TEST(hayes_modem, TheBytesAfterAnAnsweringLineAreTheCallsData) {
    hayes_modem m(2400);
    typed(m, "ATE0\r");
    std::string out;
    ASSERT_TRUE(m.incoming(out, true));
    out.clear();
    std::string_view bytes = "ATA\rhello";
    EXPECT_EQ(m.typed(bytes, out), 4u);
    EXPECT_EQ(out, "\r\nCONNECT 2400\r\n");
}

TEST(hayes_modem, HangingUp) {
    struct hang_up_case {
        const char* setup;
        bool remote;  // the far end hangs up; else DTR drops
        call_state after;
        const char* reply;
    };
    const hang_up_case cases[] = {
        {"ATE0\r", true, call_state::idle, "\r\nNO CARRIER\r\n"},
        {"ATE0V0\r", true, call_state::idle, "3\r"},
        {"ATE0&D2\r", false, call_state::idle, ""},
        {"ATE0&D3\r", false, call_state::idle, ""},
        {"ATE0&D0\r", false, call_state::online, ""},
    };
    for (const hang_up_case& c : cases) {
        SCOPED_TRACE(c.setup);
        hayes_modem m(2400);
        typed(m, c.setup);
        std::string out;
        ASSERT_TRUE(m.incoming(out, true));
        typed(m, "ATA\r");
        ASSERT_EQ(m.state(), call_state::online);
        out.clear();
        if (c.remote)
            m.remote_hung_up(out);
        else
            m.dtr_dropped();
        EXPECT_EQ(m.state(), c.after);
        EXPECT_EQ(out, c.reply);
    }
    // &D3 also resets: echo is on again.
    hayes_modem m(2400);
    typed(m, "ATE0&D3\r");
    m.dtr_dropped();
    EXPECT_TRUE(m.echo());
}

TEST(hayes_modem, HangingUpARingingCallTurnsItAway) {
    hayes_modem m(2400);
    typed(m, "ATE0\r");
    std::string out;
    ASSERT_TRUE(m.incoming(out, true));
    EXPECT_EQ(typed(m, "ATH0\r"), "\r\nOK\r\n");
    EXPECT_EQ(m.state(), call_state::idle);
    out.clear();
    m.ring(out, true);
    EXPECT_EQ(out, "");  // no more rings
}

// Line noise of every kind, in command mode: the modem takes it all, and a command after it
// still gets its answer.
TEST(hayes_modem, LineNoiseLeavesItAnswering) {
    hayes_modem m(2400);
    std::uint32_t seed = 12345;
    std::string noise;
    for (int i = 0; i < 200'000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Mostly command letters and digits, with every other byte now and then.
        const char letters[] = "ATatSEVQZHD&=?0123456789 \r";
        noise += (seed >> 24) % 4 ? letters[(seed >> 8) % (sizeof letters - 1)]
                                  : static_cast<char>(seed >> 16);
    }
    std::string out;
    EXPECT_EQ(m.typed(noise, out), noise.size());
    typed(m, "\rATZ\r");
    EXPECT_EQ(typed(m, "AT\r"), "AT\r\r\nOK\r\n");
}

}  // namespace
}  // namespace kestle::testing
