// Several nodes writing one log at once, as real processes: every line arrives whole and exactly
// once, and a node that finds the log locked for a while tells its caller and waits its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "processes.h"
#include "support/pty_sample.h"

#ifndef LOG_WRITER_PROGRAM
#error "the build passes LOG_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));  // an unfinished last line is kept, to be refused
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string tag_of(int writer) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "w%02d", writer);
    return buf;
}

// A line as the log writer makes it for a node at the console before login:
// "06-Sep-92 14:05 < con >    | w07 000123 w07w07...w07" (the tag twenty times).
struct parsed_line {
    std::string tag;
    long number = -1;
};

std::optional<parsed_line> parse(const std::string& line) {
    static const std::regex shape(
        R"(^\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d\d [0-2]\d:[0-5]\d )"
        R"(< con >    \| (w\d\d) (\d{6}) ((w\d\d){20})$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return std::nullopt;
    std::string tag = m[2], filler = m[4];
    for (std::size_t i = 0; i < filler.size(); i += tag.size())
        if (filler.compare(i, tag.size(), tag) != 0) return std::nullopt;
    return parsed_line{tag, std::stol(m[3])};
}

class log_sharing_test : public ::testing::Test {
  protected:
    std::unique_ptr<child_process> start(std::vector<std::string> args, const std::string& name) {
        auto p = std::make_unique<child_process>(LOG_WRITER_PROGRAM, std::move(args),
                                                 sys.scratch(name + ".out"));
        EXPECT_TRUE(p->started()) << name;
        return p;
    }
    std::string events() const { return sys.read("kestle/admin/events"); }

    sample_system sys;
};

TEST_F(log_sharing_test, SixteenWritersLoseAndTearNothing) {
    constexpr int writers = 16;
    constexpr int lines_each = 1000;
    ASSERT_EQ(events(), "");
    std::vector<std::unique_ptr<child_process>> runs;
    for (int w = 0; w < writers; ++w)
        runs.push_back(
            start({"write", sys.static_file().string(), tag_of(w), std::to_string(lines_each)},
                  tag_of(w)));
    auto deadline = clock_type::now() + 150s;
    for (int w = 0; w < writers; ++w) {
        SCOPED_TRACE(tag_of(w));
        EXPECT_EQ(runs[w]->wait_until(deadline), exit_status::exited(0))
            << read_file(runs[w]->output());
        std::string said = read_file(runs[w]->output());
        // The sample system shares its tree: the lock is really taken around each line.
        EXPECT_EQ(said.rfind("sharing on\n", 0), 0u) << said;
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("malfunction"), std::string::npos) << said;
    }
    runs.clear();  // anything still running is killed here, before the log is read

    std::string text = events();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto lines = split(text);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(writers * lines_each));
    std::map<std::string, std::set<long>> seen;
    int bad = 0;
    for (const auto& line : lines) {
        auto p = parse(line);
        if (!p) {
            if (++bad <= 5) ADD_FAILURE() << "not a whole log line: \"" << line << "\"";
            continue;
        }
        EXPECT_TRUE(seen[p->tag].insert(p->number).second)
            << p->tag << " " << p->number << " twice";
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers));
    for (int w = 0; w < writers; ++w) {
        const auto& numbers = seen[tag_of(w)];
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(lines_each)) << tag_of(w);
        if (!numbers.empty()) {
            EXPECT_EQ(*numbers.begin(), 0) << tag_of(w);
            EXPECT_EQ(*numbers.rbegin(), lines_each - 1) << tag_of(w);
        }
    }
}

// The lock is held for a few seconds, far longer than the quick retries: the writer started
// meanwhile tells its caller once a second and writes its lines when the lock is let go.
TEST_F(log_sharing_test, WriterWaitsForALockHeldLonger) {
    constexpr int lines = 50;
    sys.write("kestle/admin/events", "");
    auto holder = start({"hold", sys.static_file().string(), "events", "3"}, "holder");
    ASSERT_TRUE(wait_for_text(holder->output(), "locked\n", clock_type::now() + 10s))
        << read_file(holder->output());

    auto writer =
        start({"write", sys.static_file().string(), "w99", std::to_string(lines)}, "writer");
    auto deadline = clock_type::now() + 40s;
    EXPECT_EQ(writer->wait_until(deadline), exit_status::exited(0)) << read_file(writer->output());
    EXPECT_EQ(holder->wait_until(deadline), exit_status::exited(0)) << read_file(holder->output());

    std::string said = read_file(writer->output());
    EXPECT_NE(said.find("File locked, retrying..\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("malfunction"), std::string::npos) << said;
    EXPECT_NE(read_file(holder->output()).find("released\n"), std::string::npos);

    std::set<long> numbers;
    for (const auto& line : split(events())) {
        auto p = parse(line);
        ASSERT_TRUE(p.has_value()) << line;
        EXPECT_EQ(p->tag, "w99");
        EXPECT_TRUE(numbers.insert(p->number).second) << p->number << " twice";
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(lines));
}

}  // namespace
}  // namespace kestle::testing
