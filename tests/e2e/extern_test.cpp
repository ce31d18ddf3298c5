// Outside programs through the real program on the sample system: the DOORS menu and its games
// at a local call (on the console's terminal, in its own mode while they run) and on a call
// handed over on the standard streams (relayed to the caller's line, and ended when he hangs
// up), and the sysop's shell command.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* door_prompt = "Which door (RETURN for none)? ";

const char* const sayings[] = {
    "A journey of a thousand miles begins with a single step.",
    "The best way out is always through.",
    "Well begun is half done.",
    "What is not started today is never finished tomorrow.",
    "Fortune favours the prepared mind.",
    "Simplicity is the ultimate sophistication.",
};

// Waits until the output after `from` holds one of the texts; the one found, or none.
std::string wait_for_one_of(pty_session& s, std::size_t from,
                            const std::vector<std::string>& texts) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& t : texts)
            if (s.output().find(t, from) != std::string::npos) return t;
        s.pump(50ms);
    }
    ADD_FAILURE() << "none of the answers came\n" << s.report();
    return {};
}

bool canonical(const pty_session& s) {
    std::optional<termios> mode = s.current_mode();
    return mode && (mode->c_lflag & ICANON);
}

// Plays the guessing door to its end by halving: seven tries always find the number. The game
// reads whole lines: at a local call the console's terminal is the game's, in its own
// (canonical) mode; a caller's line stays the call's (raw), the game having a terminal of its
// own that the call relays.
bool play_guess(pty_session& s, bool on_the_console = true) {
    int low = 1, high = 100;
    for (int tries = 0; tries < 7; ++tries) {
        if (!s.wait_for_next("Your guess? ")) return false;
        EXPECT_EQ(canonical(s), on_the_console);
        int guess = (low + high) / 2;
        std::size_t mark = s.output().size();
        s.send(std::to_string(guess) + "\r");
        std::string answer = wait_for_one_of(s, mark, {"Higher.", "Lower.", "Right, in "});
        if (answer == "Right, in ") return true;
        if (answer == "Higher.") low = guess + 1;
        if (answer == "Lower.") high = guess - 1;
        if (answer.empty()) return false;
    }
    ADD_FAILURE() << "seven halvings did not find it\n" << s.report();
    return false;
}

