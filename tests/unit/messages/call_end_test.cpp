// A call that ends inside a reading command: the positions read so far reach the join list on
// the way out, before the logout record, whether the caller fell idle or lost the line; a call
// that ends elsewhere leaves the list alone; and work at the end of a call that meets the lost
// line once more does not keep the call from ending.
#include <optional>
#include <ostream>
#include <string>

#include "core/ending.h"
#include "forum_fixture.h"
#include "node/run.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

struct ending_case {
    const char* how;
    const char* command;
    const char* keys;
    bool line_drops;  // when the keys are used up: the carrier drops, else the caller is idle
    const char* reason;
    const char* list;  // the join list after the run ended
};
void PrintTo(const ending_case& c, std::ostream* os) {
    *os << c.how;
}

class call_end_test : public forum_fixture, public ::testing::WithParamInterface<ending_case> {
  protected:
    call_end_test() {
        standard_forums();
        EXPECT_EQ(messages::select_forum(n(), "general"), 1);
        // What the join list held when the logout record saved the caller's record.
        n().up.save_user = [this](users::user_record& r) {
            saved_users.push_back(r);
            list_when_saved = has_join_list() ? join_text() : "(none)";
        };
    }

    // Runs a command that the call ends inside, then ends the run as the call driver does.
    std::optional<core::run_ending> end_inside(std::string_view line) {
        forget_shown();
        std::optional<core::run_ending> ending =
            ending_of([&] { shell::dispatch_line(n(), line); });
        if (ending) code = finish_run(n(), *ending);
        return ending;
    }

    std::string callers_log() { return read_file(n().cfg.callers_file); }

    std::string list_when_saved;
    int code = -1;
};

TEST_P(call_end_test, ThePositionsReadSoFarAreKept) {
    const ending_case& c = GetParam();
    join_list("general 9\ntech 1\n# mine\n");
    if (c.line_drops)
        line_dropping_after(c.keys);
    else
        answers(c.keys);
    std::optional<core::run_ending> ending = end_inside(c.command);
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->what, core::run_ending::kind::end_call);
    EXPECT_EQ(ending->reason, c.reason);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(join_text(), c.list);
    // Saved before the logout record, and the record was written all the same.
    ASSERT_EQ(saved_users.size(), 1u);
    EXPECT_EQ(list_when_saved, c.list);
    EXPECT_NE(callers_log().find(c.reason), std::string::npos) << callers_log();
    EXPECT_FALSE(n().msg.reader.joined_reading);
}

// new and read show article 10 at the first return and 11 at the second; browse shows 10 at y
// and 11 at the space. A line that drops takes the last key with it: the echo of that return
// finds no carrier.
const ending_case endings[] = {
    {"IdleInNew", "new", "\r\r", false, "IDLE", "general 11\ntech 1\n"},
    {"LineLostInNew", "new", "\r\r", true, "LOST", "general 10\ntech 1\n"},
    {"IdleInRead", "read", "\r\r", false, "IDLE", "general 11\ntech 1\n"},
    {"IdleInBrowse", "browse", "y ", false, "IDLE", "general 11\ntech 1\n"},
    {"IdleInRn", "rn", "y ", false, "IDLE", "general 11\ntech 1\n"},
};
INSTANTIATE_TEST_SUITE_P(Endings, call_end_test, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(call_end_test, ACallThatEndsOutsideAReadingCommandLeavesTheListAlone) {
    join_list("# mine\ngeneral 9\n");
    std::string said = run("join list");  // loads the list and saves nothing
    EXPECT_NE(said.find("(11 new)    general"), std::string::npos) << said;
    answers("q");
    run("browse");  // saves the list at its end (without the comment)
    EXPECT_EQ(join_text(), "general 9\n");
    join_list("# mine\ngeneral 9\n");
    code = finish_run(n(), core::run_ending{core::run_ending::kind::end_call, "LOST", 0});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(join_text(), "# mine\ngeneral 9\n");
    EXPECT_EQ(saved_users.size(), 1u);
}

// The caller fell idle in new and hung up before the list was saved; the save finds the disk
// full and says so to a line that is gone, which ends the call once more. The call still ends
// as it did first, the other parts' work is done and the logout record written.
TEST_F(call_end_test, WorkThatMeetsTheLostLineDoesNotKeepTheCallFromEnding) {
    namespace faults = platform::faults;
    join_list("general 9\n");
    answers("\r");
    bool later_work_done = false;
    n().up.call_end.push_back([&] { later_work_done = true; });
    forget_shown();
    std::optional<core::run_ending> ending = ending_of([&] { shell::dispatch_line(n(), "new"); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->reason, "IDLE");
    t.go_remote();
    patient_ = nullptr;
    t.line().has_carrier = false;
    faults::arm({faults::op::write, 1, faults::action::fail, ENOSPC});
    code = finish_run(n(), *ending);
    faults::disarm();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(later_work_done);
    EXPECT_NE(shown().find("[carrier lost]"), std::string::npos) << shown();
    EXPECT_EQ(join_text(), "general 9\n");  // the disk was full
    ASSERT_EQ(saved_users.size(), 1u);
    EXPECT_NE(callers_log().find("IDLE"), std::string::npos) << callers_log();
}

TEST_F(call_end_test, ATerminateInTheWorkEndsTheRunAtOnce) {
    n().up.call_end.insert(n().up.call_end.begin(), [this] { core::terminate(n(), 7); });
    bool later_work_done = false;
    n().up.call_end.push_back([&] { later_work_done = true; });
    code = finish_run(n(), core::run_ending{core::run_ending::kind::end_call, "LOST", 0});
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(later_work_done);
    EXPECT_TRUE(saved_users.empty());
}

}  // namespace
}  // namespace kestle::testing
