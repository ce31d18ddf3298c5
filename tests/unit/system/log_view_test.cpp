// The log viewer: which names may be shown, the special logs' separators and counts, the tail of
// a file with the pager and the stop keys, and the backward scan that finds where the tail starts.
#include <algorithm>
#include <string>
#include <vector>

#include "config/text.h"
#include "core/logs.h"
#include "core/output.h"
#include "node/node.h"
#include "system_fixture.h"

namespace kestle::testing {
namespace {

// What the caller sees of one "more" prompt in these tests: a marker, then the prompt rubbed out.
const std::string pager = "<more>\r      \r";

// The prompt's own wording belongs to the templates; a marker shows where it came.
void mark_more_prompts(test_node& t) {
    node& nd = t.n();
    nd.up.expand_template = [&nd](std::string_view, std::string*, std::size_t) {
        return core::caller_print(nd, "<more>");
    };
}

class log_view_test : public system_fixture {
  protected:
    log_view_test() {
        mark_more_prompts(t);
        t.open_echo_file();
    }
    std::string seen() { return t.echo_text(); }
    void answer(std::string_view keys) { t.console().type(keys); }
};

std::string numbered_lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "line " + std::to_string(i) + "\n";
    return s;
}

// ---- show_log --------------------------------------------------------------------------------

TEST_F(log_view_test, NamesWithAPathCharacterShowNothing) {
    write_file(admin("a.b"), "secret\n");
    write_file(t.root() / "kestle/admin/sub/x", "secret\n");
    write_file(t.root() / "kestle/password", "secret\n");
    for (const char* name : {"a.b", "sub/x", "sub\\x", "../password", ".", "events."}) {
        SCOPED_TRACE(name);
        core::show_log(n(), name, 5);
        EXPECT_EQ(seen(), "");
    }
}

TEST_F(log_view_test, AccountFilesAreRefusedEvenWhenPresent) {
    write_file(admin("index"), "index bytes\n");
    write_file(admin("password"), "password bytes\n");
    for (const char* name : {"index", "password", "INDEX", "Password"}) {
        for (int count : {-1, 0, 3}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(count));
            core::show_log(n(), name, count);
            EXPECT_EQ(seen(), "");
        }
    }
}

TEST_F(log_view_test, MissingLogIsNamedAsGiven) {
    core::show_log(n(), "nosuch", 5);
    core::show_log(n(), "Inbox", -1);
    EXPECT_EQ(seen(),
              "Log file \"nosuch\" does not exist or is empty\n"
              "Log file \"Inbox\" does not exist or is empty\n");
}

struct line_log_case {
    int count;
    int first_shown;  // of 30 lines
};

