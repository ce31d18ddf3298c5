// The NATIVE driver as a node opens it, on kestle-modem's terminal: the device the settings name,
// the ports it refuses, a device that cannot be opened, and the line's rate, DTR and carrier as
// the call core uses them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "comm/line_drivers.h"
#include "core/line.h"
#include "modem_process.h"
#include "support/test_node.h"

namespace kestle::testing {
namespace {

// The text reaches the line, or the time runs out.
bool line_reads(node& n, const std::string& text, std::string& got) {
    for (int i = 0; i < 1000 && got.find(text) == std::string::npos; ++i) {
        while (core::line_char_ready(n))
            got += static_cast<char>(core::line_get(n));
        if (got.find(text) == std::string::npos) ::usleep(10'000);
    }
    return got.find(text) != std::string::npos;
}

TEST(serial_driver, TheDeviceTheSettingsName) {
    struct path_case {
        int device;
        std::string serial;
        std::string path;
    };
    const path_case cases[] = {
        {1, "", "/dev/ttyS0"},
        {4, "", "/dev/ttyS3"},
        {9, "/dev/ttyUSB0", "/dev/ttyUSB0"},  // then device only numbers the node
    };
    for (const path_case& c : cases) {
        test_node t;
        t.n().cfg.device = static_cast<std::int16_t>(c.device);
        t.n().cfg.serial = c.serial;
        EXPECT_EQ(comm::serial_device_path(t.n()), c.path);
    }
}

// COM1 to COM4 are the ports there are; anything else needs `serial`.
TEST(serial_driver, ADeviceOutsideTheFourPortsIsRefused) {
    for (int device : {0, 5, -1}) {
        SCOPED_TRACE(device);
        test_node t;
        t.n().cfg.driver = "NATIVE";
        t.n().cfg.device = static_cast<std::int16_t>(device);
        auto e = ending_of([&] { core::tt_open(t.n()); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what, core::run_ending::kind::terminate);
        EXPECT_EQ(e->code, t.n().cfg.fail);
        EXPECT_NE(t.console().screen.find("names no serial port"), std::string::npos)
            << t.console().screen;
        EXPECT_FALSE(t.n().line.open);
    }
}

TEST(serial_driver, ADeviceThatCannotBeOpenedEndsTheRun) {
    test_node t;
    t.n().cfg.driver = "native";
    std::string missing = (t.root() / "no-modem-here").string();
    t.n().cfg.serial = missing;
    auto e = ending_of([&] { core::tt_open(t.n()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, core::run_ending::kind::terminate);
    EXPECT_EQ(e->code, t.n().cfg.fail);
    EXPECT_NE(t.console().screen.find("cannot open the serial line: open " + missing),
              std::string::npos)
        << t.console().screen;
}

TEST(serial_driver, TheLockFileIsNamedAfterTheDevicesRealPath) {
    struct name_case {
        const char* real_path;
        const char* name;
    };
    const name_case cases[] = {
        {"/dev/pts/3", "line.dev_pts_3.lock"},
        {"/dev/ttyUSB0", "line.dev_ttyUSB0.lock"},
        {"/dev/ttyS1.alt-2", "line.dev_ttyS1.alt-2.lock"},
        // Whatever else a name holds becomes hex, '_' too, so that /dev/a_b is not /dev/a/b.
        {"/dev/a_b", "line.dev_a%5fb.lock"},
        {"/dev/a/b", "line.dev_a_b.lock"},
        {"/dev/odd name:*", "line.dev_odd%20name%3a%2a.lock"},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(comm::serial_lock_name(c.real_path), c.name) << c.real_path;
}

// Two runs on one serial device would each take the other's modem results and callers' keys:
// the device is a run's from its first open to the run's end, under whichever name the runs
// give it (the emulator's terminal, or a symbolic link to it as kestle-modem's --link makes).
TEST(serial_driver, OneDeviceServesOneRunAtATime) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    test_node system;  // the kestle directory that the runs share
    std::filesystem::path link = system.root() / "modem";
    std::filesystem::create_symlink(modem.line_path, link);

    auto run_on = [&](std::optional<test_node>& t, const std::string& device) {
        t.emplace();
        t->n().cfg.kestle = system.n().cfg.kestle;
        t->n().cfg.driver = "NATIVE";
        t->n().cfg.device = 7;
        t->n().cfg.serial = device;
        return ending_of([&] { core::tt_open(t->n()); });
    };

    std::optional<test_node> first, second;
    ASSERT_FALSE(run_on(first, link.string()));
    ASSERT_TRUE(first->n().line.open);
    EXPECT_TRUE(std::filesystem::exists(system.root() / "kestle/system" /
                                        comm::serial_lock_name(modem.line_path)));

    for (const std::string& device : {modem.line_path, link.string()}) {
        SCOPED_TRACE(device);
        auto e = run_on(second, device);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what, core::run_ending::kind::terminate);
        EXPECT_EQ(e->code, second->n().cfg.fail);
        EXPECT_NE(second->console().screen.find("the serial line " + device +
                                                " is in use by another run"),
                  std::string::npos)
            << second->console().screen;
        EXPECT_FALSE(second->n().line.open);
    }

    // The first run ends: the device is free for the next one.
    core::tt_close(first->n());
    first.reset();
    std::optional<test_node> third;
    EXPECT_FALSE(run_on(third, modem.line_path));
    EXPECT_TRUE(third->n().line.open);
    core::tt_close(third->n());
}

// The node's line on the emulator: the rate set with the waits around it, an answered call's
// carrier, the caller's bytes, the hang-up by DTR that the caller sees, and the line opened
// again after an outside program with the call still up.
TEST(serial_driver, ACallOnTheEmulatorThroughTheCallCore) {
    modem_process modem({"--ring-interval", "100"});
    ASSERT_TRUE(modem.started()) << modem.errors();
    test_node t;
    node& n = t.n();
    n.cfg.driver = "NATIVE";
    n.cfg.device = 7;  // a node number: the device is the serial path
    n.cfg.serial = modem.line_path;
    core::tt_open(n);
    ASSERT_TRUE(n.line.open);
    EXPECT_EQ(n.line.kind, 1);

    std::int64_t before = t.clock().monotonic_ms();
    EXPECT_NE(core::line_set_speed(n, 2400), 0);
    EXPECT_GE(t.clock().monotonic_ms() - before, 660);  // 33 hundredths before and after
    EXPECT_EQ(n.call.connect_speed, 2400);

    std::string got;
    for (char c : std::string("ATE0S0=1&D2\r"))
        core::line_put(n, static_cast<unsigned char>(c));
    core::flush_output(n);
    ASSERT_TRUE(line_reads(n, "OK\r\n", got)) << got;
    EXPECT_FALSE(core::line_carrier(n));

    tcp_caller caller(modem.host, modem.port);
    ASSERT_TRUE(line_reads(n, "CONNECT 2400\r\n", got)) << got;
    for (int i = 0; i < 1000 && !core::line_carrier(n); ++i)
        ::usleep(10'000);
    ASSERT_TRUE(core::line_carrier(n));

    // An outside program has run: the line is opened again and the call is still there.
    core::tt_reopen(n);
    EXPECT_TRUE(core::line_carrier(n));
    caller.send("hello");
    got.clear();
    ASSERT_TRUE(line_reads(n, "hello", got)) << got;

    n.call.local_call = 0;
    n.call.port_idle = 0;
    core::hang_up(n);
    EXPECT_TRUE(caller.closed_within(10'000));
    EXPECT_FALSE(core::line_carrier(n));
    core::tt_close(n);
}

}  // namespace
}  // namespace kestle::testing
