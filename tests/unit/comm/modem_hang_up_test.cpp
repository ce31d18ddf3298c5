// Hanging up: DTR down, the wait for the carrier to go, the ten-second limit on it and the
// console key that cuts it short, and nothing at all for a local call.
#include <string>

#include "core/line.h"
#include "modem_fixture.h"

namespace kestle::testing {
namespace {

TEST(modem_hang_up, DtrGoesDownAndTheCarrierIsWaitedFor) {
    struct row {
        const char* name;
        bool carrier;         // at the start
        bool drops_with_dtr;  // the modem lets go of the line when DTR goes
        const char* key;      // typed at the console meanwhile
        const char* console;
        std::int64_t took_ms;
    } rows[] = {
        {"the carrier goes with DTR", true, true, "", "\n[dropping connection]\n", 300},
        {"no carrier to begin with", false, true, "", "", 300},
        {"the carrier stays", true, false, "",
         "\n[dropping connection]\n[carrier never dropped, cycling anyway]\n", 10'400},
        {"a console key stops the wait", true, false, "k", "\n[dropping connection]\n", 300},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        modem_node m;
        m.n().call.local_call = 0;
        m.n().call.port_idle = 0;
        m.modem->carrier_at(0, r.carrier);
        m.modem->carrier_drops_with_dtr = r.drops_with_dtr;
        m.keys(r.key);
        m.modem->arrive(0, "typed ahead");
        core::hang_up(m.n());
        EXPECT_EQ(m.screen(), r.console);
        EXPECT_EQ(m.modem->log(), "[dtr off]<" + std::to_string(r.took_ms) + ">");
        EXPECT_TRUE(m.t.console().keys.empty());
        EXPECT_EQ(m.modem->pending(), "");
    }
}

TEST(modem_hang_up, TracingNamesEachStep) {
    modem_node m;
    m.n().call.local_call = 0;
    m.n().cfg.modem_trace = true;
    m.modem->carrier_at(0, true);
    core::hang_up(m.n());
    EXPECT_EQ(m.screen(),
              "\n[dropping connection]\n*MODEM: napping\n"
              "*MODEM: waiting for carrier to drop\n*MODEM: hangup complete\n");
}

TEST(modem_hang_up, ALocalCallLeavesTheLineAlone) {
    modem_node m;
    m.n().call.local_call = 1;
    m.modem->carrier_at(0, true);
    m.modem->arrive(0, "x");
    core::hang_up(m.n());
    EXPECT_EQ(m.modem->log(), "");
    EXPECT_EQ(m.modem->pending(), "x");
    EXPECT_EQ(m.screen(), "");
}

}  // namespace
}  // namespace kestle::testing
