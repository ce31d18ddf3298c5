// NNTP forums against a real news server: a private INN on loopback holds the groups, and a
// node of the test's own reads, lists, searches, browses and posts in them through the NNTP
// client, over the one connection it keeps for the call. What the node shows is checked against
// what INN itself answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messages/forums.h"
#include "messages/news_source.h"
#include "messages/reader.h"
#include "messages/reader_commands.h"
#include "support/inn_server.h"
#include "unit/messages/forum_fixture.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The nntp_inn fixture feeds five articles to this group and one to the other, so the high marks 5
// and 1 tell which group a selection really opened.
constexpr const char* group_name = "kestle.test";
constexpr const char* other_group = "kestle.other";

// The body of article k: the lines a stored article keeps as they are, a line that is a single
// dot and one that begins with two dots among them (both travel stuffed).
std::vector<std::string> body_lines(int k) {
    // The number in the first line makes each body differ: article 2 starts with "Article 2
    // speaks.", so reading a neighbour by mistake fails the comparison.
    return {"Article " + std::to_string(k) + " speaks.", ".", "..two dots lead this line",
            ".one dot", "The end."};
}

std::string article_text(std::string_view group, int k) {
    std::string text =
        "Path: far.away!not-for-mail\n"
        "From: writer" +
        std::to_string(k) +
        "@far.away (Writer)\n"
        "Newsgroups: " +
        std::string(group) +
        "\n"
        "Subject: Subject number " +
        std::to_string(k) +
        "\n"
        "Date: Tue, 22 Dec 2026 10:00:00 +0000\n"
        "Message-ID: <" +
        std::to_string(k) + "." + std::string(group) + "@far.away>\n\n";
    // The lines go in unstuffed, as they should come back to a reader; the empty line just before
    // them ends the header.
    for (const auto& l : body_lines(k))
        text += l + "\n";
    return text;
}

// The first empty line is the end of the header; later empty lines stay in the body. An article
// without one gives an empty body.
std::vector<std::string> body_of(const std::vector<std::string>& article) {
    auto blank = std::find(article.begin(), article.end(), std::string());
    return blank == article.end() ? std::vector<std::string>{}
                                  : std::vector<std::string>(blank + 1, article.end());
}

// The last line gets its newline too, so the result can be compared directly with a whole file or
// with the node's output.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// Each test gets a server with known articles and a node whose forum list names both groups. The
// tests use the node's news operations and, for the expected answer, often a second client that
// talks to INN directly.
class nntp_inn : public forum_fixture {
  protected:
    void SetUp() override {
        KESTLE_NEED_INN();
        inn = std::make_unique<inn_server>();
        inn->newgroup(group_name);
        inn->newgroup(other_group);
        std::vector<std::string> articles;
        for (int k = 1; k <= 5; ++k)
            articles.push_back(article_text(group_name, k));
        articles.push_back(article_text(other_group, 1));
        feed_result r = inn->feed(articles);
        // Five articles and one. A failed assertion in SetUp keeps the test body from running
        // against a half-filled server.
        ASSERT_EQ(r.accepted, 6) << inn->log_tail();
        // The tests count on high marks of 5 and 1, so the node must not select a group before the
        // server shows them.
        inn->wait_for(group_name, 5);
        inn->wait_for(other_group, 1);
        n().cfg.nntp = "127.0.0.1:" + std::to_string(inn->port());
        n().cfg.nntp_timeout = 20;
        n().cfg.node = "testnode.example";
        n().cfg.netnews = "%A@%n (%W)";
        // A page far longer than the articles here, so that no pause for a key falls into the text
        // being compared.
        n().out.lines_per_page = 1000;
        // The options stand once on the DEFAULT line and the groups follow bare. The signature
        // name sig.news is the file that the posting test writes for alice.
        put("system/forums", std::string("DEFAULT /type=NNTP /sig=sig.news\n") + group_name + "\n" +
                                 other_group + "\n");
        messages::load_forums(n());
    }

    // The table is looked up through the node's current pointer at each call, so a test selects a
    // forum before it uses this.
    const messages::news_ops& ops() { return *n().msg.forums.ops; }

    // Made in SetUp, after the check that INN can be used, and destroyed before the base fixture
    // with its node.
    std::unique_ptr<inn_server> inn;
};

