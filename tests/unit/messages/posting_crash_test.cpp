// A post into a board killed at every write, fsync and rename it makes, and run on a disk that
// fills at every write: afterwards each article of the board is whole, the new one is there
// whole or not at all, no visible name holds half an article, and the next post still finds a
// number of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ending.h"
#include "forum_fixture.h"
#include "messages/forums.h"
#include "support/fault_child.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
namespace faults = platform::faults;

class posting_crash_test : public forum_fixture {
  protected:
    posting_crash_test() {
        load("board /keep=3\n");
        articles("board", 1, 3);
    }
    ~posting_crash_test() override { faults::disarm(); }

    fs::path board() { return t.root() / "spool" / "board"; }
    std::vector<std::string> visible_names() {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(board())) {
            std::string name = e.path().filename().string();
            if (name[0] != '.') v.push_back(name);
        }
        std::sort(v.begin(), v.end());
        return v;
    }
    void post(const std::string& subject) {
        n().call.posted_this_call = 0;  // every post of the test is a call's first
        ASSERT_EQ(messages::select_forum(n(), "board"), 1);
        answers(subject + "\rthe body of " + subject + "\r/s\r");
        run("post");
    }
    // The post in a child that the plan may kill; true when it ran to its end.
    bool post_in_child(const faults::plan& p) {
        return ran_to_end_in_child(p, [&] { post("Crashing"); });
    }
    // Every visible article is whole: one of the three old ones, or a new one with its body.
    void expect_whole_articles(const std::string& trace) {
        for (const std::string& name : visible_names()) {
            std::string text = read_file(board() / name);
            bool old_one = text.find("\n\nText of board " + name + "\n") != std::string::npos;
            bool new_one = false;
            for (const char* subject : {"Crashing", "After"})
                new_one = new_one || (text.find(std::string("Subject: ") + subject + "\n") !=
                                          std::string::npos &&
                                      text.find(std::string("\n\nthe body of ") + subject + "\n") !=
                                          std::string::npos);
            EXPECT_TRUE(old_one || new_one) << trace << ": " << name << " holds\n" << text;
        }
    }
};

TEST_F(posting_crash_test, AKilledOrFullPostLeavesWholeArticlesAndTheNextPostANumber) {
    const faults::op ops[] = {faults::op::write, faults::op::fsync, faults::op::rename};
    for (faults::op which : ops) {
        int killed = 0;
        for (int nth = 1; nth <= 12; ++nth) {
            for (faults::action what : {faults::action::kill, faults::action::fill_disk}) {
                if (what == faults::action::fill_disk && which != faults::op::write) continue;
                const std::string trace = "op " + std::to_string(static_cast<int>(which)) + " #" +
                                          std::to_string(nth) +
                                          (what == faults::action::kill ? " killed" : " full");
                SCOPED_TRACE(trace);
                // Each round starts from the same board.
                fs::remove_all(board());
                articles("board", 1, 3);
                if (!post_in_child({which, nth, what, ENOSPC})) ++killed;
                expect_whole_articles(trace);
                // The next node finds the board as it is and posts into a number nobody has.
                messages::load_forums(n());
                post("After");
                std::vector<std::string> names = visible_names();
                int with_after = 0;
                for (const std::string& name : names)
                    if (read_file(board() / name).find("Subject: After\n") != std::string::npos)
                        ++with_after;
                EXPECT_EQ(with_after, 1) << trace;
                expect_whole_articles(trace);
            }
        }
        // The plans reached into the post, not only past its end.
        EXPECT_GT(killed, 0) << static_cast<int>(which);
    }
}

}  // namespace
}  // namespace kestle::testing
