// Posting into a newsgroup of a real news server: a private INN on loopback takes the article
// through the sample system's news entry (its news-to-inn script and INN's inews), keeps its
// headers and its body whole (a line that is a single dot and lines that begin with dots
// included), and the forum then reads it from INN's spool.
//
// The first scenario drives the posting code in a node of the test's own and hands the article to
// the script directly; the second is a caller of the real program on the sample system, whose
// run_extern starts the script.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "messages/forums.h"
#include "messages/news_source.h"
#include "support/inn_server.h"
#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "unit/messages/forum_fixture.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* group_name = "comp.os.linux.misc";

// What the caller types as the body, and what the signature adds after it.
const std::vector<std::string> typed_lines = {"Does anybody still use a serial console?",
                                              "..a line that begins with two dots", ".dot first",
                                              "The end of the text."};
const std::vector<std::string> signature = {"-- ", ".", "Poster at the sample"};

std::string signature_file() {
    std::string text;
    for (const auto& l : signature)
        text += l + "\n";
    return text;
}

// The body INN must give back: the typed lines, the empty line and the signature.
std::vector<std::string> expected_body() {
    std::vector<std::string> body = typed_lines;
    body.push_back("");
    body.insert(body.end(), signature.begin(), signature.end());
    return body;
}

fs::path news_script() {
    return source_dir() / "share" / "sample" / "kestle" / "bin" / "news-to-inn";
}

// The value of a header in an article's lines, empty when it has none.
std::string header_of(const std::vector<std::string>& article, std::string_view name) {
    for (const auto& line : article) {
        if (line.empty()) break;
        if (line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':')
            return line.substr(name.size() + 2);
    }
    return {};
}

std::vector<std::string> body_of(const std::vector<std::string>& article) {
    auto blank = std::find(article.begin(), article.end(), std::string());
    return blank == article.end() ? std::vector<std::string>{}
                                  : std::vector<std::string>(blank + 1, article.end());
}

class inn_posting_node : public forum_fixture {
  protected:
    void SetUp() override {
        KESTLE_NEED_INN();
        inn = std::make_unique<inn_server>();
        inn->newgroup(group_name);
        n().cfg.pathwidth = 64;
        // As the sample sets it: a news server wants a domain in the sender's address.
        n().cfg.netnews = "%A@%n.invalid (%W)";
        n().out.lines_per_page = 100;
        put("system/forums", "DEFAULT /type=USENET /dir=\"" + inn->articles().string() +
                                 "\" /sig=sig.news\n" + group_name + "\n");
        messages::load_forums(n());
        write_file(t.root() / "user" / "alice" / "sig.news", signature_file());
        // The hand-over as the news entry makes it: the sample's script, the article its argument.
        n().msg.posting.hand_over = [this](messages::context&, std::string_view, std::string_view,
                                           std::string_view argument, std::string_view, bool) {
            program p{news_script().string(),
                      {std::string(argument)},
                      {{"NNTPSERVER", "127.0.0.1"}, {"NNTPPORT", std::to_string(inn->port())}}};
            pty_session s(p);
            exit_status e = s.wait_exit(30s);
            script_output = s.output();
            return e.how == exit_status::kind::exited ? e.value : -1;
        };
    }

    std::unique_ptr<inn_server> inn;
    std::string script_output;
};

TEST_F(inn_posting_node, AnArticlePostedHereArrivesWholeAndIsReadFromTheSpool) {
    ASSERT_EQ(messages::select_forum(n(), group_name), 1);
    std::string keys = "Serial consoles\r";
    for (const auto& l : typed_lines)
        keys += l + "\r";
    answers(keys + "/s\r");
    std::string said = run("post");
    ASSERT_NE(said.find("           (Queued for outgoing newsfeed)\nMessage posted.\n"),
              std::string::npos)
        << said << "\nthe script said:\n"
        << script_output << "\n"
        << inn->log_tail();

    inn->wait_for(group_name, 1);
    nntp_client c = inn->reader();
    nntp_group g = c.group(group_name);
    std::vector<std::string> article = c.article(g.high);
    EXPECT_EQ(header_of(article, "Subject"), "Serial consoles");
    EXPECT_EQ(header_of(article, "From"), "alice@testnode.invalid (alice)");
    EXPECT_EQ(header_of(article, "Newsgroups"), group_name);
    EXPECT_NE(header_of(article, "Message-ID").find("k165k@testnode>"), std::string::npos);
    const std::string path = header_of(article, "Path");
    EXPECT_EQ(path.substr(path.size() - 6), "!alice") << path;
    EXPECT_EQ(body_of(article), expected_body());

    // The forum reads it back from the server's spool.
    forget_shown();
    ASSERT_EQ(messages::select_forum(n(), group_name), 1);
    EXPECT_EQ(forum(group_name).high, g.high);
    ASSERT_EQ(n().msg.forums.ops->news_read(n(), static_cast<std::int32_t>(g.high), nullptr), 1);
    std::string shown_text = shown();
    std::string body;
    for (const auto& l : expected_body())
        body += l + "\n";
    EXPECT_NE(shown_text.find("Subject: Serial consoles\n"), std::string::npos) << shown_text;
    EXPECT_NE(shown_text.find("\n\n" + body), std::string::npos) << shown_text;
}