TEST_F(nntp_inn, TheGroupIsReadListedAndPeekedAsTheServerHasIt) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    EXPECT_EQ(forum(group_name).low, 1);
    EXPECT_EQ(forum(group_name).high, 5);

    // To the screen: headers and body, the dot-stuffing undone.
    forget_shown();
    // A null path sends the article to the screen; a path sends it to that file. The result is 1
    // for an article that was read and 0 for one that is not there.
    ASSERT_EQ(ops().news_read(n(), 2, nullptr), 1);
    std::string said = shown();
    EXPECT_NE(said.find("Subject: Subject number 2\n"), std::string::npos) << said;
    // The two newlines before the body pin its start to the blank line after the header, so a
    // dropped or doubled first line would fail.
    EXPECT_NE(said.find("\n\n" + joined(body_lines(2))), std::string::npos) << said;
    EXPECT_EQ(n().msg.hdr[messages::header::subject], "Subject number 2");
    EXPECT_EQ(n().msg.hdr.previous.subject, "Subject number 2");

    // To a file: nothing shown, the server's article line for line.
    nntp_client c = inn->reader();
    c.group(group_name);
    const fs::path copy = t.root() / "copy";
    forget_shown();
    std::string path = copy.string();
    ASSERT_EQ(ops().news_read(n(), 3, &path), 1);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(read_file(copy), joined(c.article(3)));

    // A missing article is not available, and the connection goes on.
    EXPECT_EQ(ops().news_read(n(), 77, nullptr), 0);

    // The listing is the server's XHDR, line for line.
    forget_shown();
    ops().news_list(n(), "Subject", 2, 4);
    std::string expected;
    // For the range 2-4 this builds three lines, the first being "2 Subject number 2".
    for (const auto& [number, value] : c.xhdr("Subject", "2-4"))
        expected += std::to_string(number) + " " + value + "\n";
    EXPECT_EQ(shown(), expected);
    forget_shown();
    ops().news_list(n(), "Message-ID", 1, 5);
    // Each of the five IDs ends in "@far.away>", so the count is the number of complete lines
    // listed.
    EXPECT_EQ(count_of(shown(), "@far.away>\n"), 5) << shown();
    // A header name that is not one word never reaches the server.
    forget_shown();
    // Sent as it stands, the line break would make QUIT a command of its own and the server would
    // close the connection; the news_stat below shows that it is still open.
    ops().news_list(n(), "Subject 1-5\r\nQUIT", 1, 5);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(ops().news_stat(n(), 1, 1), 1) << "the connection is still there";

    // HEAD fills the header set.
    ops().news_peek(n(), 4);
    EXPECT_EQ(n().msg.hdr[messages::header::from], "writer4@far.away (Writer)");
    // Article 99 does not exist: the header set must come out empty, not still hold writer4 from
    // the call before.
    ops().news_peek(n(), 99);
    EXPECT_EQ(n().msg.hdr[messages::header::from], "");
}

TEST_F(nntp_inn, StatFindsTheNeighboursOfAnExpiredArticleWhereverTheServerStands) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    // With 3 and 4 gone the group holds 1, 2 and 5, and the cases below search around that gap.
    inn->cancel("<3.kestle.test@far.away>");
    inn->cancel("<4.kestle.test@far.away>");
    // The search starts at the asked number itself and goes up for 1 or down for -1; a found of 0
    // means that no article lies that way. Asked for 3, up gives 5 and down gives 2, while 6 going
    // up gives 0.
    struct stat_case {
        std::int32_t asked;
        int direction;
        std::int32_t found;
    };
    // From the group's first article (where GROUP leaves the server), from the last, and next to
    // each gap: the answer never depends on where the server's pointer was.
    const stat_case cases[] = {{2, 1, 2}, {3, 1, 5}, {4, -1, 2}, {3, -1, 2},
                               {5, 1, 5}, {4, 1, 5}, {6, 1, 0},  {1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + (c.direction > 0 ? " +1" : " -1"));
        // 42 is no article of the group, so the check below can tell whether the call moved the
        // current article: it does when one is found and leaves 42 when the answer is 0.
        n().msg.forums.current_article = 42;
        EXPECT_EQ(ops().news_stat(n(), c.asked, c.direction), c.found);
        EXPECT_EQ(n().msg.forums.current_article, c.found ? c.found : 42);
    }
}

TEST_F(nntp_inn, BackFromAnArticleOverAnExpiredOneShowsTheOneBefore) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    n().msg.forums.current_article = 3;
    ASSERT_EQ(messages::run_reader_command(n(), "4"), messages::result_continue);
    // Cancelled after 4 has been shown, so that stepping back from 4 meets the gap at 3 and has to
    // go on to 2.
    inn->cancel("<3.kestle.test@far.away>");
    forget_shown();
    messages::run_reader_command(n(), "B");
    std::string said = shown();
    // The total stays 5 although four articles are left: it follows the group's high mark, which a
    // cancel in the middle does not lower.
    EXPECT_NE(said.find("Post: 2 of 5\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Subject: Subject number 2\n"), std::string::npos) << said;
    EXPECT_EQ(n().msg.forums.current_article, 2);
}

