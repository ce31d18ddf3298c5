// The forums through the real program on the sample system: joining, the new-scan across forums
// and the positions it keeps between calls, reading, listing, searching and browsing, in local
// boards and in a Usenet newsgroup of the bundled spool.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"

namespace kestle::testing {
namespace {

constexpr const char* command_prompt = "(?=help!) -> ";

class forums_call : public sample_call {
  protected:
    void start() { ASSERT_TRUE(log_in("bob")); }
    void bye() { EXPECT_EQ(leave(), exit_status::exited(0)); }

    std::string join_file() { return sys_.read("user/bob/join"); }
};

TEST_F(forums_call, JoinThenNewScanKeepsThePositionsBetweenCalls) {
    start();
    // Nothing joined yet: new tells how to join, and join starts from the sysop's suggestions.
    ASSERT_TRUE(step("new\r", "You have not chosen any forums for NEW yet.", command_prompt));
    ASSERT_TRUE(step("join\r", "Configure your NEW scan? "));
    ASSERT_TRUE(step("y\r", "Currently JOINED to newsgroups:", "(6 new)    general",
                     "(1 new)    swap", "Join command ADD DELETE FORUMS LIST QUIT? "));
    // A forum by its alias; then the list holds it too.
    ASSERT_TRUE(step("a books\r", "JOINED to rec.arts.books",
                     "Join command ADD DELETE FORUMS LIST QUIT? "));
    ASSERT_TRUE(step("q\r", command_prompt));
    EXPECT_EQ(join_file(), "general 0\nswap 0\nrec.arts.books 0\n");

    // The new-scan: every article of general, then swap, then the newsgroup, where q stops.
    ASSERT_TRUE(step("new\r", "(6 new messages / begin reading at 1)", "Qs>"));
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(step("\r", "Post: " + std::to_string(i) + " of 6"));
    ASSERT_TRUE(step("", "Post here? "));
    ASSERT_TRUE(step("\r", "(1 new message / begin reading at 1)"));
    ASSERT_TRUE(step("\r", "Post: 1 of 1", "Offered: keyboard with buckling springs"));
    ASSERT_TRUE(step("\r", "(7 new messages / begin reading at 103)"));
    ASSERT_TRUE(step("\r", "Post: 103 of 109", "Long winter reads"));
    ASSERT_TRUE(step("q\r", "- 8 messages read -", command_prompt));
    bye();
    EXPECT_EQ(join_file(), "general 6\nswap 1\nrec.arts.books 103\n");

    // The next call starts where this one stopped.
    start();
    ASSERT_TRUE(step("new\r", "(No new messages / highest is 6)", "Post here? "));
    ASSERT_TRUE(step("\r", "(No new messages / highest is 1)", "Post here? "));
    ASSERT_TRUE(step("\r", "(6 new messages / begin reading at 104)"));
    ASSERT_TRUE(step("\r", "Post: 106 of 109", "Re: Long winter reads"));
    ASSERT_TRUE(step("q\r", "- 1 message read -", command_prompt));
    // Leaving a forum and catching up in another are kept too.
    ASSERT_TRUE(step("join swap\r", "Currently joined. UNJOIN swap ? "));
    ASSERT_TRUE(step("y\r", command_prompt));
    ASSERT_TRUE(step("join list\r", "Currently JOINED to newsgroups:", "(0 new)    general",
                     "(3 new)    rec.arts.books", command_prompt));
    bye();
    EXPECT_EQ(join_file(), "general 6\nrec.arts.books 106\n");
}

TEST_F(forums_call, AHangUpInTheMiddleOfNewKeepsThePositionsRead) {
    start();
    ASSERT_TRUE(step("join\r", "Configure your NEW scan? "));
    ASSERT_TRUE(step("y\r", "Join command ADD DELETE FORUMS LIST QUIT? "));
    ASSERT_TRUE(step("q\r", command_prompt));
    ASSERT_TRUE(step("new\r", "(6 new messages / begin reading at 1)", "Qs>"));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(step("\r", "Post: " + std::to_string(i) + " of 6", "Qs>"));
    // The caller hangs up at the prompt after the third article.
    s_->close_master();
    EXPECT_EQ(s_->wait_exit(), exit_status::exited(0));
    s_.reset();
    EXPECT_EQ(join_file(), "general 3\nswap 0\n");
}

TEST_F(forums_call, CatchUpAndUnsubscribeInTheNewScan) {
    start();
    ASSERT_TRUE(step("join\r", "Configure your NEW scan? "));
    ASSERT_TRUE(step("y\r", "Join command ADD DELETE FORUMS LIST QUIT? "));
    ASSERT_TRUE(step("q\r", command_prompt));
    ASSERT_TRUE(step("new\r", "(6 new messages / begin reading at 1)", "Qs>"));
    // Catching up marks everything read and moves on; leaving a forum drops it from the list.
    ASSERT_TRUE(step("c\r", "Catch up ALL MESSAGES on general? "));
    ASSERT_TRUE(step("y\r", "(1 new message / begin reading at 1)", "Qs>"));
    ASSERT_TRUE(step("u\r", "Unsubscribe to swap? "));
    ASSERT_TRUE(step("y\r", "- 0 messages read -", command_prompt));
    bye();
    EXPECT_EQ(join_file(), "general 6\n");
    // A catch-up declined keeps the place.
    start();
    ASSERT_TRUE(step("read\r", "(No new messages / highest is 6)"));
    ASSERT_TRUE(step("c\r", "Catch up ALL MESSAGES on general? "));
    ASSERT_TRUE(step("n\r", "itles, [1-6] "));
    ASSERT_TRUE(step("q\r", command_prompt));
    bye();
}

TEST_F(forums_call, ReadNumbersSearchAndListInALocalBoard) {
    start();
    ASSERT_TRUE(step("read\r", "(6 new messages / begin reading at 1)", "] 1-6, "));
    ASSERT_TRUE(step("4\r", "Post: 4 of 6", "Re: Old modems in the attic", "] 1-6, "));
    ASSERT_TRUE(step("25\r", "Message out of range.", "] 1-6, "));
    // A search starts at the first article and goes on after the last one found.
    ASSERT_TRUE(step("/ modem\r", "Searching for: MODEM", "Post: 2 of 6"));
    ASSERT_TRUE(step("/\r", "Searching for: MODEM", "Post: 3 of 6"));
    ASSERT_TRUE(step("s solstice\r", "Searching for: SOLSTICE", "Post: 6 of 6"));
    ASSERT_TRUE(step("/ zebra\r", "Not found."));
    // After a failed search, a search without words asks for them.
    ASSERT_TRUE(step("/\r", "Search for: "));
    ASSERT_TRUE(step("\r", "itles, [1-6] "));
    ASSERT_TRUE(step("l 1 3\r", "001: Welcome to the sample system", "002: Old modems in the attic",
                     "003: Re: Old modems in the attic"));
    ASSERT_TRUE(step("l 5 5 from\r", "005: lena@sample (Lena)"));
    ASSERT_TRUE(step("#\r", "general: ranges 1-6, Next/6"));
    // At the last article, return says so and asks again; q leaves.
    ASSERT_TRUE(step("\r", "- End messages -"));
    ASSERT_TRUE(step("q\r", command_prompt));
    bye();
    // Reading without a join list writes none.
    EXPECT_FALSE(std::filesystem::exists(sys_.root() / "user/bob/join"));
}

TEST_F(forums_call, BrowseWithOneKeyAnswersAndANewsgroupByItsAlias) {
    start();
    // A first word that names a forum makes it current: the prompt shows its title.
    ASSERT_TRUE(step("linux\r", "Linux, the rest", command_prompt));
    ASSERT_TRUE(step("browse\r", "-- 10 new messages in comp.os.linux.misc, read now? "));
    ASSERT_TRUE(step("y", "Post: 103 of 112", "Serial console on a headless box",
                     "End of article 103 (of 112) What next?"));
    ASSERT_TRUE(step(" ", "Post: 106 of 112", "Re: Serial console on a headless box"));
    // A digit starts a number: the article of that number.
    ASSERT_TRUE(step("112\r", "Post: 112 of 112", "(DONE) End of article 112, What next?"));
    // No forum after it is one that a caller without a join list reads on to.
    ASSERT_TRUE(step("q", command_prompt));
    // Q at the article prompt leaves the forum only: the next forum of the reading order asks;
    // Q at the forum prompt ends the whole command.
    ASSERT_TRUE(step("general\r", "General discussion", command_prompt));
    ASSERT_TRUE(step("browse\r", "-- 6 new messages in general, read now? "));
    ASSERT_TRUE(step("y", "Post: 1 of 6", "What next?"));
    ASSERT_TRUE(step("q", "-- 1 new messages in swap, read now? "));
    ASSERT_TRUE(step("q", command_prompt));
    bye();
}

}  // namespace
}  // namespace kestle::testing
