// Sixteen nodes delivering letters to one user's mailbox at once while the owner's node opens
// it, marks letters and closes it (purging them) over and over, as real processes: at the end
// every letter that was not marked is in the mailbox exactly once, headers and body whole, and
// no marked one is.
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

#ifndef MAIL_WRITER_PROGRAM
#error "the build passes MAIL_WRITER_PROGRAM"
#endif

namespace kestle::testing {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Letters 3, 13, 23 and so on carry a line with the same four bytes that separate letters in the
// folder file, stored after a blank. None of these numbers is a multiple of 5, so all such letters
// are expected to survive the purges and have their bodies compared.
std::string stored_body(const std::string& tag, long k) {
    std::string text = "Body of " + tag + " " + std::to_string(k) + ".\n";
    if (k % 10 == 3) text += " \1\1\1\1\n";
    return text;
}

// A purger process works on the mailbox of "mona" while sixteen others deliver 200 letters each.
// The output of every process is checked first, then the mailbox files are read directly and each
// letter is counted under its tag and number. Letters whose number is a multiple of 5 must be
// gone, which leaves 160 per writer and 2560 in all.
TEST(mail_sharing, DeliveriesDuringRepeatedPurgesAreKeptExactlyOnce) {
    constexpr int writers = 16;
    constexpr long each = 200;
    sample_system sys;
    const std::string owner = "mona";
    const fs::path stop = sys.scratch("stop");

    auto purger = std::make_unique<child_process>(
        MAIL_WRITER_PROGRAM,
        std::vector<std::string>{sys.static_file().string(), owner, "purge", stop.string()},
        sys.scratch("purger.out"));
    ASSERT_TRUE(purger->started());
    std::vector<std::unique_ptr<child_process>> runs;
    std::vector<std::string> tags;
    for (int w = 0; w < writers; ++w) {
        tags.push_back("w" + std::to_string(w));
        runs.push_back(std::make_unique<child_process>(
            MAIL_WRITER_PROGRAM,
            std::vector<std::string>{sys.static_file().string(), owner, "deliver", tags.back(),
                                     std::to_string(each)},
            sys.scratch(tags.back() + ".out")));
        ASSERT_TRUE(runs.back()->started()) << tags.back();
    }
    // One point in time serves all the waits, the purger's included, so the limits do not add up
    // over the seventeen processes.
    auto deadline = clock_type::now() + 170s;
    for (int w = 0; w < writers; ++w) {
        SCOPED_TRACE(tags[static_cast<std::size_t>(w)]);
        EXPECT_EQ(runs[static_cast<std::size_t>(w)]->wait_until(deadline), exit_status::exited(0));
        std::string said = read_file(runs[static_cast<std::size_t>(w)]->output());
        EXPECT_EQ(said.rfind("sharing on\n", 0), 0u) << said;
        EXPECT_NE(said.find("done\n"), std::string::npos) << said;
        for (const char* label : {"solo.mail", "share.mail", "mail.", "Disk Full"})
            EXPECT_EQ(said.find(label), std::string::npos) << label << "\n" << said.substr(0, 2000);
        std::size_t saved = 0;
        for (std::size_t at = said.find("Letter saved."); at != std::string::npos;
             at = said.find("Letter saved.", at + 1))
            ++saved;
        // Each delivery must have been confirmed to its sender, so a letter missing later was lost
        // after being reported as saved.
        EXPECT_EQ(saved, static_cast<std::size_t>(each));
    }
    // Taken before the stop file exists, so the rounds counted from it leave out those the purger
    // reports after being told to stop.
    const std::string during = read_file(purger->output());
    // Written only once the deliverers have been waited for: the final check expects no multiple
    // of 5 in the mailbox, which needs a purge after the last delivery.
    write_file(stop, "");
    EXPECT_EQ(purger->wait_until(deadline), exit_status::exited(0));
    runs.clear();
    const std::string said = read_file(purger->output());
    purger.reset();
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said.substr(0, 2000);
    for (const char* label : {"solo.mail", "share.mail", "mail.", "copy", "rename", "Disk Full"})
        EXPECT_EQ(said.find(label), std::string::npos) << label << "\n" << said.substr(0, 2000);
    EXPECT_NE(said.find("done\n"), std::string::npos);
    EXPECT_GT(purging_rounds(during), 1) << "the purges ran while letters arrived";

    // The mailbox as its files hold it, read here without the system's code.
    const std::size_t user_at = said.find("user ");
    ASSERT_NE(user_at, std::string::npos) << said.substr(0, 200);
    // The purger reports the directory above the owner's on a line starting with "user "; the 5
    // skips that word and its blank, and the line's end closes the path.
    const std::string user = said.substr(user_at + 5, said.find('\n', user_at) - user_at - 5);
    const fs::path box = fs::path(user) / owner / "mailbox";
    std::map<std::string, int> seen;  // "tag k"
    const std::vector<std::string> letters = folder_letters(box);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const std::string& text = letters[i];
        const std::size_t subject = text.find("Subject: Letter ");
        const std::size_t body = text.find("\n\n");
        ASSERT_NE(subject, std::string::npos) << text;
        ASSERT_NE(body, std::string::npos) << text;
        // "Subject: Letter " is 16 characters long, so the stream starts at the tag: "w3 17" gives
        // tag w3 and number 17.
        std::istringstream words(text.substr(subject + 16));
        std::string tag;
        long k = -1;
        words >> tag >> k;
        EXPECT_EQ(text.substr(body + 2), stored_body(tag, k)) << "letter " << i + 1;
        // The sender must be the tag named in the subject, which shows headers of two letters
        // mixed together. The line breaks on both sides keep w1 from matching w12.
        EXPECT_NE(text.find("\nFrom: " + tag + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nDate: "), std::string::npos) << text;
        ++seen[tag + " " + std::to_string(k)];
    }
    std::size_t kept = 0;
    for (const std::string& tag : tags)
        for (long k = 0; k < each; ++k) {
            const auto it = seen.find(tag + " " + std::to_string(k));
            const int times = it == seen.end() ? 0 : it->second;
            EXPECT_EQ(times, k % 5 == 0 ? 0 : 1) << tag << " " << k;
            kept += k % 5 == 0 ? 0 : 1;
        }
    // The loop above looks only for expected letters; this catches extra ones, such as an unknown
    // tag or a number of 200 or more.
    EXPECT_EQ(seen.size(), kept);
}

}  // namespace
}  // namespace kestle::testing
