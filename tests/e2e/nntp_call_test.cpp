// The sample system's NNTP forum through the real program, its news server a private INN on
// loopback: a caller reads, lists, follows up and posts as in a spool forum, and a server
// killed in the middle of an article costs that article and nothing else.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/inn_server.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* group_name = "kestle.test";

std::string article_text(int k, const std::string& subject, const std::string& body) {
    return "Path: far.away!not-for-mail\nFrom: writer" + std::to_string(k) +
           "@far.away (Writer)\nNewsgroups: kestle.test\nSubject: " + subject +
           "\nDate: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <" + std::to_string(k) +
           ".call@far.away>\n\n" + body;
}

class nntp_call : public sample_call {
  protected:
    void SetUp() override {
        KESTLE_NEED_INN();
        inn_ = std::make_unique<inn_server>();
        inn_->newgroup(group_name);
        std::string big;
        for (int k = 0; k < 100000; ++k)
            big += "Line " + std::to_string(k) + " of a long article that fills the pipe.\n";
        feed_result r = inn_->feed({article_text(1, "Welcome to the server", "First words.\n"),
                                    article_text(2, "A very long article", big),
                                    article_text(3, "After the long one", "Last words.\n")});
        ASSERT_EQ(r.accepted, 3) << inn_->log_tail();
        inn_->wait_for(group_name, 3);
        sys_.remove_keyword("nntp");
        sys_.add_static_line("nntp: 127.0.0.1:" + std::to_string(inn_->port()));
    }

    void start() { ASSERT_TRUE(log_in("bob")); }
    void bye(int code = 0) { EXPECT_EQ(leave(), exit_status::exited(code)); }

    std::unique_ptr<inn_server> inn_;
};

TEST_F(nntp_call, TheCallerReadsListsFollowsUpAndPostsAsInASpoolForum) {
    start();
    ASSERT_TRUE(step("read news\r", "(3 new messages / begin reading at 1)", "] 1-3, "));
    ASSERT_TRUE(step("\r", "Post: 1 of 3", "Subject: Welcome to the server", "First words."));
    ASSERT_TRUE(step("l 1 3 subject\r", "1 Welcome to the server", "2 A very long article",
                     "3 After the long one"));
    // A search asks the server for each article's header.
    ASSERT_TRUE(step("/ after the\r", "Searching for: AFTER THE", "Post: 3 of 3", "Last words."));
    // A followup quotes the article fetched from the server.
    ASSERT_TRUE(step("1\r", "Post: 1 of 3"));
    ASSERT_TRUE(step("3\r", "Post: 3 of 3", "Last words."));
    ASSERT_TRUE(step("f\r", "Subject: Re: After the long one"));
    ASSERT_TRUE(step("s\r", "(Article sent to the server)"));
    // A new article, read back at once.
    ASSERT_TRUE(step("p\r", "Subject: "));
    ASSERT_TRUE(step("Typed at the sample\r", "Enter message"));
    ASSERT_TRUE(
        step("..begins with two dots\r.begins with one\r/s\r", "(Article sent to the server)"));
    ASSERT_TRUE(step("q\r", command_prompt));
    nntp_group g = inn_->wait_for(group_name, 5);
    ASSERT_TRUE(step("read news\r", "begin reading at 4)"));
    ASSERT_TRUE(step("5\r", "Post: 5 of 5", "From: bob@kestle.example",
                     "Subject: Typed at the sample", "..begins with two dots", ".begins with one"));
    ASSERT_TRUE(step("q\r", command_prompt));
    // An article handed over ends the run with the queued code, as for a newsgroup of the spool.
    bye(10);

    nntp_client c = inn_->reader();
    c.group(group_name);
    std::vector<std::string> followup = c.article(g.high - 1);
    std::string text;
    for (const auto& l : followup)
        text += l + "\n";
    EXPECT_NE(text.find("References: <3.call@far.away>"), std::string::npos) << text;
    EXPECT_NE(text.find("\n> Last words.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("From: bob@kestle.example"), std::string::npos) << text;
}

TEST_F(nntp_call, AServerKilledInTheMiddleOfAnArticleCostsThatArticleOnly) {
    start();
    ASSERT_TRUE(step("read news\r", "(3 new messages / begin reading at 1)", "] 1-3, "));
    // The long article stops at the pager with most of it still to come from the server.
    ASSERT_TRUE(step("2\r", "Post: 2 of 3", "Line 10 of a long", "more"));
    std::vector<pid_t> readers = inn_->reader_pids();
    ASSERT_FALSE(readers.empty());
    for (pid_t p : readers)
        ::kill(p, SIGKILL);
    ASSERT_TRUE(step("q", "(error) Connection to NNTP server lost.",
                     "readNNTP(): get_server failed", "] 1-3, "));
    // The caller goes on: the forum tells it is cut off, and the rest of the system works.
    ASSERT_TRUE(
        step("3\r", "(error) Connection to NNTP server lost.", "Article 3 is not available."));
    ASSERT_TRUE(step("q\r", command_prompt));
    ASSERT_TRUE(step("read general\r", "] 1-6, "));
    ASSERT_TRUE(step("q\r", command_prompt));
    bye();
}

}  // namespace
}  // namespace kestle::testing
