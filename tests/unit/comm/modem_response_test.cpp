// Result lines from the modem: how each is read and classified, what its code prints on the
// console and which speed it sets, and the lines that are no result at all.
#include <string>
#include <vector>

#include "comm/modem.h"
#include "modem_fixture.h"

namespace kestle::testing {
namespace {

struct result_case {
    const char* line;     // as the modem sends it, before its CR LF
    int code;             // what read_response gives
    const char* console;  // what read_response and then handle_result print
    unsigned speed;       // the speed handle_result sets, 0 for none
    const char* initialize = "ATZ";
};

const result_case result_cases[] = {
    // The verbal results, in their table's order, and a lower-case one.
    {"BUSY", 7, "\n[Busy Signal..]\n", 0},
    {"ERROR", 4, "\n[Hayes ERROR code]\n", 0},
    {"NO ANSWER", 8, "\n[No Answer..]\n", 0},
    {"NO CARRIER", 3, "\n[ Got NO CARRIER, Feh! ]\n", 0},
    {"NO DIALTONE", 6, "\n[No Dialtone..]\n", 0},
    {"OK", 0, "\n[Received OK signal]\n", 0},
    {"ok", 0, "\n[Received OK signal]\n", 0},
    {"RINGING", 11, "\n[Ringing..]\n", 0},
    {"RING RESPONSE", 11, "\n[Ringing..]\n", 0},
    {"RING", 2, "\n[Ring!]\n", 0},
    {"RRING", 52, "\n[Ringing..]\n", 0},
    {"VOICE", 12, "\n[Voice..]\n", 0},
    // Every connect speed.
    {"CONNECT 38400", 99, "\n[connect 38400]\n", 38400},
    {"CONNECT 19200", 50, "\n[connect 19200]\n", 19200},
    {"CONNECT 14400", 25, "\n[connect 14400]\n", 14400},
    {"CONNECT 12000", 21, "\n[connect 12000]\n", 12000},
    {"CONNECT 9600", 13, "\n[connect 9600]\n", 9600},
    {"CONNECT 7200", 20, "\n[connect 7200]\n", 7200},
    {"CONNECT 4800", 18, "\n[connect 4800]\n", 4800},
    {"CONNECT 2400", 10, "\n[connect 2400]\n", 2400},
    {"CONNECT 1200", 5, "\n[connect 1200]\n", 1200},
    {"CONNECT 300", 1, "\n[connect 300]\n", 300},
    {"CONNECT FAST", 50, "\n[connect 19200]\n", 19200},
    {"CONNECT V23", 5, "\n[connect 1200]\n", 1200},
    {"CONNECT V.23", 5, "\n[connect 1200]\n", 1200},
    // Bare, unlisted, with a protocol, after several blanks, in lower case.
    {"CONNECT", 1, "\n[connect 300]\n", 300},
    {"CONNECT 57600", 1, "\n[connect 300]\n", 300},
    {"CONNECT 14400/ARQ", 25, "\n[connect 14400]\n", 14400},
    {"CONNECT   2400/LAPM", 10, "\n[connect 2400]\n", 2400},
    {"connect 9600", 13, "\n[connect 9600]\n", 9600},
    {"CONNECT 1200/75", 5, "\n[connect 1200]\n", 1200},
    // Numeric results: the leading number, whatever follows.
    {"10", 10, "\n[connect 2400]\n", 2400},
    {"0", 0, "\n[Received OK signal]\n", 0},
    {"9", 9, "\n[ Hayes code 9 ]\n", 0},
    {"13 extra", 13, "\n[connect 9600]\n", 9600},
    {"99999", 32767, "\n[ Hayes code 32767 ]\n", 0},
    // A fax, in any case and wherever it stands; a numeric line is never one.
    {"FAX", -2, "", 0},
    {"CONNECT FAX", -2, "", 0},
    {"+FCON: fax", -2, "", 0},
    {"RING FaX", -2, "", 0},
    {"12 FAX", 12, "\n[Voice..]\n", 0},
    // The modem echoing the command: noted unless the setup asks for echo, then the next line.
    {"ATZ\r\nOK", 0, "[ Echo should't be on - waaah! ]\n\n[Received OK signal]\n", 0},
    {"at&f\r\nERROR", 4, "[ Echo should't be on - waaah! ]\n\n[Hayes ERROR code]\n", 0},
    {"ATZ\r\nOK", 0, "\n[Received OK signal]\n", 0, "ATE1Q0"},
    {"ATZ\r\nOK", 0, "\n[Received OK signal]\n", 0, "ate1"},
    // Nothing matches: a barf, taken as an error.
    {"HELLO THERE", 4, "[ Barf: HELLO THERE ]\n\n[Hayes ERROR code]\n", 0},
    {"CONNECTION", 1, "\n[connect 300]\n", 300},  // the empty connect entry takes any rest
    // 64 characters are a line; the 65th makes it none, and its tail is not a line either.
    {"OK34567890123456789012345678901234567890123456789012345678901234", 0,
     "\n[Received OK signal]\n", 0},
    {"OK3456789012345678901234567890123456789012345678901234567890123456789", -1, "", 0},
};

TEST(modem_response, EachResultLineGivesItsCodeMessageAndSpeed) {
    modem_node m;
    auto& n = m.n();
    for (const auto& c : result_cases) {
        SCOPED_TRACE(c.line);
        n.cfg.initialize = c.initialize;
        n.call.connect_speed = 0;
        m.modem->speeds.clear();
        m.clear_screen();
        m.modem->arrive(m.modem->elapsed(), std::string("\r\n") + c.line + "\r\n");
        int code = comm::read_response(n);
        EXPECT_EQ(code, c.code);
        // A fax goes to the fax program and no line to nothing: neither is a result to act on.
        if (code >= 0) {
            EXPECT_EQ(comm::handle_result(n, code), c.speed ? 1 : 0);
        }
        EXPECT_EQ(m.screen(), c.console);
        EXPECT_EQ(n.call.connect_speed, c.speed);
        EXPECT_EQ(m.modem->speeds,
                  c.speed ? std::vector<unsigned>{c.speed} : std::vector<unsigned>{});
        EXPECT_EQ(m.modem->pending(), "\n");  // the line feed after the line waits for the next
        m.modem->get_char();
    }
}

TEST(modem_response, AConnectionSetsTheLockedRateButRecordsTheCallersSpeed) {
    modem_node m;
    m.n().cfg.locked = 19200;
    EXPECT_EQ(comm::handle_result(m.n(), 10), 1);
    EXPECT_EQ(m.modem->speeds, std::vector<unsigned>{19200});
    EXPECT_EQ(m.n().call.connect_speed, 2400u);
}

TEST(modem_response, EveryCodeHasItsMessage) {
    struct row {
        std::vector<int> codes;
        const char* message;
        unsigned speed;
    } rows[] = {
        {{-1}, "", 0},
        {{0}, "[Received OK signal]", 0},
        {{1, 14}, "[connect 300]", 300},
        {{2}, "[Ring!]", 0},
        {{3}, "[ Got NO CARRIER, Feh! ]", 0},
        {{4}, "[Hayes ERROR code]", 0},
        {{5, 15, 22}, "[connect 1200]", 1200},
        {{6}, "[No Dialtone..]", 0},
        {{7}, "[Busy Signal..]", 0},
        {{8}, "[No Answer..]", 0},
        {{10, 16, 23}, "[connect 2400]", 2400},
        {{11, 52}, "[Ringing..]", 0},
        {{12}, "[Voice..]", 0},
        {{18, 19, 28, 29, 38, 39}, "[connect 4800]", 4800},
        {{20, 24, 30, 34, 40, 44}, "[connect 7200]", 7200},
        {{13, 17, 27, 33, 37}, "[connect 9600]", 9600},
        {{21, 31, 32, 41, 42}, "[connect 12000]", 12000},
        {{25, 26, 35, 36, 45, 46}, "[connect 14400]", 14400},
        {{50, 61, 62, 63, 70, 71, 72, 73}, "[connect 19200]", 19200},
        {{99}, "[connect 38400]", 38400},
        {{9}, "[ Hayes code 9 ]", 0},
        {{47}, "[ Hayes code 47 ]", 0},
        {{100}, "[ Hayes code 100 ]", 0},
        {{-2}, "[ Hayes code -2 ]", 0},
    };
    for (const auto& r : rows)
        for (int code : r.codes) {
            SCOPED_TRACE(code);
            comm::result_action a = comm::action_for_code(code);
            EXPECT_EQ(a.message, r.message);
            EXPECT_EQ(a.speed, r.speed);
        }
}

TEST(modem_response, AConsoleKeyBeforeAnyLineGivesNoLineAndStaysWaiting) {
    modem_node m;
    m.modem->arrive(0, "\r\n");  // control bytes alone are no line
    m.keys("x");
    EXPECT_EQ(comm::read_response(m.n()), -1);
    EXPECT_EQ(m.t.console().keys.size(), 1u);
    EXPECT_EQ(m.modem->pending(), "");
    EXPECT_EQ(m.screen(), "");
}

TEST(modem_response, ALineThatStopsComingIsGivenUp) {
    modem_node m;
    m.modem->arrive(0, "CONN");
    m.modem->arrive(9'000, "ECT");  // a pause that is not yet too long
    EXPECT_EQ(comm::read_response(m.n()), -1);
    EXPECT_GE(m.modem->elapsed(), 19'000);
    EXPECT_LE(m.modem->elapsed(), 20'000);
    EXPECT_EQ(m.screen(), "");
}

// A device that went away sends no line ever: the wait ends at once with no line, before a
// line begins or in the middle of one, without the ten seconds a line that stops is given.
TEST(modem_response, ALineWhoseDeviceWentAwayGivesNoLine) {
    struct row {
        const char* name;
        const char* arrives;  // at once
    } rows[] = {
        {"before the line", "\r\n"},
        {"in the middle of it", "\r\nCONN"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        modem_node m;
        m.modem->runaway_ms = 60'000;
        m.modem->arrive(0, r.arrives);
        m.modem->goes_away(3'000, 0);
        EXPECT_EQ(comm::read_response(m.n()), -1);
        EXPECT_GE(m.modem->elapsed(), 3'000);
        EXPECT_LE(m.modem->elapsed(), 4'000);  // the wait slept a second at a time
        EXPECT_EQ(m.screen(), "");
    }
}

TEST(modem_response, TracingShowsThePeeksAndTheLine) {
    modem_node m;
    m.n().cfg.modem_trace = true;
    m.modem->arrive(0, "\r\nOK\r\n");
    EXPECT_EQ(comm::read_response(m.n()), 0);
    EXPECT_EQ(m.screen(),
              ":*MODEM: peek = 13\n:*MODEM: peek = 10\n:*MODEM: peek = 79\n"
              "*MODEM responding: OK|\n");
}

TEST(modem_response, TheLineIsReadInSevenBits) {
    modem_node m;
    m.modem->arrive(0, "\x8d\x8a\xcf\xcb\x8d");  // CR LF "OK" CR with the parity bit set
    EXPECT_EQ(comm::read_response(m.n()), 0);
}

TEST(modem_response, ClassifyingIsPure) {
    struct row {
        const char* line;
        const char* fax;
        int code;
        bool echo, barf;
    } rows[] = {
        {"OK", "FAX", 0, false, false},
        {"ATA", "FAX", -1, true, false},
        {"Ati4", "FAX", -1, true, false},
        {"WHAT", "FAX", 4, false, true},
        {"", "FAX", 4, false, true},
        {"CONNECT 2400/FAX", "fax", -2, false, false},
        {"CONNECT 2400", "2400", -2, false, false},  // the fax text is the setting's
        {"OK", "", 0, false, false},                 // no fax text finds no fax
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        comm::response_class c = comm::classify_response(r.line, r.fax);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.echo_line, r.echo);
        EXPECT_EQ(c.barf, r.barf);
    }
}

}  // namespace
}  // namespace kestle::testing
