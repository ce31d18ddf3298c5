// The channel file's update: the call number, the message counter and the last caller, each
// taken when asked for, and a file that is left alone when its last caller is not plain text.
#include <string>

#include "core/channel.h"
#include "node/node.h"
#include "system_fixture.h"

namespace kestle::testing {
namespace {

using channel_test = system_fixture;

struct counter_case {
    const char* name;
    std::string before;
    int flags;
    std::string user;  // empty: nobody logged in
    std::string after;
    int call_number, message_counter;  // the node's copies afterwards
};

TEST_F(channel_test, UpdateTakesWhatIsAskedFor) {
    const std::string start = "41\n7\nnobody (nobody)\n";
    const counter_case cases[] = {
        {"call number", start, core::take_call_number, "", "42\n7\nnobody (nobody)\n", 42, 0},
        {"message number", start, core::take_message_number, "", "41\n8\nnobody (nobody)\n", 0, 8},
        {"last caller", start, core::record_last_caller, "bob", "41\n7\nbob (bob)\n", 0, 0},
        {"last caller without a caller", start, core::record_last_caller, "", start, 0, 0},
        {"all three", start, 7, "bob", "42\n8\nbob (bob)\n", 42, 8},
        {"nothing", start, 0, "bob", start, 0, 0},
        // The new line is shorter than the old: nothing of the old one stays behind.
        {"shorter last caller", "41\n7\nsomebody with a long name (far away)\n",
         core::record_last_caller | core::take_call_number, "al", "42\n7\nal (al)\n", 42, 0},
        {"line ends with carriage returns", "3\r\n4\r\nx (y)\r\n", core::take_call_number, "",
         "4\n4\nx (y)\n", 4, 0},
        {"empty file", "", core::take_call_number | core::take_message_number, "", "1\n1\n\n", 1,
         1},
    };
    for (bool sharing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sharing ? ", sharing on" : ", sharing off"));
            test_node fresh;
            fresh.n().share.share_active = sharing;
            auto data = fresh.root() / "kestle/system/data";
            write_file(data, c.before);
            if (!c.user.empty()) fresh.log_in(c.user);
            core::update_counter_file(fresh.n(), c.flags);
            EXPECT_EQ(read_file(data), c.after);
            EXPECT_EQ(fresh.n().chan.call_number, c.call_number);
            EXPECT_EQ(fresh.n().chan.message_counter, c.message_counter);
            EXPECT_EQ(fresh.console().screen, "");
        }
    }
}

TEST_F(channel_test, ControlCharacterInTheLastCallerLeavesTheFileAlone) {
    const std::string before = "41\n7\nnobody (nobody)\n";
    for (const char* last : {"bad\x01name", "tab\there", "del\x7f"}) {
        SCOPED_TRACE(last);
        test_node fresh;
        auto data = fresh.root() / "kestle/system/data";
        write_file(data, before);
        fresh.log_in("bob");
        fresh.n().chan.last_caller = last;
        fresh.n().chan.call_number = 5;
        core::update_counter_file(fresh.n(), 7);
        EXPECT_EQ(read_file(data), before);
        EXPECT_EQ(fresh.n().chan.call_number, 5);
    }
}

TEST_F(channel_test, MissingFileIsLeftMissing) {
    auto data = t.root() / "kestle/system/data";
    std::filesystem::remove(data);
    core::update_counter_file(n(), 7);
    EXPECT_FALSE(std::filesystem::exists(data));
    EXPECT_EQ(screen(), "");
}

}  // namespace
}  // namespace kestle::testing