// A group the server does not carry: it refuses the article, and the caller is not told that it
// went out.
TEST_F(inn_posting_node, AnArticleTheServerRefusesIsNoPost) {
    put("system/forums",
        "DEFAULT /type=USENET /dir=\"" + inn->articles().string() + "\"\ncomp.nowhere\n");
    messages::load_forums(n());
    ASSERT_EQ(messages::select_forum(n(), "comp.nowhere"), 1);
    answers("Into the void\rNobody carries this group.\r/s\r");
    std::string said = run("post");
    EXPECT_EQ(said.find("Queued"), std::string::npos) << said;
    EXPECT_EQ(said.find("Message posted"), std::string::npos) << said;
    EXPECT_NE(script_output.find("inews"), std::string::npos) << script_output;
    EXPECT_EQ(n().call.current_user->posted, 0);
}

// A caller of the real program: the news entry of the sample's _system extern file runs the
// script. (This needs the extern programs' run_extern.)
TEST(inn_posting_call, ACallerPostsIntoANewsgroupOfTheServer) {
    KESTLE_NEED_INN();
    inn_server inn;
    inn.newgroup(group_name);
    sample_system sys;
    sys.write("kestle/system/usenet", "DEFAULT /type=USENET /dir=\"" + inn.articles().string() +
                                          "\" /new=no /sig=sig.news\n" + group_name +
                                          " /alias=linux\n");
    sys.add_account("poster", {"--level", "2"});
    sys.write("user/poster/sig.news", signature_file());
    program p = sys.kestle({"local"});
    p.env.emplace_back("NNTPSERVER", "127.0.0.1");
    p.env.emplace_back("NNTPPORT", std::to_string(inn.port()));
    pty_session s(p);
    ASSERT_TRUE(s.wait_for_next("Login or NEW: "));
    s.send("poster\r");
    ASSERT_TRUE(s.wait_for_next("(?=help!) -> "));
    s.send("linux\r");
    ASSERT_TRUE(s.wait_for_next("(?=help!) -> "));
    s.send("post\r");
    ASSERT_TRUE(s.wait_for_next("Subject: "));
    s.send("Serial consoles\r");
    for (const auto& l : typed_lines) {
        ASSERT_TRUE(s.wait_for_next("> "));
        s.send(l + "\r");
    }
    ASSERT_TRUE(s.wait_for_next("> "));
    s.send("/s\r");
    ASSERT_TRUE(s.wait_for_next("(Queued for outgoing newsfeed)")) << inn.log_tail();
    ASSERT_TRUE(s.wait_for_next("Message posted."));
    ASSERT_TRUE(s.wait_for_next("(?=help!) -> "));

    inn.wait_for(group_name, 1);
    nntp_client c = inn.reader();
    nntp_group g = c.group(group_name);
    std::vector<std::string> article = c.article(g.high);
    EXPECT_EQ(header_of(article, "Subject"), "Serial consoles");
    EXPECT_EQ(header_of(article, "From"), "poster@kestle.example (poster)");
    EXPECT_EQ(header_of(article, "Newsgroups"), group_name);
    EXPECT_EQ(body_of(article), expected_body());

    // Read in the same call, from the server's spool.
    s.send("read\r");
    ASSERT_TRUE(s.wait_for_next("begin reading at"));
    s.send("\r");
    ASSERT_TRUE(s.wait_for_next("Post: " + std::to_string(g.high)));
    ASSERT_TRUE(s.wait_for_next("..a line that begins with two dots"));
    ASSERT_TRUE(s.wait_for_next("\r\n.\r\nPoster at the sample"));
    s.send("q\r");
    ASSERT_TRUE(s.wait_for_next("(?=help!) -> "));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(10));  // the sample's queued
    EXPECT_FALSE(fs::exists(sys.root() / "user/poster/_article"));
}

}  // namespace
}  // namespace kestle::testing
