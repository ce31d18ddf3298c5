// Several nodes posting into one board at once, as real processes: every article arrives under
// a number of its own, none is written over by another node's, nothing half-written or hidden is
// left in the spool, and every post took its own system message number.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "processes.h"
#include "support/pty_sample.h"

#ifndef POST_WRITER_PROGRAM
#error "the build passes POST_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(posting_sharing, FourNodesPostingIntoOneBoardLoseNoArticle) {
    constexpr int each = 60;
    const std::vector<std::string> tags = {"wa", "wb", "wc", "wd"};
    sample_system sys;
    // The board keeps everything, so that every article can be looked at afterwards.
    sys.write("kestle/system/forums", "DEFAULT /type=LOCAL /dir=" +
                                          (sys.root() / "spool").string() + "\ngeneral /keep=0\n");
    const fs::path board = sys.root() / "spool" / "general";
    std::size_t before = 0;
    for (const auto& e : fs::directory_iterator(board)) {
        (void)e;
        ++before;
    }

    std::vector<std::unique_ptr<child_process>> runs;
    for (const std::string& tag : tags) {
        runs.push_back(std::make_unique<child_process>(
            POST_WRITER_PROGRAM,
            std::vector<std::string>{sys.static_file().string(), "general", tag,
                                     std::to_string(each)},
            sys.scratch(tag + ".out")));
        ASSERT_TRUE(runs.back()->started()) << tag;
    }
    auto deadline = clock_type::now() + 150s;
    std::map<long, std::string> subject_of;  // every number a writer was given
    for (std::size_t w = 0; w < tags.size(); ++w) {
        SCOPED_TRACE(tags[w]);
        EXPECT_EQ(runs[w]->wait_until(deadline), exit_status::exited(0))
            << read_file(runs[w]->output());
        std::string said = read_file(runs[w]->output());
        EXPECT_EQ(said.rfind("sharing on\n", 0), 0u) << said;
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
        std::istringstream in(said);
        std::string verb, tag, k;
        long number = 0;
        int posted = 0;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            if (!(words >> verb >> tag >> k) || verb == "sharing") continue;
            EXPECT_EQ(verb, "posted") << line;
            if (verb != "posted" || !(words >> number)) continue;
            ++posted;
            EXPECT_TRUE(subject_of.emplace(number, tag + " " + k).second)
                << "number " << number << " given twice";
        }
        EXPECT_EQ(posted, each);
    }
    runs.clear();  // anything still running is killed here, before the files are read
    ASSERT_EQ(subject_of.size(), tags.size() * each);

    // Each number holds the article its writer was told it got, whole.
    for (const auto& [number, subject] : subject_of) {
        std::string text = read_file(board / std::to_string(number));
        EXPECT_NE(text.find("Subject: " + subject + "\n"), std::string::npos) << number << ":\n"
                                                                              << text;
        EXPECT_NE(text.find("\n\nThe body of " + subject + ".\n"), std::string::npos) << number;
    }
    std::size_t after = 0;
    for (const auto& e : fs::directory_iterator(board)) {
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
        ++after;
    }
    EXPECT_EQ(after, before + subject_of.size());
    // One system message number for each post, taken under the channel file's lock.
    auto data = sys.lines("kestle/system/data");
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[1], std::to_string(subject_of.size()));
}

}  // namespace
}  // namespace kestle::testing
