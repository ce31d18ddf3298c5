// Scheduled events through the real program: a line of the schedule that is due ends a run
// started to wait for a call with the cron code before the line is taken, and leaves the batch
// file with its command, which the script around the program then runs.
#include <gtest/gtest.h>

#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

TEST(schedule, a_due_event_ends_the_run_with_the_cron_code_and_leaves_its_batch_file) {
    sample_system sys;
    sys.remove_keyword("cron");
    sys.add_static_line("cron: 21");
    std::string mark = sys.scratch("ran").string();
    std::string command = "echo nightly job > " + mark;
    sys.write("kestle/system/schedule", "# every minute\n* * * * * " + command + "\n");
    pty_session s(sys.kestle({}));
    EXPECT_EQ(s.wait_exit(), exit_status::exited(21)) << s.output();
    EXPECT_EQ(s.count("Awaiting Call"), 0u) << s.output();
    EXPECT_EQ(sys.read("kestle/bin/cron.bat"), command + "\n");
    std::vector<std::string> cron_log = sys.lines("kestle/admin/cron");
    ASSERT_EQ(cron_log.size(), 1u);
    EXPECT_NE(cron_log[0].find("| " + command), std::string::npos) << cron_log[0];
    EXPECT_TRUE(std::filesystem::exists(sys.kestle_dir() / "system/stamp"));
    // What the supervising loop does next: the batch file through the shell.
    program batch{"/bin/sh", {(sys.kestle_dir() / "bin/cron.bat").string()}, {}};
    EXPECT_EQ(run_without_terminal(batch, "/dev/null", sys.scratch("out").string(),
                                   sys.scratch("err").string()),
              exit_status::exited(0));
    EXPECT_EQ(read_file(mark), "nightly job\n");
}

}  // namespace
}  // namespace kestle::testing
