// Outside programs through the real program on the sample system: the DOORS menu and its games
// at a local call (on the console's terminal, in its own mode while they run) and on a call
// handed over on the standard streams (on the caller's line), and the sysop's shell command.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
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

// Plays the guessing door to its end by halving: seven tries always find the number.
bool play_guess(pty_session& s) {
    int low = 1, high = 100;
    for (int tries = 0; tries < 7; ++tries) {
        if (!s.wait_for_next("Your guess? ")) return false;
        // The game reads whole lines: the terminal is the game's, in its own (canonical) mode.
        EXPECT_TRUE(canonical(s));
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

// A call handed over on the standard streams: the door talks to the caller on the line itself.
TEST(doors, ADoorOnAHandedOverCallTalksToTheCallersLine) {
    sample_system sys;
    pty_session s(sys.kestle({"online", "2400"}));
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("doors guess\r");
    ASSERT_TRUE(play_guess(s));
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    EXPECT_FALSE(canonical(s));  // the line is the call's again, raw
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
    ASSERT_TRUE(s.wait_for_next("Hello, carol, and welcome to sample."));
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