TEST(doors, ACallerRunsADoorFromTheMenuAndPlaysAGame) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));

    s.send("doors\r");
    ASSERT_TRUE(s.wait_for_next(door_prompt));
    EXPECT_TRUE(s.display().contains("FORTUNE   a saying to take along"));
    std::size_t mark = s.output().size();
    s.send("fortune\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    std::string out = s.output().substr(mark);
    EXPECT_TRUE(std::any_of(std::begin(sayings), std::end(sayings), [&](const char* saying) {
        return out.find(saying) != std::string::npos;
    })) << visible(out);
    EXPECT_FALSE(canonical(s));  // the console's raw mode is back

    // The door named at once after DOORS: no menu, the game, and the prompt again.
    mark = s.output().size();
    s.send("doors guess\r");
    ASSERT_TRUE(play_guess(s));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    EXPECT_EQ(s.output().find(door_prompt, mark), std::string::npos);
    EXPECT_FALSE(canonical(s));

    // RETURN at the menu runs nothing.
    s.send("doors\r");
    ASSERT_TRUE(s.wait_for_next(door_prompt));
    s.send("\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// A call handed over on the standard streams: the door talks to the caller through the relay,
// and the console shows the game as well.
TEST(doors, ADoorOnAHandedOverCallTalksToTheCallerThroughTheRelay) {
    sample_system sys;
    auto console = sys.scratch("console");
    pty_session s(sys.kestle({"online", "2400"}), pty_options().stderr_into_file(console.string()));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("doors guess\r");
    ASSERT_TRUE(play_guess(s, false));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    EXPECT_FALSE(canonical(s));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    std::string seen = read_file(console);
    EXPECT_NE(seen.find("I am thinking of a number from 1 to 100."), std::string::npos) << seen;
    EXPECT_NE(seen.find("Right, in "), std::string::npos) << seen;
}

// Whether a process of the system's door program is still there.
bool door_running(const sample_system& sys) {
    const std::string door = (sys.kestle_dir() / "bin/guess").string();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline = read_file(e.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(door) != std::string::npos) return true;
    }
    return false;
}

// Ctrl-P inside the door arrives as "?" (its terminal echoes it so); the caller hanging up ends
// the door, shows "%" on the console and ends the call as a lost carrier.
TEST(doors, ACallerWhoHangsUpInADoorEndsItAndTheCall) {
    sample_system sys;
    auto console = sys.scratch("console");
    pty_session s(sys.kestle({"online", "2400"}), pty_options().stderr_into_file(console.string()));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("doors guess\r");
    ASSERT_TRUE(s.wait_for_next("Your guess? "));
    s.send("\x10\r");
    ASSERT_TRUE(s.wait_for_next("?\r\nA number from 1 to 100, please."));
    ASSERT_TRUE(s.wait_for_next("Your guess? "));
    EXPECT_TRUE(door_running(sys));
    s.close_master();
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    std::vector<std::string> log = sys.callers_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(callers_reason(log[0]), "LOST") << log[0];
    std::string seen = read_file(console);
    EXPECT_NE(seen.find("Your guess? %"), std::string::npos) << seen;
    EXPECT_FALSE(door_running(sys));
}

// A door at a local call runs on the console's terminal with the status row's scroll region in
// force; one that clears the whole screen and scrolls finds the status line drawn again after.
TEST(doors, TheStatusLineIsBackAfterADoorThatClearedTheScreen) {
    sample_system sys;
    sys.write("kestle/bin/wipe", "#!/bin/sh\nprintf '\\033[2J\\033[H'; seq 1 60; echo wiped\n");
    std::filesystem::permissions(sys.kestle_dir() / "bin/wipe", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    sys.write("kestle/extern/doors", sys.read("kestle/extern/doors") + "wipe /command=wipe\n");
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    const std::string status = s.display().row(0);
    ASSERT_FALSE(status.empty());
    s.send("doors wipe\r");
    ASSERT_TRUE(s.wait_for_next("wiped"));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.pump(100ms);
    EXPECT_EQ(s.display().row(0), status) << s.display().dump();
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// The login entry of _system runs for every caller once he is logged in, before the welcome.
TEST(login_entry, RunsAfterTheLoginBeforeTheWelcome) {
    sample_system sys;
    sys.write("kestle/extern/_system",
              sys.read("kestle/extern/_system") +
                  "login /kestle /command=\"echo Hello from the login entry, %A\"\n");
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("carol\r");
    ASSERT_TRUE(s.wait_for_next("Hello from the login entry, carol"));
    ASSERT_TRUE(s.wait_for_next("Hello, carol, and welcome to kestle.example."));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

TEST(shell_command, TheSysopRunsACommandAndAnInteractiveShell) {
    sample_system sys;
    sys.add_account("sysop", {"--identity", "System Operator", "--level", "9", "--privilege", "9"});
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("sysop\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));

    s.send("shell echo kestle-$((6 * 7))\r");
    ASSERT_TRUE(s.wait_for_next("kestle-42"));
    ASSERT_TRUE(s.wait_for_next(command_prompt));

    s.send("shell\r");
    ASSERT_TRUE(s.wait_for_next("[shell - type \"exit\" to return]"));
    // Keys typed before the shell has the terminal would meet the call's raw mode: the shell's
    // prompt first ("#" for the superuser).
    std::size_t mark = s.output().size();
    ASSERT_FALSE(wait_for_one_of(s, mark, {"$ ", "# "}).empty());
    s.send("echo inner-$((1 + 2))\r");
    ASSERT_TRUE(s.wait_for_next("inner-3"));
    EXPECT_TRUE(canonical(s));
    s.send("exit\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    EXPECT_FALSE(canonical(s));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));

    std::vector<std::string> events = sys.lines("kestle/admin/events");
    auto logged = [&](const std::string& text) {
        return std::any_of(events.begin(), events.end(), [&](const std::string& line) {
            return line.size() >= text.size() &&
                   line.compare(line.size() - text.size(), text.size(), text) == 0;
        });
    };
    EXPECT_TRUE(logged("| shell: echo kestle-$((6 * 7))"));
    EXPECT_TRUE(logged("| shell: < entry >"));
}

}  // namespace
}  // namespace kestle::testing
