// A caller of the real program on the sample system sends letters to the outside world through
// the sample's mail entry: one to an Internet address lands in a private exim's queue with its
// headers as written, one to a bang path becomes an rmail job of a private Taylor UUCP, the
// caller is told each route, the queue files stay in the outbox, the mail log names them, and
// the run ends with the sample's queued code.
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

class outgoing_mail_call : public ::testing::Test {
  protected:
    void SetUp() override {
        KESTLE_NEED_MAIL_PEERS();
        exim = std::make_unique<private_exim>();
        uucp = std::make_unique<private_uucp>();
        // Level 2: above the sample's netmail_ok.
        sys.add_account("writer", {"--level", "2"});
        program p = sys.kestle({"local"});
        for (const auto& v : exim->for_mail_out())
            p.env.push_back(v);
        for (const auto& v : uucp->for_mail_out())
            p.env.push_back(v);
        s = std::make_unique<pty_session>(p);
        ASSERT_TRUE(s->wait_for_next(login_prompt));
        s->send("writer\r");
        ASSERT_TRUE(s->wait_for_next(command_prompt));
    }
    void TearDown() override {
        if (exim) {
            EXPECT_TRUE(processes_under(exim->root()).empty());
        }
        if (uucp) {
            EXPECT_TRUE(processes_under(uucp->root()).empty());
        }
    }

    template <class... T>
    bool step(std::string_view keys, T... texts) {
        s->send(keys);
        return (s->wait_for_next(texts) && ...);
    }
    exit_status bye() {
        s->send("bye\r");
        return s->wait_exit();
    }

    fs::path outbox() const { return sys.root() / "spool" / "outbox"; }

    // The one letter in exim's queue to this recipient carries every header of the queue file
    // as it was written, and the sender of its envelope line.
    void expect_in_exim(const std::string& queue_name, const std::string& recipient) {
        ASSERT_TRUE(fs::exists(outbox() / queue_name));
        const std::string written = read_file(outbox() / queue_name);
        std::vector<queued_letter> q = exim->queue();
        ASSERT_EQ(q.size(), 1u) << exim->log();
        EXPECT_EQ(q[0].recipients, std::vector<std::string>{recipient});
        EXPECT_EQ(q[0].sender, "writer@kestle.invalid");
        const std::vector<std::string> headers = written_headers(written);
        for (const char* name : {"To", "From", "Message-ID", "Date"}) {
            bool found = false;
            for (const auto& w : headers)
                found = found || w.rfind(std::string(name) + ": ", 0) == 0;
            EXPECT_TRUE(found) << "the queue file has no " << name << ":\n" << written;
        }
        for (const auto& w : headers) {
            SCOPED_TRACE(w);
            const std::string name = w.substr(0, w.find(':'));
            EXPECT_EQ(name + ": " + header_value(q[0], name), w);
        }
        EXPECT_NE(header_value(q[0], "From").find("writer@kestle.example"), std::string::npos);
        EXPECT_EQ(written.rfind("From writer  ", 0), 0u) << written;
    }

    // The one rmail job for the first host of the path carries the queue file as it is.
    void expect_in_uucp(const std::string& queue_name, const std::string& command) {
        ASSERT_TRUE(fs::exists(outbox() / queue_name));
        const std::string written = read_file(outbox() / queue_name);
        std::vector<uucp_job> jobs = uucp->jobs();
        ASSERT_EQ(jobs.size(), 1u) << uucp->uustat();
        EXPECT_EQ(jobs[0].system, "far");
        EXPECT_EQ(jobs[0].command, command);
        EXPECT_EQ(jobs[0].input, written);
        EXPECT_EQ(written.rfind("From writer  ", 0), 0u) << written;
    }

    std::unique_ptr<private_exim> exim;
    std::unique_ptr<private_uucp> uucp;
    sample_system sys;
    std::unique_ptr<pty_session> s;
};

// From the news reader: an answer by mail to the author of an article (an Internet address of
// the sample's spool), and the article forwarded along a bang path.
TEST_F(outgoing_mail_call, AnAnswerToAnArticlesAuthorAndAForwardLeaveTheOutbox) {
    ASSERT_TRUE(step("linux\r", command_prompt));
    ASSERT_TRUE(step("read\r", "begin reading at"));
    ASSERT_TRUE(step("103\r", "Post: 103", "Serial console on a headless box"));
    ASSERT_TRUE(step("m\r", "To: anna@example.org", "Enter message, single / when done.", "  1> "));
    ASSERT_TRUE(step("A getty on ttyS0 is enough here.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "(Queued for Internet delivery)")) << exim->log();
    ASSERT_TRUE(step("for far!mid!bob\r", "To: far!mid!bob", "(Queued for UUCP delivery)"))
        << uucp->uustat();
    ASSERT_TRUE(step("q\r", command_prompt));
    EXPECT_EQ(bye(), exit_status::exited(queued_code));

    expect_in_exim("example.1", "anna@example.org");
    std::vector<queued_letter> q = exim->queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(header_value(q[0], "Subject"), "Re: Serial console on a headless box");
    EXPECT_NE(q[0].body.find("A getty on ttyS0 is enough here.\n"), std::string::npos) << q[0].body;

    expect_in_uucp("far.1", "rmail mid!bob");
    // A forward carries the article, its own headers included, as the letter's text.
    const std::string forwarded = uucp->jobs()[0].input;
    EXPECT_NE(forwarded.find("From: anna@example.org (Anna Berg)"), std::string::npos);
    EXPECT_NE(forwarded.find("Is a getty unit on"), std::string::npos) << forwarded;

    const std::string log = sys.read("kestle/admin/mail");
    EXPECT_NE(log.find("To: anna@example.org"), std::string::npos) << log;
    EXPECT_NE(log.find("To: far!mid!bob"), std::string::npos) << log;
}

// The mail command with an address.
TEST_F(outgoing_mail_call, LettersFromTheMailCommandLeaveTheOutbox) {
    ASSERT_TRUE(step("mail someone@example.invalid\r", "To: someone@example.invalid",
                     "Enter message, single / when done.", "  1> "));
    ASSERT_TRUE(step("A letter for the wide world.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "(Queued for Internet delivery)", command_prompt)) << exim->log();
    ASSERT_TRUE(step("mail far!mid!bob\r", "To: far!mid!bob", "Enter message, single / when done.",
                     "  1> "));
    ASSERT_TRUE(step("A letter along the old roads.\r", "  2> "));
    ASSERT_TRUE(step("/s\r", "(Queued for UUCP delivery)", command_prompt)) << uucp->uustat();
    EXPECT_EQ(bye(), exit_status::exited(queued_code));

    expect_in_exim("example.1", "someone@example.invalid");
    std::vector<queued_letter> q = exim->queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(header_value(q[0], "To"), "someone@example.invalid");
    EXPECT_NE(q[0].body.find("A letter for the wide world.\n"), std::string::npos) << q[0].body;

    expect_in_uucp("far.1", "rmail mid!bob");
    EXPECT_NE(uucp->jobs()[0].input.find("A letter along the old roads.\n"), std::string::npos);

    const std::string log = sys.read("kestle/admin/mail");
    EXPECT_NE(log.find("To: someone@example.invalid"), std::string::npos) << log;
    EXPECT_NE(log.find("To: far!mid!bob"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestle::testing
