// Command strings to the modem: the bytes sent, the escape characters with their pauses and
// DTR changes, the flush before a command, the initialisation, and the modem trace.
#include <string>
#include <vector>

#include "comm/modem.h"
#include "modem_fixture.h"

namespace kestle::testing {
namespace {

// In the modem's log "<N>" is N milliseconds of waiting.
TEST(modem_command, EscapeCharactersPauseOrMoveDtrInsteadOfBeingSent) {
    struct row {
        const char* command;
        const char* log;
    } rows[] = {
        {"ATZ", "\r<100>ATZ\r<100>"},
        {"AT^", "\r<100>AT[dtr on]<100>\r<100>"},
        {"vAT", "\r<100>[dtr off]<100>AT\r<100>"},
        {"AT~Z", "\r<100>AT<1000>Z\r<100>"},
        {"A`T", "\r<100>A<100>T\r<100>"},
        {"AT|", "\r<100>AT\r<100>\r<100>"},
        {"ATV1", "\r<100>ATV1\r<100>"},  // only the lower-case v drops DTR
        // Two commands apart by a tilde, ending in a bar: CR, the first, a second's pause, the
        // second, CR and pause, then the CR that ends every command.
        {"ATZ~ATS0=1|", "\r<100>ATZ<1000>ATS0=1\r<100>\r<100>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        modem_node m;
        m.modem->reply("\r\nOK\r\n");
        EXPECT_EQ(comm::modem_command(m.n(), r.command), 0);
        EXPECT_EQ(m.modem->log(), r.log);
        EXPECT_EQ(m.screen(), "");
    }
}

TEST(modem_command, AnOldResultIsFlushedBeforeTheCommand) {
    modem_node m;
    m.modem->arrive(0, "\r\nRING\r\n");
    m.modem->reply("\r\nOK\r\n");
    EXPECT_EQ(comm::modem_command(m.n(), "ATA"), 0);
    EXPECT_EQ(m.modem->commands, std::vector<std::string>{"ATA"});
}

TEST(modem_command, AnEmptyCommandSendsNothingAndWaitsForNothing) {
    modem_node m;
    m.modem->arrive(0, "\r\nRING\r\n");
    EXPECT_EQ(comm::modem_command(m.n(), ""), -1);
    EXPECT_EQ(m.modem->log(), "");
    EXPECT_EQ(m.modem->pending(), "");  // still flushed
}

TEST(modem_command, InitialisingResetsTheModemWithDtrAtTheModemSpeed) {
    struct row {
        const char* initialize;
        const char* reply;
        int code;
        const char* log;
    } rows[] = {
        {"ATZ", "\r\nOK\r\n", 0, "[dtr off]<400>[dtr on]<400>\r<100>ATZ\r<100>"},
        {"ATZ", "\r\nERROR\r\n", 4, "[dtr off]<400>[dtr on]<400>\r<100>ATZ\r<100>"},
        {"", "", -1, "[dtr off]<400>[dtr on]<400>"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.initialize);
        modem_node m;
        m.n().cfg.initialize = r.initialize;
        m.n().cfg.speed = 9600;
        if (*r.reply) m.modem->reply(r.reply);
        EXPECT_EQ(comm::init_modem(m.n()), r.code);
        EXPECT_EQ(m.modem->log(), r.log);
        EXPECT_EQ(m.modem->speeds, std::vector<unsigned>{9600});
    }
}

TEST(modem_command, TracingEchoesWhatIsSentWithABarForEachReturn) {
    modem_node m;
    m.n().cfg.modem_trace = true;
    m.modem->arrive(0, "x");  // left over from before
    m.modem->reply("OK\r");
    EXPECT_EQ(comm::modem_command(m.n(), "AT~H0|"), 0);
    EXPECT_EQ(m.screen(),
              "*MODEM sending: *MODEM flushed: 120\n|ATH0||\n"
              ":*MODEM: peek = 79\n*MODEM responding: OK|\n");
}

}  // namespace
}  // namespace kestle::testing