TEST_F(nntp_inn, ASecondForumOfTheServerUsesTheSameConnection) {
    // Switched on before the first selection, so that the commands which open the connection are
    // echoed as ">>>" lines and can be counted.
    n().cfg.debug_nntp = true;
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    EXPECT_EQ(count_of(shown(), ">>> /MODE READER/"), 1) << shown();
    const int fd = n().msg.nntp.connection.descriptor();
    forget_shown();
    ASSERT_EQ(messages::select_forum(n(), other_group), 1);
    std::string said = shown();
    EXPECT_EQ(said.find("MODE READER"), std::string::npos) << said;
    EXPECT_NE(said.find(">>> /GROUP kestle.other/"), std::string::npos) << said;
    // A new socket could be given the number of a closed one, so the equal descriptor proves the
    // point only together with the missing MODE READER above.
    EXPECT_EQ(n().msg.nntp.connection.descriptor(), fd);
    EXPECT_EQ(forum(other_group).high, 1);
}

TEST_F(nntp_inn, AnArticlePostedComesBackAsItWasTyped) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    // A line that is a single dot ends the editor's input: it comes from the signature.
    const std::vector<std::string> typed = {"Two dots follow.", "..two dots", ".x", "Last line."};
    const std::vector<std::string> signature = {"-- ", ".", "..signed"};
    write_file(t.root() / "user" / "alice" / "sig.news", joined(signature));
    // The first line answers the subject prompt, the typed lines fill the editor, and "/s" at the
    // end sends the article.
    std::string keys = "Posted over NNTP\r";
    for (const auto& l : typed)
        keys += l + "\r";
    answers(keys + "/s\r");
    std::string said = run("post");
    ASSERT_NE(said.find("           (Article sent to the server)\n"), std::string::npos)
        << said << inn->log_tail();

    // Five articles were fed, so the posted one is there once the high mark reaches 6; its number
    // is then g.high.
    nntp_group g = inn->wait_for(group_name, 6);
    nntp_client c = inn->reader();
    c.group(group_name);
    std::vector<std::string> article = c.article(g.high);
    std::vector<std::string> body = body_of(article);
    std::vector<std::string> expected = typed;
    // An empty line parts the text from the signature: four typed lines, this one and three of
    // signature make eight.
    expected.push_back("");
    expected.insert(expected.end(), signature.begin(), signature.end());
    EXPECT_EQ(body, expected) << joined(article);

    // Read back through the forum, byte for byte as typed.
    ASSERT_EQ(messages::select_forum(n(), group_name), 1);
    // Selecting the forum again must have fetched the new high mark; the one from the first
    // selection was 5.
    EXPECT_EQ(forum(group_name).high, g.high);
    forget_shown();
    ASSERT_EQ(ops().news_read(n(), static_cast<std::int32_t>(g.high), nullptr), 1);
    said = shown();
    EXPECT_NE(said.find("Subject: Posted over NNTP\n"), std::string::npos) << said;
    EXPECT_NE(said.find("\n\n" + joined(expected)), std::string::npos) << said;
}

TEST_F(nntp_inn, ASilentServerEndsTheOperationWithinTheTimeLimit) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    n().cfg.nntp_timeout = 1;
    // Every reader of the server stops where it is: the connection is there, nothing answers.
    std::vector<pid_t> stopped = inn->reader_pids();
    // With no reader stopped the server would simply answer, and the test would say nothing about
    // the time limit.
    ASSERT_FALSE(stopped.empty());
    for (pid_t p : stopped)
        ::kill(p, SIGSTOP);
    forget_shown();
    // EXPECT, not ASSERT: a failure here must not leave the function before the stopped readers
    // are continued.
    EXPECT_EQ(ops().news_read(n(), 2, nullptr), 0);
    for (pid_t p : stopped)
        ::kill(p, SIGCONT);
    EXPECT_EQ(shown(), "(error) The NNTP server did not answer within 1 seconds.\n");
    // The connection is given up after a timeout, since a late answer to the abandoned command
    // could be taken for the reply to the next one.
    EXPECT_FALSE(n().msg.nntp.connected);
    // The next forum selection connects anew.
    n().cfg.nntp_timeout = 20;
    ASSERT_EQ(messages::select_forum(n(), group_name), 1) << shown();
    EXPECT_EQ(ops().news_read(n(), 2, nullptr), 1);
}

