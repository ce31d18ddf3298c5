// Several nodes adding cookies to one jar at once, as real processes: every cookie arrives
// whole, in the jar's form, exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "processes.h"
#include "support/pty_sample.h"

#ifndef COOKIE_WRITER_PROGRAM
#error "the build passes COOKIE_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Eight child processes each add 300 numbered cookies to one jar file, which is then read back as
// plain text and cut at its '|' marks. A cookie torn or mixed with another fails the shape check,
// a repeated one fails the set insert, and a lost one leaves its writer's set short of 300.
TEST(cookie_sharing, EightNodesAddingAtOnceLoseNothing) {
    constexpr int writers = 8;
    constexpr int cookies_each = 300;
    sample_system sys;
    sys.write("kestle/system/cookies", "The sample's jar.|");
    std::vector<std::unique_ptr<child_process>> runs;
    auto tag_of = [](int w) { return "w" + std::to_string(w); };
    for (int w = 0; w < writers; ++w) {
        runs.push_back(std::make_unique<child_process>(
            COOKIE_WRITER_PROGRAM,
            std::vector<std::string>{sys.static_file().string(), tag_of(w),
                                     std::to_string(cookies_each)},
            sys.scratch(tag_of(w) + ".out")));
        ASSERT_TRUE(runs.back()->started());
    }
    auto deadline = clock_type::now() + 150s;
    for (int w = 0; w < writers; ++w) {
        SCOPED_TRACE(tag_of(w));
        EXPECT_EQ(runs[w]->wait_until(deadline), exit_status::exited(0))
            << read_file(runs[w]->output());
        std::string said = read_file(runs[w]->output());
        // The output must be exactly these two lines, so a run without active sharing fails here
        // even if the jar looks right.
        EXPECT_EQ(said, "sharing on\ndone\n");
    }
    runs.clear();  // anything still running is killed here, before the jar is read

    std::string jar = sys.read("kestle/system/cookies");
    const std::string head = "The sample's jar.|";
    ASSERT_EQ(jar.substr(0, head.size()), head);
    // The loop below relies on this: with a '|' at the very end, find always succeeds, whereas
    // npos + 1 would wrap to 0 and start the jar over.
    ASSERT_EQ(jar.back(), '|');
    // "\nw3 cookie 17\n      [writer w3, 06-Sep-92]": the text, half its length in blanks, the
    // author and the day.
    static const std::regex shape(
        R"(^\n(w\d) cookie (\d+)\n( *)\[writer (w\d), \d\d-\w\w\w-\d\d\]$)");
    std::map<std::string, std::set<int>> seen;
    int bad = 0;
    std::size_t at = head.size();
    while (at < jar.size()) {
        std::size_t bar = jar.find('|', at);
        std::string entry = jar.substr(at, bar - at);
        at = bar + 1;
        std::smatch m;
        // For "w3 cookie 17" the lengths are 2 + 8 + 2 = 12, so 6 blanks; "w3 cookie 7" has 11 and
        // needs 5. The author's tag must match the text's, which catches pieces of two writers'
        // cookies joined together.
        if (!std::regex_match(entry, m, shape) || m[1] != m[4] ||
            m[3].length() != static_cast<long>((m[1].length() + 8 + m[2].length()) / 2)) {
            if (++bad <= 5) ADD_FAILURE() << "not a whole cookie: \"" << entry << "\"";
            continue;
        }
        EXPECT_TRUE(seen[m[1]].insert(std::stoi(m[2])).second) << entry << " twice";
    }
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(writers));
    for (const auto& [tag, numbers] : seen) {
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(cookies_each)) << tag;
        // 300 distinct non-negative numbers with 299 as the largest can only be 0 to 299.
        EXPECT_EQ(*numbers.rbegin(), cookies_each - 1) << tag;
    }
}

}  // namespace
}  // namespace kestle::testing
