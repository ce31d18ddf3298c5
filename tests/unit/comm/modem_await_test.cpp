// Waiting for a call: the modem's rings and connections, the failed ones, the answer to the
// initialisation, the waiting screen's keys, and the minutes counted in dots.
#include <filesystem>
#include <string>
#include <vector>

#include "comm/context.h"
#include "comm/modem.h"
#include "config/version.h"
#include "core/dates.h"
#include "core/input.h"
#include "core/output.h"
#include "extern/schedule.h"
#include "messages/headers.h"
#include "modem_fixture.h"
#include "node/run.h"

namespace kestle::testing {
namespace {

using kind = core::run_ending::kind;
using strings = std::vector<std::string>;

// Runs await_call against a scripted modem on a simulated clock and checks the console text, the
// commands the modem got and the state of the call. reply() queues answers that are used up in
// order, one for each command, while arrive() and carrier_at() place bytes and carrier changes at
// a given millisecond, so the script must be complete before the wait starts. The wait either
// returns, when there is a call to serve, or leaves by an ending that stops the run or hangs up.
// Where no connection comes, a queued q usually ends it.
const std::string ok = "\r\nOK\r\n";

// An empty result means await_call returned by itself, with a caller on the line or at the
// console. A value means the wait was left by an ending, so ASSERT_FALSE on it reads as "a call
// came".
std::optional<core::run_ending> wait_for_call(modem_node& m) {
    return ending_of([&] { comm::await_call(m.n()); });
}

// auto_ata is not set here, so the ring is shown but no command follows it: ATZ stays the one
// command sent.
TEST(modem_await, ARingWithoutAutoAtaWaitsForTheModemsOwnConnect) {
    modem_node m;
    m.modem->reply(ok);
    m.modem->arrive(5'000, "\r\nRING\r\n");
    m.modem->arrive(9'000, "\r\nCONNECT 2400\r\n");
    // The carrier comes up together with the result. A CONNECT without it is treated as a failed
    // call and hangs up.
    m.modem->carrier_at(9'000, true);
    m.modem->arrive(9'500, "~~{noise}");  // what the modems say while they settle
    ASSERT_FALSE(wait_for_call(m));
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..Ring..\n[connect 2400]\n");
    EXPECT_EQ(m.modem->commands, strings{"ATZ"});
    EXPECT_EQ(m.n().call.connect_speed, 2400u);
    EXPECT_EQ(m.modem->speeds, (std::vector<unsigned>{2400, 2400}));
    EXPECT_EQ(m.n().call.local_call, 0);
    EXPECT_EQ(m.n().call.port_idle, 0);
    // The noise came at 9'500, inside the settling time that ends at 10'500. It must be thrown
    // away or it would be read as the caller's first typing.
    EXPECT_EQ(m.modem->pending(), "");
    EXPECT_GE(m.modem->elapsed(), 10'500);  // the connection had its second and a half
}

TEST(modem_await, ARingWithAutoAtaIsAnswered) {
    modem_node m;
    m.n().cfg.auto_ata = "ATA";
    m.modem->reply(ok);
    m.modem->arrive(5'000, "\r\nRING\r\n");
    // The second argument raises the carrier along with the reply, so no carrier_at is needed. The
    // time of the answer depends on when ATA is sent.
    m.modem->reply("\r\nCONNECT 9600/ARQ\r\n", true);
    ASSERT_FALSE(wait_for_call(m));
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..Ring..\n[connect 9600]\n");
    EXPECT_EQ(m.modem->commands, (strings{"ATZ", "ATA"}));
    // The speed is the number after CONNECT; the "/ARQ" behind it is ignored.
    EXPECT_EQ(m.n().call.connect_speed, 9600u);
}

// Whatever the modem says instead of a connection, the wait starts over with a new ATZ and a new
// "Calls:" line. The CONNECT at 20 seconds then shows that the second round really works.
TEST(modem_await, ResultsThatAreNoConnectionInitialiseTheModemAgain) {
    struct row {
        const char* name;
        const char* auto_ata;
        const char* arrives;  // at five seconds
        const char* ata_reply;
        const char* console;  // between the first "Awaiting Call.." and the second "Calls:"
    } rows[] = {
        {"an answer that fails", "ATA", "\r\nRING\r\n", "\r\nNO CARRIER\r\n",
         "Ring..\n[ Got NO CARRIER, Feh! ]\n"},
        {"an unknown code", "", "9\r", "", "\n[ Hayes code 9 ]\n"},
        {"a barf", "", "\r\nWHAT?\r\n", "", "[ Barf: WHAT? ]\n\n[Hayes ERROR code]\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        modem_node m;
        m.n().cfg.auto_ata = r.auto_ata;
        m.modem->reply(ok);
        m.modem->arrive(5'000, r.arrives);
        // An empty string means the row expects no ATA. Replies are used in order, so an extra one
        // queued here would be taken by the second ATZ in place of its OK.
        if (*r.ata_reply) m.modem->reply(r.ata_reply);
        m.modem->reply(ok);
        m.modem->arrive(20'000, "\r\nCONNECT 2400\r\n");
        m.modem->carrier_at(20'000, true);
        ASSERT_FALSE(wait_for_call(m));
        EXPECT_EQ(m.screen(), std::string("Calls: 41\nAwaiting Call..") + r.console +
                                  "Calls: 41\nAwaiting Call..\n[connect 2400]\n");
        strings expected = {"ATZ"};
        // With an ATA reply the order is ATZ, ATA, ATZ; without one it is just the two
        // initialisations.
        if (*r.ata_reply) expected.push_back("ATA");
        expected.push_back("ATZ");
        EXPECT_EQ(m.modem->commands, expected);
    }
}

// Seventy characters are too long for a result, so they are dropped without a message. Unlike the
// unknown results above they do not cause a second ATZ, and the CONNECT four seconds later is
// still taken.
TEST(modem_await, NoLineAtAllKeepsWaitingWithoutInitialising) {
    modem_node m;
    m.modem->reply(ok);
    m.modem->arrive(5'000, "\r\n" + std::string(70, 'x') + "\r\n");
    m.modem->arrive(9'000, "\r\nCONNECT 1200\r\n");
    m.modem->carrier_at(9'000, true);
    ASSERT_FALSE(wait_for_call(m));
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..\n[connect 1200]\n");
    EXPECT_EQ(m.modem->commands, strings{"ATZ"});
}

// The line's device goes away while a call is awaited (the adapter unplugged, the emulator
// restarted): the modem is initialised again, and its DTR cycle opens the device anew. While
// the device does not come back, every round of that sleeps through the DTR cycle.
TEST(modem_await, ALineWhoseDeviceGoesAwayIsOpenedAndInitialisedAgain) {
    struct row {
        const char* name;
        const char* first_reply;  // to the first ATZ
        std::int64_t gone_at, back_at;
        // A range and not a number, because how many rounds fit into the outage depends on how
        // long each DTR cycle takes. The upper bound fails a loop that retries without sleeping.
        int min_rounds, max_rounds;  // "[line gone]" shown
    } rows[] = {
        {"while waiting", "\r\nOK\r\n", 5'000, 0, 1, 1},
        {"while the initialisation is answered", "", 3'000, 0, 1, 1},
        {"for seven seconds", "\r\nOK\r\n", 5'000, 12'000, 2, 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        modem_node m;
        m.modem->runaway_ms = 120'000;
        // For the row with an empty reply the first ATZ stays unanswered, so the line goes away at
        // 3 seconds while the answer is still awaited.
        m.modem->reply(r.first_reply);
        m.modem->goes_away(r.gone_at, r.back_at);
        m.modem->reply(ok);
        m.modem->arrive(20'000, "\r\nCONNECT 2400\r\n");
        m.modem->carrier_at(20'000, true);
        ASSERT_FALSE(wait_for_call(m));
        std::string screen = m.screen();
        const std::string first = "Calls: 41\nAwaiting Call..\n[line gone]\n";
        const std::string last = "Calls: 41\nAwaiting Call..\n[connect 2400]\n";
        // Just the start and the end of the screen are compared, since the rounds between them
        // vary in number.
        EXPECT_EQ(screen.substr(0, first.size()), first);
        ASSERT_GE(screen.size(), last.size());
        EXPECT_EQ(screen.substr(screen.size() - last.size()), last);
        int rounds = 0;
        for (std::size_t at = screen.find("[line gone]"); at != std::string::npos;
             at = screen.find("[line gone]", at + 1))
            ++rounds;
        EXPECT_GE(rounds, r.min_rounds);
        EXPECT_LE(rounds, r.max_rounds);
        // Tries that fail do not count here: the row with a seven-second outage shows at least two
        // rounds but a single reopening.
        EXPECT_EQ(m.modem->reopened, 1);
        // One ATZ before the loss and one after the device is back. Rounds that found no device
        // must not have got a command through.
        EXPECT_EQ(m.modem->commands, (strings{"ATZ", "ATZ"}));
        EXPECT_EQ(m.n().call.connect_speed, 2400u);
    }
}

TEST(modem_await, AConnectionWithoutCarrierHangsUpAndEndsTheRun) {
    modem_node m;
    m.n().cfg.modem_trace = false;
    // A code of the test's own, to show that finish_run passes on the call's exit code after a
    // hang-up.
    m.n().call.exit_code = 3;
    m.modem->reply(ok);
    // No carrier_at goes with this, so the modem claims a connection that the line does not
    // confirm.
    m.modem->arrive(5'000, "\r\nCONNECT 2400\r\n");
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->what, kind::hang_up);
    // The hang-up that follows is a remote call's: DTR goes down.
    EXPECT_EQ(m.n().call.local_call, 0);
    // The trace was off during the wait and is turned on for the hang-up, whose messages are
    // looked for at the end.
    m.n().cfg.modem_trace = true;
    EXPECT_EQ(finish_run(m.n(), *ending), 3);
    std::string log = m.modem->log();
    // This must be checked before the order: npos is the largest value there is, so the comparison
    // below would pass even with no "[dtr off]" in the log.
    EXPECT_NE(log.rfind("[dtr off]"), std::string::npos);
    // Initialising cycles DTR as well. A last "[dtr off]" after the last ATZ can belong to the
    // hang-up alone.
    EXPECT_GT(log.rfind("[dtr off]"), log.rfind("ATZ"));
    EXPECT_NE(m.screen().find("*MODEM: hangup complete\n*MODEM: dropped dead\n"),
              std::string::npos);
}

TEST(modem_await, AFaxCallRunsTheFaxProgramAndHangsUp) {
    modem_node m;
    std::filesystem::create_directories(m.t.root() / "kestle/extern");
    std::string mark = (m.t.root() / "fax-ran").string();
    // The wait finds the program by the name "fax" in this file. It makes an empty file, whose
    // existence at the end proves that it ran.
    write_file(m.t.root() / "kestle/extern/_system",
               "fax /shell /command=\"touch " + mark + "\"\n");
    m.modem->reply(ok);
    m.modem->arrive(5'000, "\r\n+FCON: FAX\r\n");
    m.modem->carrier_at(5'000, true);
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    // The fax program has already dealt with the call, so the wait must not return as if a caller
    // were there to be logged in.
    EXPECT_EQ(ending->what, kind::hang_up);
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..\n[Incoming FAX detected]\n");
    EXPECT_TRUE(std::filesystem::exists(mark));
}

// A bad answer is reported but does not stop the wait. A word and a digit both end as a code:
// ERROR is shown as code 4, and the "7" as it came.
TEST(modem_await, TheAnswerToTheInitialisation) {
    struct row {
        const char* initialize;
        const char* reply;
        const char* console;  // before "Awaiting Call.."
    } rows[] = {
        {"ATZ", "\r\nOK\r\n", "Calls: 41\n"},
        {"ATZ", "\r\nERROR\r\n", "Calls: 41\n[Hayes init not acknowledged, code 4]\n"},
        {"ATZ", "7\r", "Calls: 41\n[Hayes init not acknowledged, code 7]\n"},
        {"", "", "Calls: 41\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        modem_node m;
        m.n().cfg.initialize = r.initialize;
        // The last row sends no initialisation at all, so there is no answer to wait for and none
        // is queued.
        if (*r.reply) m.modem->reply(r.reply);
        m.keys("q");
        auto ending = wait_for_call(m);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->what, kind::terminate);
        EXPECT_EQ(ending->code, 80);
        EXPECT_EQ(m.screen(), std::string(r.console) + "Awaiting Call..\n");
    }
}

TEST(modem_await, AKeyEndsTheWaitForTheInitAnswerSilentlyAndIsThenActedOn) {
    modem_node m;  // the modem never answers ATZ
    // The x breaks off the wait for OK but is not lost: it is acted on next and shows "x?". The q
    // then ends the run.
    m.keys("xq");
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 80);
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..\nx?\n\nAwaiting Call..\n");
    EXPECT_EQ(m.modem->commands, strings{"ATZ"});
    // The key has to cut the wait short; sitting out the whole time allowed for an answer would
    // take longer than this.
    EXPECT_LT(m.modem->elapsed(), 2'000);
}

// Each key is followed by Q, which ends the wait.
TEST(modem_await, TheWaitingScreensKeys) {
    struct row {
        const char* keys;
        const char* shows;  // what the key showed, after its own newline
    } rows[] = {
        {"x", "x?\n"},
        {"#", "#?\n"},
        {"?", "Q quit, A answer, S local\n"},
        {"v", nullptr},  // the version text, below
        {"V", nullptr},
        {"e", "\nthe events log\n"},
        {"l", "\nthe callers log\n"},
        {"M", "\nthe mail log\n"},
        {"n", "\nthe net log\n"},
        {"t", "\nthe transfer log\n"},
        {"u", "\nthe traffic log\n"},
        {"\r", "\nA cookie a day.\n"},
        {"\n", "\nA cookie a day.\n"},
        {" ", "\nA cookie a day.\n"},
        {"fbob\r", "\nFinger? bob\n[finger: looking up bob is not available yet]\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keys);
        modem_node m;
        // Lets cookies be shown; the fixture's own value of 10 turns them off, as the next test
        // relies on.
        m.n().cfg.cookie_ok = 0;
        // The cookie comes from a random place of the jar; one saying, many times, shows it
        // whatever the place (a try that starts in the last one fails, and eight all do so
        // about once in 10^12 runs).
        std::string jar = "the jar|\n";
        for (int i = 0; i < 30; ++i)
            jar += "A cookie a day.|\n";
        write_file(m.n().cfg.cookies_file, jar);
        write_file(m.t.root() / "kestle/menus/console", "Q quit, A answer, S local\n");
        // Each log holds its own name, so a key that opened the wrong file would show the wrong
        // text.
        for (const char* log : {"events", "callers", "mail", "net", "transfer", "traffic"})
            write_file(m.t.root() / "kestle/admin" / log, std::string("the ") + log + " log\n");
        m.modem->reply(ok);
        m.keys(r.keys);
        m.keys("q");
        auto ending = wait_for_call(m);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->what, kind::terminate);
        EXPECT_EQ(ending->code, 80);
        // A row with nullptr expects the version line, which is built here because it is not a
        // literal in the table.
        std::string shows = r.shows ? r.shows : "\n" + std::string(version_line) + "\n";
        std::string screen = m.screen();
        std::string head = "Calls: 41\nAwaiting Call..\n";
        ASSERT_EQ(screen.substr(0, head.size()), head);
        EXPECT_EQ(screen.substr(head.size(), shows.size()), shows);
        std::string tail = "\nAwaiting Call..\n";
        // Makes sure that head, text and tail all fit without overlap, and keeps the subtraction
        // below from wrapping round on a short screen.
        ASSERT_GE(screen.size(), head.size() + shows.size() + tail.size());
        EXPECT_EQ(screen.substr(screen.size() - tail.size()), tail);
        EXPECT_EQ(m.modem->commands, strings{"ATZ"});  // none of them talks to the modem
    }
}

TEST(modem_await, CookiesOffShowNone) {
    modem_node m;  // cookie_ok stays at 10: nobody's
    // The jar has a saying in it, so the blank line expected below comes from the setting and not
    // from an empty jar.
    write_file(m.n().cfg.cookies_file, "\nA cookie a day.\n|");
    m.modem->reply(ok);
    m.keys(" q");
    wait_for_call(m);
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..\n\n\nAwaiting Call..\n");
}

// Small and capital Q and Ctrl-C do the same. The exit code comes from cfg.quit, here 42 so that
// it cannot be mistaken for the 80 the other tests get.
TEST(modem_await, QuitKeys) {
    for (const char* key : {"q", "Q", "\x03"}) {
        SCOPED_TRACE(key);
        modem_node m;
        m.n().cfg.quit = 42;
        m.modem->reply(ok);
        m.keys(key);
        auto ending = wait_for_call(m);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->what, kind::terminate);
        EXPECT_EQ(ending->code, 42);
    }
}

TEST(modem_await, FunctionKeysGoToTheConsoleHandlerFirst) {
    modem_node m;
    strings offered;
    // The hook takes one key by giving a nonzero result and refuses the rest with 0, as the real
    // handler does with ordinary characters.
    m.n().up.console_key = [&](int key) {
        offered.push_back(std::to_string(key));
        return key == 0x3B00 ? 0x3B : 0;
    };
    m.modem->reply(ok);
    m.t.console().keys.push_back(0x3B00);
    m.keys("q");
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 80);
    // The q, 113, is offered as well. It is refused with 0 and only then acted on as the waiting
    // screen's quit key.
    EXPECT_EQ(offered, (strings{std::to_string(0x3B00), "113"}));
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call..\n");  // the taken key left no trace
}

TEST(modem_await, SLogsInLocallyWithTheModemOffHook) {
    modem_node m;
    m.n().cfg.offhook = "ATH1";
    m.modem->reply(ok);
    // The second OK answers ATH1, which takes the phone off the hook so that callers find the line
    // busy during the local session.
    m.modem->reply(ok);
    m.keys("s");
    ASSERT_FALSE(wait_for_call(m));
    EXPECT_EQ(m.modem->commands, (strings{"ATZ", "ATH1"}));
    EXPECT_EQ(m.n().call.local_call, 1);
    // No carrier is watched while the sysop is on at the console; with 0 here the missing carrier
    // would end his session.
    EXPECT_EQ(m.n().call.port_idle, 1);
    EXPECT_EQ(m.n().call.connect_speed, 2400u);  // the modem's rate: nobody is on the line
}

TEST(modem_await, AAnswersByHand) {
    struct row {
        const char* reply;
        bool connects;
    } rows[] = {
        {"\r\nCONNECT 2400\r\n", true},
        {"\r\nNO CARRIER\r\n", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        modem_node m;
        m.modem->reply(ok);
        m.modem->reply(r.reply, r.connects);
        // A failed answer goes back to waiting, so that row needs a q to end it. After a
        // connection the wait returns by itself.
        m.keys(r.connects ? "a" : "aq");
        auto ending = wait_for_call(m);
        // The command by hand is "AT A" whatever auto_ata holds. There is also no second ATZ: a
        // failed answer by hand does not initialise the modem again, unlike a failed automatic
        // one.
        EXPECT_EQ(m.modem->commands, (strings{"ATZ", "AT A"}));
        std::string head = "Calls: 41\nAwaiting Call..\n[Trying to get answer..]\n";
        if (r.connects) {
            ASSERT_FALSE(ending);
            EXPECT_EQ(m.screen(), head + "\n[connect 2400]\n");
            EXPECT_EQ(m.n().call.port_idle, 0);
        } else {
            ASSERT_TRUE(ending);
            EXPECT_EQ(m.screen(), head + "\n[ Got NO CARRIER, Feh! ]\n\nAwaiting Call..\n");
        }
    }
}

TEST(modem_await, CAndPRunTheSystemPrograms) {
    modem_node m;
    std::filesystem::create_directories(m.t.root() / "kestle/extern");
    std::string marks = (m.t.root() / "ran").string();
    // Both commands append to one file, so its lines give the order in which the programs ran as
    // well as the fact that they did.
    write_file(m.t.root() / "kestle/extern/_system", "chrome /shell /command=\"echo chrome >> " +
                                                         marks +
                                                         "\"\n"
                                                         "poll /shell /command=\"echo poll >> " +
                                                         marks + "\"\n");
    m.modem->reply(ok);
    m.modem->reply(ok);
    m.keys("cpq");
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 80);
    EXPECT_EQ(read_file(marks), "chrome\npoll\n");
    // P initialises the modem again.
    EXPECT_EQ(m.modem->commands, (strings{"ATZ", "ATZ"}));
    // C returns straight to "Awaiting Call..", while P shows "Calls: 41" again because it starts
    // with a new initialisation.
    EXPECT_EQ(m.screen(),
              "Calls: 41\nAwaiting Call..\n\nAwaiting Call..\n\nCalls: 41\nAwaiting Call..\n");
}

TEST(modem_await, FiveQuietMinutesGiveFiveDotsAndFiveSchedulerChecks) {
    modem_node m;
    int checks = 0;
    m.n().comm.check_schedule = [&] { ++checks; };
    m.modem->reply(ok);
    // Five and a half minutes, so the fifth full minute is over and the sixth is not.
    m.modem->arrive(5 * 60'000 + 30'000, "\r\nCONNECT 2400\r\n");
    m.modem->carrier_at(5 * 60'000 + 30'000, true);
    ASSERT_FALSE(wait_for_call(m));
    // Two of the seven dots belong to "Awaiting Call.." itself; the other five are the minutes.
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call.......\n[connect 2400]\n");
    EXPECT_EQ(checks, 5);
    // The wait sleeps: about one wake a second, not a busy loop.
    EXPECT_LE(m.t.clock().waits(), 5 * 60 + 60);
}

// The node's own minute check is the scheduler's: the event due in the third minute of the wait
// ends the run with the cron code there, and its command is in the batch file.
TEST(modem_await, AnEventDueWhileWaitingEndsTheRunWithTheCronCode) {
    modem_node m;
    node& n = m.n();
    n.clock_offset = core::program_clock_offset(n, n.clock->now());
    // 150 seconds ahead is two and a half minutes. The checks after one and two minutes find
    // nothing due, and the third finds the event.
    platform::calendar_fields at = platform::local_calendar(n.clock->now() + 150);
    std::filesystem::create_directories(n.cfg.bin);
    // The entry names just this minute and hour, the other three fields being stars, so it cannot
    // come due at an earlier check.
    write_file(std::filesystem::path(n.cfg.kestle) / "system/schedule",
               std::to_string(at.minute) + " " + std::to_string(at.hour) + " * * * job\n");
    messages::init_headers(n);
    externs::load_schedule(n);
    m.modem->reply(ok);
    auto ending = wait_for_call(m);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->what, kind::terminate);
    EXPECT_EQ(ending->code, 20);
    // Two quiet minutes, then the check that found the event.
    EXPECT_EQ(m.screen(), "Calls: 41\nAwaiting Call....");
    EXPECT_EQ(read_file(std::filesystem::path(n.cfg.bin) / "cron.bat"), "job\n");
}

TEST(modem_await, OnceAnsweredTheCarrierIsWatched) {
    struct row {
        const char* name;
        // Half a second without carrier is forgiven in both directions, a second and a half during
        // output is not. The hour in the last row stands for a carrier that never comes back.
        std::int64_t down_ms;  // from the moment the call began
        bool while_typing;     // or while output goes out
        bool lost;
    } rows[] = {
        {"half a second during output", 500, false, false},
        {"a second and a half during output", 1'500, false, true},
        {"half a second during input", 500, true, false},
        {"for good during input", 3'600'000, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        modem_node m;
        m.modem->reply(ok);
        m.modem->arrive(5'000, "\r\nCONNECT 2400\r\n");
        m.modem->carrier_at(5'000, true);
        ASSERT_FALSE(wait_for_call(m));
        // Waiting and settling have used up some time already, so the script's later times are
        // counted from here and not from 0.
        std::int64_t began = m.modem->elapsed();
        m.modem->carrier_at(began, false);
        m.modem->carrier_at(began + r.down_ms, true);
        // The key comes after the carrier of the half-second row is back, so get_key has to
        // outlast the gap and still return it.
        m.modem->arrive(began + 1'500, "k");
        auto ending = ending_of([&] {
            if (r.while_typing) {
                // Reached with a value just when the call survives; when the carrier is lost,
                // get_key leaves by the ending and the comparison never runs.
                EXPECT_EQ(core::get_key(m.n()), 'k');
            } else {
                core::caller_printf(m.n(), "Welcome");
            }
        });
        EXPECT_EQ(ending.has_value(), r.lost);
        if (ending) {
            EXPECT_EQ(ending->reason, "LOST");
            EXPECT_NE(m.screen().find("[carrier lost]"), std::string::npos);
        }
    }
}

TEST(modem_await, TheStartClearsTheLocalCallAndOpensTheLine) {
    modem_node m;
    m.n().call.local_call = 1;
    // Left over as if an action had been cut off by an ending. If the wait did not clear it, the
    // console handler would refuse every function key from then on.
    m.n().in.console_busy = 1;
    m.modem->reply(ok);
    m.keys("q");
    wait_for_call(m);
    EXPECT_TRUE(m.n().line.open);
    EXPECT_EQ(m.n().in.console_busy, 0);
    EXPECT_EQ(m.n().call.port_idle, 1);
}

}  // namespace
}  // namespace kestle::testing