// A server of the case's own for each test: who may read and post, logins, TLS.
class nntp_inn_server : public forum_fixture {
  protected:
    // The node is made ready before there is a server: loading the forum list needs none, and the
    // address is set in entering(), because each test starts its own.
    nntp_inn_server() {
        n().cfg.nntp_timeout = 20;
        n().cfg.node = "testnode.example";
        n().out.lines_per_page = 1000;
        put("system/forums", std::string("DEFAULT /type=NNTP\n") + group_name + "\n");
        messages::load_forums(n());
    }
    std::unique_ptr<inn_server> start(const inn_options& o) {
        auto inn = std::make_unique<inn_server>(o);
        inn->newgroup(group_name);
        feed_result r = inn->feed({article_text(group_name, 1)});
        // EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(r.accepted, 1) << inn->log_tail();
        inn->wait_for(group_name, 1);
        return inn;
    }
    // Enters the forum on a new connection to the port: 1 when it opened.
    int entering(int port, std::string* said) {
        // The node keeps its connection between selections. Without the drop, a changed port,
        // login or TLS setting would not be tried at all.
        messages::nntp_drop(n());
        n().cfg.nntp = "127.0.0.1:" + std::to_string(port);
        forget_shown();
        int r = messages::select_forum(n(), group_name);
        *said = shown();
        return r;
    }
    const messages::news_ops& ops() { return *n().msg.forums.ops; }
    void password(const std::string& text) {
        const std::string path = path_of("system/nntp.pass");
        write_file(path, text + "\n");
        ::chmod(path.c_str(), 0600);
        // The setting holds the bare file name, while the file itself is written under system/.
        n().cfg.nntp_password_file = "nntp.pass";
    }
};

TEST_F(nntp_inn_server, WhoMayReadAndPostIsTheServersWordOnEitherPath) {
    KESTLE_NEED_INN();
    // One row is one kind of access: what selecting the forum returns, and the complete text the
    // caller sees then, with %s standing for the server's address.
    struct access_case {
        reader_access readers;
        int opens;
        const char* says;
    };
    const access_case cases[] = {
        {reader_access::post, 1, ""},
        {reader_access::read_only, 1,
         "NOTE: This machine does not have permission to post articles.\n"
         "      Please don't waste your time trying.\n\n"},
        {reader_access::refused, 0, "(error) No permission to use %s NNTP server\n"},
    };
    for (const auto& c : cases) {
        inn_options o;
        o.readers = c.readers;
        std::unique_ptr<inn_server> inn = start(o);
        // Through innd, which hands the reader over on MODE READER, and through a reader
        // daemon whose own greeting is the first line.
        for (int port : {inn->port(), inn->start_reader_listener()}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.readers)) + " on " +
                         std::to_string(port));
            std::string said;
            ASSERT_EQ(entering(port, &said), c.opens) << said;
            std::string says = c.says;
            // The port is known only once the server runs, so the address goes into the expected
            // text here; entering() has just stored it in cfg.nntp.
            if (std::size_t at = says.find("%s"); at != std::string::npos)
                says.replace(at, 2, n().cfg.nntp);
            EXPECT_EQ(said, says);
            if (!c.opens) {
                // A refused reader must not leave a half-usable connection behind, and there is
                // nothing to read or post on it.
                EXPECT_FALSE(n().msg.nntp.connection.is_open());
                continue;
            }
            forget_shown();
            EXPECT_EQ(ops().news_read(n(), 1, nullptr), 1);
            EXPECT_NE(shown().find("Subject: Subject number 1"), std::string::npos) << shown();
            // Posting: taken, or refused in the server's own words.
            const std::string path = (t.root() / "article").string();
            // The text carries no Message-ID, so nothing in it marks the post through the second
            // port as a repeat of the first.
            write_file(path,
                       "From: alice@testnode.example\nNewsgroups: kestle.test\n"
                       "Subject: May I?\n\nA try.\n");
            forget_shown();
            int posted = ops().news_post(n(), group_name, path);
            if (c.readers == reader_access::post) {
                EXPECT_EQ(posted, 1) << shown();
                // A successful news_post is silent; its result of 1 is the whole answer, against
                // -1 for a refusal.
                EXPECT_EQ(shown(), "");
            } else {
                EXPECT_EQ(posted, -1);
                said = shown();
                EXPECT_EQ(said.substr(0, 8), "(error) ") << said;
                // "(error) " takes 8 characters, so a size above 10 asks for at least three more
                // after it, the newline included.
                EXPECT_GT(said.size(), 10u) << "the server's text is told";
            }
        }
    }
}

