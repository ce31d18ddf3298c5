// What a remote caller's client sends and does, as the call core takes it: line ends of CR LF
// and CR NUL, cursor and function keys as escape sequences, a caller who stops reading, and
// the page length that follows the caller's window.
#include <string>
#include <vector>

#include "core/input.h"
#include "core/line.h"
#include "core/output.h"
#include "core_fixture.h"
#include "node/node.h"

namespace kestle::testing {
namespace {

using caller_line_test = core_fixture;

// Reads lines until the typed keys run out, each as prompt_and_read gives it.
std::vector<std::string> lines_read(test_node& t, std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        core::prompt_and_read(t.n(), nullptr);
        lines.push_back(t.n().in.line_buffer);
    }
    return lines;
}

struct line_end_case {
    const char* name;
    std::string typed;
    std::vector<std::string> lines;
};

// The keys of a whole answer arrive together, as a client sends a line.
TEST_F(caller_line_test, CrLfAndCrNulEndOneLine) {
    const line_end_case cases[] = {
        {"CR LF", "carol\r\nsecret\r\n", {"carol", "secret"}},
        {"CR NUL (telnet)", std::string("carol\r\0secret\r\0", 15), {"carol", "secret"}},
        {"a lone LF", "carol\nsecret\n", {"carol", "secret"}},
        {"a lone CR", "carol\rsecret\r", {"carol", "secret"}},
        {"two LF are two lines", "carol\n\nsecret\n", {"carol", "", "secret"}},
        {"two CR are two lines", "carol\r\rsecret\r", {"carol", "", "secret"}},
        {"CR LF LF leaves one empty line", "carol\r\n\nsecret\r", {"carol", "", "secret"}},
        {"LF CR is two line ends", "carol\n\rsecret\r", {"carol", "", "secret"}},
        // With seven bits a CR and LF with the eighth bit set are the same line end.
        {"eighth bits", "carol\x8d\x8asecret\r", {"carol", "secret"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.go_remote();
        fresh.line().type(c.typed + "Z");
        EXPECT_EQ(lines_read(fresh, c.lines.size()), c.lines);
        EXPECT_EQ(std::string(fresh.line().input.begin(), fresh.line().input.end()), "Z");
    }
}

// The LF of a CR LF may come a moment after the CR (another packet): it still belongs to it,
// and the caller's next key after it is a key of its own.
TEST_F(caller_line_test, ALateLineFeedStillBelongsToTheReturn) {
    timed_line& line = remote_on_timed_line(t);
    line.arrive(1000, "carol\r");
    line.arrive(1500, "\n");
    line.arrive(2000, "secret\r\n");
    line.arrive(2500, "y");
    EXPECT_EQ(lines_read(t, 2), (std::vector<std::string>{"carol", "secret"}));
    // A single key read (the pager's answer, say) gets the y, not the line feed.
    EXPECT_EQ(core::get_key(n()), 'y');
}

// A line feed or NUL that does not follow a return is the caller's own key.
TEST_F(caller_line_test, ALineFeedAfterOtherKeysIsAKey) {
    t.go_remote();
    t.line().type(
        std::string("\r"
                    "a\n"
                    "\0",
                    4));
    EXPECT_EQ(core::get_key(n()), '\r');
    EXPECT_EQ(core::get_key(n()), 'a');
    EXPECT_EQ(core::get_key(n()), '\n');
    EXPECT_EQ(core::get_key(n()), 0);
}

struct sequence_case {
    const char* name;
    std::string typed;
    std::string line;
};

// Cursor and function keys from a remote terminal leave nothing in the line.
TEST_F(caller_line_test, EscapeSequencesAreTakenWhole) {
    const sequence_case cases[] = {
        {"arrows", "he\x1b[A\x1b[B\x1b[C\x1b[Dlp\r", "help"},
        {"application cursor keys", "he\x1bOA\x1bODlp\r", "help"},
        {"function keys", "\x1bOPhe\x1b[15~lp\x1b[24~\r", "help"},
        {"with a modifier", "he\x1b[1;5Clp\r", "help"},
        {"home, end, delete", "\x1b[Hhe\x1b[4~lp\x1b[3~\r", "help"},
        // An escape is ignored by the line reader, and a letter after it is a letter.
        {"escape and a letter", "he\x1blp\r", "help"},
        {"escape, escape and an arrow", "he\x1b\x1b[Alp\r", "help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        timed_line& line = remote_on_timed_line(fresh);
        line.arrive(0, c.typed);
        core::read_line(fresh.n());
        EXPECT_EQ(fresh.n().in.line_buffer, c.line);
        EXPECT_EQ(line.sent, c.line);  // only the kept keys are echoed
        // A key that comes together with the rest is taken at once: no wait on the clock.
        EXPECT_EQ(fresh.clock().waits(), 0);
    }
}

// A sequence split over two packets is still one key; an escape that nothing follows is an
// escape once the rest has had time to come.
TEST_F(caller_line_test, AnEscapeWaitsBrieflyForTheRestOfItsSequence) {
    {
        timed_line& line = remote_on_timed_line(t);
        line.arrive(0, "he\x1b");
        line.arrive(10, "[A");
        line.arrive(20, "lp\r");
        core::read_line(n());
        EXPECT_EQ(n().in.line_buffer, "help");
    }
    test_node fresh;
    timed_line& line = remote_on_timed_line(fresh);
    line.arrive(0, "\x1b");
    line.arrive(5000, "[A");
    EXPECT_EQ(core::get_key(fresh.n()), 27);
    EXPECT_EQ(core::get_key(fresh.n()), '[');
    EXPECT_EQ(core::get_key(fresh.n()), 'A');
}

// The caller stops reading: the output that waits longer than the idle limit ends the call as
// an idle one. What goes to the line afterwards is dropped; the console hears all of it.
TEST_F(caller_line_test, ACallerWhoStopsReadingEndsAsIdle) {
    t.go_remote();
    n().line.open = false;
    n().cfg.timeout = 45;
    core::tt_open(n());
    EXPECT_EQ(t.line().stall_limit_ms, 45'000);

    t.line().takes_bytes = 100;
    const std::string chunk(60, 'x');
    auto ending = ending_of([&] {
        for (int i = 0; i < 10; ++i)
            core::caller_printf(n(), "%s\n", chunk.c_str());
    });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
    EXPECT_EQ(ending->reason, "IDLE");
    EXPECT_EQ(t.line().sent.size(), 100u);
    EXPECT_NE(screen().find("\r\ntestnode: idle limit exceeded - logging out\r\n"),
              std::string::npos);
    EXPECT_NE(screen().find("[caller stopped reading]"), std::string::npos);

    // The ending's own texts (the logout text, say) do not end the call again.
    EXPECT_FALSE(ending_of([&] {
        core::caller_printf(n(), "Goodbye\n");
        core::flush_output(n());
    }));
    EXPECT_EQ(t.line().sent.size(), 100u);
    EXPECT_EQ(screen().substr(screen().size() - 9), "Goodbye\r\n");
}

struct page_case {
    int page_length;  // the caller's record; -1 for nobody logged in
    int rows;         // the window, 0 when nobody knows it
    int lines;
};

TEST_F(caller_line_test, ThePageFollowsTheWindowUnlessTheRecordSetsIt) {
    const page_case cases[] = {
        {-1, 25, 21}, {-1, 10, 6},  {-1, 0, 21},    {0, 25, 21},   {0, 10, 6},
        {0, 60, 56},  {0, 0, 21},   {0, 4, 1},      {0, 200, 100}, {5, 10, 6},
        {24, 10, 24}, {10, 60, 10}, {100, 10, 100}, {101, 10, 6},
    };
    for (bool local : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((local ? "local, page " : "remote, page ") +
                         std::to_string(c.page_length) + ", rows " + std::to_string(c.rows));
            test_node fresh;
            if (local) {
                fresh.console().screen_rows = c.rows;
            } else {
                fresh.go_remote();
                fresh.line().rows = c.rows;
            }
            if (c.page_length >= 0) {
                fresh.log_in("carol");
                fresh.n().call.current_user->page_length = static_cast<std::uint8_t>(c.page_length);
            }
            core::set_page_length(fresh.n());
            EXPECT_EQ(fresh.n().out.lines_per_page, c.lines);
        }
    }
}

// A console that is a plain stream has no window to follow.
TEST_F(caller_line_test, AStreamConsoleKeepsTheUsualPage) {
    n().console = platform::make_stream_console(-1, -1, false);
    core::set_page_length(n());
    EXPECT_EQ(n().out.lines_per_page, 21);
}

}  // namespace
}  // namespace kestle::testing