TEST_F(log_view_test, LineLogShowsItsLastLines) {
    const line_log_case cases[] = {{5, 26},  {1, 30}, {-1, 11}, {0, 11},
                                   {20, 11}, {29, 2}, {30, 1},  {99, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        test_node fresh;
        fresh.open_echo_file();
        write_file(fresh.root() / "kestle/admin/events", numbered_lines(1, 30));
        fresh.n().out.lines_per_page = 100;
        core::show_log(fresh.n(), "events", c.count);
        EXPECT_EQ(fresh.echo_text(), "\n" + numbered_lines(c.first_shown, 30));
    }
}

TEST_F(log_view_test, NameIsLookedUpInLowerCase) {
    write_file(admin("events"), numbered_lines(1, 3));
    core::show_log(n(), "EvEnTs", 2);
    EXPECT_EQ(seen(), "\n" + numbered_lines(2, 3));
}

struct special_case {
    const char* name;
    std::string content;
    int count;
    std::string keys;  // answers to the pager
    std::string shown;
};

// Mail folders hold records that begin with a form feed, so one more separator is counted than
// records asked for; the answers file's records end with "|". A form feed at the start of a
// shown line asks the pager first and is shown as a carriage return.
TEST_F(log_view_test, SpecialLogs) {
    const std::string folder = "\fFrom a\nbody a\n\fFrom b\nbody b\n\fFrom c\nbody c\n";
    const std::string answers = "q1 a1|q2 a2|q3 a3|\n";
    const special_case cases[] = {
        {"inbox", folder, 2, "y", "\nFrom b\nbody b\n" + pager + "\rFrom c\nbody c\n"},
        {"inbox", folder, 1, "", "\nFrom c\nbody c\n"},
        {"inbox", folder, -1, "", "\nFrom c\nbody c\n"},
        {"INBOX", folder, 0, "", "\nFrom c\nbody c\n"},
        {"news", folder, 3, "yy",
         "\nFrom a\nbody a\n" + pager + "\rFrom b\nbody b\n" + pager + "\rFrom c\nbody c\n"},
        {"outbox", folder, 9, "yyy",
         "\n" + pager + "\rFrom a\nbody a\n" + pager + "\rFrom b\nbody b\n" + pager +
             "\rFrom c\nbody c\n"},
        // A stop at the pager ends the display there.
        {"outbox", folder, 2, "n", "\nFrom b\nbody b\n" + pager},
        {"answers", answers, 2, "", "\nq2 a2|q3 a3|\n"},
        {"answers", answers, 1, "", "\nq3 a3|\n"},
        {"answers", answers, -1, "", "\n\n"},
        {"uucico", answers, 2, "", "\nq3 a3|\n"},
        {"uucico", answers, 3, "", "\nq2 a2|q3 a3|\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.count));
        test_node fresh;
        fresh.console().close_when_empty = true;
        mark_more_prompts(fresh);
        fresh.open_echo_file();
        fresh.console().type(c.keys);
        write_file(fresh.root() / "kestle/admin" / config::lower_case(c.name), c.content);
        core::show_log(fresh.n(), c.name, c.count);
        EXPECT_EQ(fresh.echo_text(), c.shown);
        EXPECT_TRUE(fresh.console().keys.empty());  // every prompt that was expected came
    }
}

// ---- show_tail -------------------------------------------------------------------------------

struct tail_case {
    const char* name;
    std::string content;
    int count;
    std::string shown;
};

TEST_F(log_view_test, TailOfAFile) {
    const std::string long_line(600, 'L');
    const tail_case cases[] = {
        {"final line feed", "a\nb\nc\n", 2, "\nb\nc\n"},
        {"final line feed, count 0", "a\nb\nc\n", 0, "\n"},
        // Without a final line feed the unfinished line comes on top of the count.
        {"no final line feed", "a\nb\nc", 1, "\nb\nc\n"},
        {"no final line feed, count 2", "a\nb\nc", 2, "\na\nb\nc\n"},
        {"no final line feed, count 0", "a\nb\nc", 0, "\nc\n"},
        {"carriage returns are stripped", "a\r\nb\r\n", 5, "\na\nb\n"},
        {"empty lines are lines", "a\n\n\nb\n", 3, "\n\n\nb\n"},
        {"empty file", "", 5, "\n"},
        {"a long line comes in pieces of 511", long_line + "\n", 1,
         "\n" + long_line.substr(0, 511) + "\n" + long_line.substr(511) + "\n"},
        {"more than one block", numbered_lines(1, 200), 3, "\n" + numbered_lines(198, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_node fresh;
        fresh.open_echo_file();
        fresh.n().out.lines_per_page = 100;
        write_file(fresh.root() / "file", c.content);
        core::show_tail(fresh.n(), (fresh.root() / "file").string(), c.count, '\n');
        EXPECT_EQ(fresh.echo_text(), c.shown);
    }
}

TEST_F(log_view_test, MissingFileShowsNothing) {
    core::show_tail(n(), (t.root() / "absent").string(), 5, '\n');
    EXPECT_EQ(seen(), "");
}

TEST_F(log_view_test, FormFeedLineAsksThePager) {
    write_file(t.root() / "file", "x\n\fy\nz\n");
    answer("n");
    core::show_tail(n(), (t.root() / "file").string(), 10, '\n');
    EXPECT_EQ(seen(), "\nx\n" + pager);

    test_node again;
    again.console().close_when_empty = true;
    mark_more_prompts(again);
    again.open_echo_file();
    again.console().type("y");
    write_file(again.root() / "file", "x\n\fy\nz\n");
    core::show_tail(again.n(), (again.root() / "file").string(), 10, '\n');
    EXPECT_EQ(again.echo_text(), "\nx\n" + pager + "\ry\nz\n");
}

// The form feed starts a new page: the count of lines on the page begins again after it.
TEST_F(log_view_test, PagerEveryPageOfLines) {
    n().out.lines_per_page = 3;
    write_file(t.root() / "file", "1\n2\n\f3\n4\n5\n6\n7\n");
    answer("yyn");
    core::show_tail(n(), (t.root() / "file").string(), 20, '\n');
    EXPECT_EQ(seen(), "\n1\n2\n" + pager + "\r3\n4\n5\n" + pager + "6\n7\n");
    EXPECT_EQ(t.console().keys.size(), 1u);  // no third prompt: the file ended first
}

TEST_F(log_view_test, StopAtThePagerEndsTheDisplay) {
    n().out.lines_per_page = 2;
    write_file(t.root() / "file", numbered_lines(1, 5));
    answer("n");
    core::show_tail(n(), (t.root() / "file").string(), 20, '\n');
    EXPECT_EQ(seen(), "\n" + numbered_lines(1, 2) + pager);
}

// A space waiting from the caller breaks off the display after the line it interrupts.
TEST_F(log_view_test, WaitingSpaceEndsTheDisplay) {
    write_file(t.root() / "file", numbered_lines(1, 5));
    answer(" ");
    core::show_tail(n(), (t.root() / "file").string(), 20, '\n');
    EXPECT_EQ(seen(), "\n" + numbered_lines(1, 1));
    EXPECT_EQ(n().out.output_break_mode, 0);
}

// ---- tail_start ------------------------------------------------------------------------------

// A file in memory that notes every byte handed out.
struct counting_file {
    std::string bytes;
    std::vector<int> times_read;
    std::vector<std::pair<long, std::size_t>> reads;
    bool fail = false;

    explicit counting_file(std::string b) : bytes(std::move(b)), times_read(bytes.size(), 0) {}

    static bool read(void* context, long offset, std::size_t length, char* buffer) {
        auto& f = *static_cast<counting_file*>(context);
        f.reads.emplace_back(offset, length);
        if (f.fail || offset < 0 || offset + static_cast<long>(length) > f.size()) return false;
        for (std::size_t i = 0; i < length; ++i) {
            buffer[i] = f.bytes[static_cast<std::size_t>(offset) + i];
            ++f.times_read[static_cast<std::size_t>(offset) + i];
        }
        return true;
    }
    long size() const { return static_cast<long>(bytes.size()); }
    long total_read() const {
        long sum = 0;
        for (const auto& r : reads)
            sum += static_cast<long>(r.second);
        return sum;
    }
};

std::string with_separators(std::size_t size, std::initializer_list<std::size_t> at) {
    std::string s(size, 'x');
    for (std::size_t i : at)
        s[i] = '\n';
    return s;
}

struct start_case {
    const char* name;
    std::string bytes;
    int count;
    long start;
    long bytes_read;
};

TEST_F(log_view_test, TailStartExaminesEachByteOnce) {
    const start_case cases[] = {
        // Separators only in the first 200 bytes: the scan must reach back into the first block.
        {"count 0", with_separators(700, {50, 150}), 0, 151, 700},
        {"count 1", with_separators(700, {50, 150}), 1, 51, 700},
        {"count 2 reaches the start", with_separators(700, {50, 150}), 2, 0, 700},
        {"count 9 reaches the start", with_separators(700, {50, 150}), 9, 0, 700},
        // The blocks meet at 188 (700 - 512): a separator each side of the seam.
        {"separators at the seam", with_separators(700, {187, 188}), 1, 188, 700},
        {"separators at the seam, count 0", with_separators(700, {187, 188}), 0, 189, 512},
        // Found in the last block: the first block is never read.
        {"found near the end", with_separators(700, {650, 699}), 1, 651, 512},
        {"exactly one block", with_separators(512, {0, 511}), 1, 1, 512},
        {"two whole blocks", with_separators(1024, {3}), 0, 4, 1024},
        {"empty file", "", 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        counting_file f(c.bytes);
        EXPECT_EQ(core::tail_start(f.size(), c.count, '\n', counting_file::read, &f), c.start);
        EXPECT_EQ(f.total_read(), c.bytes_read);
        EXPECT_TRUE(std::all_of(f.times_read.begin(), f.times_read.end(),
                                [](int times) { return times <= 1; }));
        for (const auto& r : f.reads)
            EXPECT_LE(r.second, 512u);
        // The scan starts at the end of the file and walks back.
        if (!f.reads.empty()) {
            EXPECT_EQ(f.reads.front().first + static_cast<long>(f.reads.front().second), f.size());
        }
    }
}

TEST_F(log_view_test, TailStartFromAFailedReadIsTheBeginning) {
    counting_file f(with_separators(700, {650, 699}));
    f.fail = true;
    EXPECT_EQ(core::tail_start(f.size(), 0, '\n', counting_file::read, &f), 0);
}

}  // namespace
}  // namespace kestle::testing
