// A caller of the real program on the sample system sends letters to the outside world: one to
// an Internet address lands in a private exim's queue with its headers as written, one to a
// bang path becomes an rmail job of a private Taylor UUCP, the caller is told each route, the
// queue files stay in the outbox, and the run ends with the sample's queued code.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/mail_peers.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
constexpr int queued_code = 10;  // the sample's queued

// The header lines of a queue file, after its envelope line.
std::vector<std::string> written_headers(const std::string& text) {
    std::vector<std::string> headers;
    std::size_t at = text.find('\n') + 1;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && end > at;
         at = end + 1)
        headers.push_back(text.substr(at, end - at));
    return headers;
}

TEST(mail_call, ACallersLettersLeaveTheOutboxForEximAndUucp) {
    KESTLE_NEED_MAIL_PEERS();
    private_exim exim;
    private_uucp uucp;
    sample_system sys;
    sys.add_account("writer", {"--level", "2"});
    program p = sys.kestle({"local"});
    for (const auto& v : exim.for_mail_out())
        p.env.push_back(v);
    for (const auto& v : uucp.for_mail_out())
        p.env.push_back(v);
    pty_session s(p);
    ASSERT_TRUE(s.wait_for_next(login_prompt));
    s.send("writer\r");
    ASSERT_TRUE(s.wait_for_next(command_prompt));

    s.send("mail someone@example.invalid\r");
    ASSERT_TRUE(s.wait_for_next("Enter message, single / when done."));
    ASSERT_TRUE(s.wait_for_next("  1> "));
    s.send("A letter for the wide world.\r");
    ASSERT_TRUE(s.wait_for_next("  2> "));
    s.send("/s\r");
    ASSERT_TRUE(s.wait_for_next("(Queued for Internet delivery)")) << exim.log();
    ASSERT_TRUE(s.wait_for_next(command_prompt));

    s.send("mail far!mid!bob\r");
    ASSERT_TRUE(s.wait_for_next("Enter message, single / when done."));
    ASSERT_TRUE(s.wait_for_next("  1> "));
    s.send("A letter along the old roads.\r");
    ASSERT_TRUE(s.wait_for_next("  2> "));
    s.send("/s\r");
    ASSERT_TRUE(s.wait_for_next("(Queued for UUCP delivery)")) << uucp.uustat();
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(queued_code));

    // The queue files stay in the outbox, one per recipient, named after the host.
    const fs::path outbox = sys.root() / "spool" / "outbox";
    ASSERT_TRUE(fs::exists(outbox / "example.1"));
    ASSERT_TRUE(fs::exists(outbox / "far.1"));
    const std::string internet = read_file(outbox / "example.1");
    const std::string bang = read_file(outbox / "far.1");

    std::vector<queued_letter> q = exim.queue();
    ASSERT_EQ(q.size(), 1u) << exim.log();
    EXPECT_EQ(q[0].recipients, std::vector<std::string>{"someone@example.invalid"});
    EXPECT_EQ(q[0].sender, "writer@kestle.invalid");
    for (const auto& w : written_headers(internet)) {
        SCOPED_TRACE(w);
        const std::string name = w.substr(0, w.find(':'));
        EXPECT_EQ(name + ": " + header_value(q[0], name), w);
    }
    EXPECT_EQ(header_value(q[0], "To"), "someone@example.invalid");
    EXPECT_NE(header_value(q[0], "From").find("writer@sample"), std::string::npos);
    EXPECT_FALSE(header_value(q[0], "Message-ID").empty());
    EXPECT_FALSE(header_value(q[0], "Date").empty());
    EXPECT_NE(q[0].body.find("A letter for the wide world.\n"), std::string::npos) << q[0].body;

    std::vector<uucp_job> jobs = uucp.jobs();
    ASSERT_EQ(jobs.size(), 1u) << uucp.uustat();
    EXPECT_EQ(jobs[0].system, "far");
    EXPECT_EQ(jobs[0].command, "rmail mid!bob");
    EXPECT_EQ(jobs[0].input, bang);
    EXPECT_EQ(bang.rfind("From writer  ", 0), 0u) << bang;
    EXPECT_NE(bang.find("A letter along the old roads.\n"), std::string::npos);

    // The mail log names both.
    const std::string log = sys.read("kestle/admin/mail");
    EXPECT_NE(log.find("To: someone@example.invalid"), std::string::npos) << log;
    EXPECT_NE(log.find("To: far!mid!bob"), std::string::npos) << log;
    EXPECT_TRUE(processes_under(exim.root()).empty());
    EXPECT_TRUE(processes_under(uucp.root()).empty());
}

}  // namespace
}  // namespace kestle::testing