TEST_F(nntp_inn_server, ALoginIsSentOnlyWhereTheSysopAllowsItAndMustBeRight) {
    KESTLE_NEED_INN();
    inn_options o;
    o.authentication = true;
    // The server itself would take the login in the clear, so the refusal in the first case can
    // come only from the node's own setting.
    o.plain_authentication = true;
    std::unique_ptr<inn_server> inn = start(o);
    inn->add_reader_user("reader", "right-words");
    n().cfg.nntp_user = "reader";
    struct login_case {
        const char* password;
        int plain_allowed;
        int opens;
        const char* says;  // the start of what the caller is told
    };
    const login_case cases[] = {
        {"right-words", 0, 0, "(error) The NNTP login is not sent over an unencrypted connection."},
        {"wrong-words", 1, 0, "(error) "},
        {"right-words", 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.plain_allowed));
        password(c.password);
        n().cfg.nntp_plain_auth = static_cast<std::int16_t>(c.plain_allowed);
        std::string said;
        ASSERT_EQ(entering(inn->port(), &said), c.opens) << said;
        // Just the start is compared, because what follows "(error) " after a wrong password is
        // not fixed here. An empty string has length 0 and matches whatever was shown.
        EXPECT_EQ(said.substr(0, std::string(c.says).size()), c.says) << said;
        if (c.opens) {
            EXPECT_EQ(forum(group_name).high, 1);
            EXPECT_EQ(ops().news_read(n(), 1, nullptr), 1);
        }
    }
}

TEST_F(nntp_inn_server, TLSIsUsedWhereOfferedAndTheCertificateIsChecked) {
    KESTLE_NEED_INN();
    KESTLE_NEED_INN_TLS();
    inn_options o;
    o.tls = true;
    o.authentication = true;
    o.plain_authentication = false;  // the server takes a login only encrypted
    std::unique_ptr<inn_server> inn = start(o);
    inn->add_reader_user("reader", "right-words");
    n().cfg.nntp_user = "reader";
    password("right-words");
    // A second listener that speaks TLS from the first byte; the server's main port begins in the
    // clear and offers STARTTLS.
    const int implicit = inn->start_reader_listener(true);
    struct tls_case {
        const char* name;
        const char* mode;
        int port;
        // A string, not a pointer like its neighbours: the paths are turned into temporary strings
        // in the table, and a pointer into one would dangle.
        std::string ca;
        int opens;
        const char* says;  // the start of what the caller is told
    };
    // The rows vary the mode, the port and the authority trusted, while the login stays right
    // throughout. A refusal therefore comes from the certificate or from the missing encryption,
    // not from the password.
    const tls_case cases[] = {
        {"STARTTLS offered, wished for", "auto", inn->port(), inn->tls_ca_file().string(), 1, ""},
        {"STARTTLS insisted on", "starttls", inn->port(), inn->tls_ca_file().string(), 1, ""},
        {"TLS from the first byte", "on", implicit, inn->tls_ca_file().string(), 1, ""},
        {"a certificate of another authority", "auto", inn->port(), inn->other_ca_file().string(),
         0, "(error) TLS: certificate verify failed"},
        {"the same from the first byte", "on", implicit, inn->other_ca_file().string(), 0,
         "(error) TLS: certificate verify failed"},
        {"TLS refused: the login stays unsent", "off", inn->port(), inn->tls_ca_file().string(), 0,
         "(error) The NNTP login is not sent over an unencrypted connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        n().cfg.nntp_tls = c.mode;
        n().cfg.nntp_ca = c.ca;
        std::string said;
        ASSERT_EQ(entering(c.port, &said), c.opens) << said;
        EXPECT_EQ(said.substr(0, std::string(c.says).size()), c.says) << said;
        if (c.opens) {
            // This covers "auto" too, where a fall back to a clear connection would otherwise go
            // unnoticed.
            EXPECT_TRUE(n().msg.nntp.connection.is_encrypted());
            EXPECT_EQ(forum(group_name).high, 1) << "logged in over TLS";
            forget_shown();
            EXPECT_EQ(ops().news_read(n(), 1, nullptr), 1);
            EXPECT_NE(shown().find("Subject: Subject number 1"), std::string::npos) << shown();
        } else {
            // After a failed certificate check or an unsent login the socket must be closed, not
            // kept for the next selection.
            EXPECT_FALSE(n().msg.nntp.connection.is_open());
        }
    }
}

}  // namespace
}  // namespace kestle::testing
