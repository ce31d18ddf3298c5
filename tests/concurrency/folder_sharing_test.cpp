// Sixteen nodes appending letters to one folder at once while another node reads it, marks
// letters and purges it over and over, as real processes: at the end every letter that was not
// marked is in the folder exactly once and whole, no marked one is, and the two files agree
// record by record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "folder_files.h"
#include "processes.h"
#include "support/pty_sample.h"

#ifndef FOLDER_WRITER_PROGRAM
#error "the build passes FOLDER_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string stored_letter(const std::string& tag, long k) {
    std::string text = "Letter " + tag + " " + std::to_string(k) + "\nBody of " + tag + " " +
                       std::to_string(k) + ".\n";
    if (k % 10 == 3) text += " \1\1\1\1\n";
    return text;
}

TEST(folder_sharing, AppendsDuringRepeatedPurgesAreKeptExactlyOnce) {
    constexpr int writers = 16;
    constexpr long each = 200;
    sample_system sys;
    const fs::path box = sys.root() / "box";
    const fs::path stop = sys.scratch("stop");

    auto purger = std::make_unique<child_process>(
        FOLDER_WRITER_PROGRAM,
        std::vector<std::string>{sys.static_file().string(), box.string(), "purge", stop.string()},
        sys.scratch("purger.out"));
    ASSERT_TRUE(purger->started());
    std::vector<std::unique_ptr<child_process>> runs;
    std::vector<std::string> tags;
    for (int w = 0; w < writers; ++w) {
        tags.push_back("w" + std::to_string(w));
        runs.push_back(std::make_unique<child_process>(
            FOLDER_WRITER_PROGRAM,
            std::vector<std::string>{sys.static_file().string(), box.string(), "append",
                                     tags.back(), std::to_string(each)},
            sys.scratch(tags.back() + ".out")));
        ASSERT_TRUE(runs.back()->started()) << tags.back();
    }
    auto deadline = clock_type::now() + 170s;
    for (int w = 0; w < writers; ++w) {
        SCOPED_TRACE(tags[static_cast<std::size_t>(w)]);
        EXPECT_EQ(runs[static_cast<std::size_t>(w)]->wait_until(deadline), exit_status::exited(0));
        std::string said = read_file(runs[static_cast<std::size_t>(w)]->output());
        EXPECT_EQ(said.rfind("sharing on\n", 0), 0u) << said;
        EXPECT_EQ(said.find("failed"), std::string::npos) << said;
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
    }
    // The purger's rounds until now ran beside the appenders; one more after them.
    const std::string during = read_file(purger->output());
    write_file(stop, "");
    EXPECT_EQ(purger->wait_until(deadline), exit_status::exited(0));
    runs.clear();
    const std::string said = read_file(purger->output());
    purger.reset();
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said.substr(0, 2000);
    // No purge gave up: every failing step would have told its error line.
    for (const char* label : {"solo.mail", "share.mail", "mail.", "copy", "rename", "Disk Full"})
        EXPECT_EQ(said.find(label), std::string::npos) << label << "\n" << said.substr(0, 2000);
    EXPECT_NE(said.find("done\n"), std::string::npos);
    EXPECT_GT(purging_rounds(during), 1) << "the purges ran while letters arrived";

    // The folder as its files hold it, read here without the system's code.
    std::map<std::string, int> seen;
    const std::vector<std::string> letters = folder_letters(box);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const std::string& text = letters[i];
        std::istringstream words(text);
        std::string word, tag;
        long k = -1;
        words >> word >> tag >> k;
        EXPECT_EQ(text, stored_letter(tag, k)) << "letter " << i + 1;
        ++seen[text];
    }
    std::size_t kept = 0;
    for (const std::string& tag : tags)
        for (long k = 0; k < each; ++k) {
            const auto it = seen.find(stored_letter(tag, k));
            const int times = it == seen.end() ? 0 : it->second;
            EXPECT_EQ(times, k % 5 == 0 ? 0 : 1) << tag << " " << k;
            kept += k % 5 == 0 ? 0 : 1;
        }
    EXPECT_EQ(seen.size(), kept);
    EXPECT_FALSE(fs::exists(box.string() + ".i.switch"));
}

}  // namespace
}  // namespace kestle::testing
