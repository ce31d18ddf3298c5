// Posting through the post command and the reader: boards that keep a number of articles,
// newsgroups whose article goes to the news transport once for a crosspost, spy copies, the
// refusals (crossposts into moderated or solo forums, the posts of a call, names that are no
// forum), the moderated path, hush, anonymous posts, followups that quote the article, cancels
// by the author and by others (the reader staying in its forum), the work file that nothing
// planted is written through, failures that leave no article and count no post, and calls that
// end while the caller is told about his post, which count it all the same.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/ending.h"
#include "forum_fixture.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "messages/posting.h"
#include "messages/reader.h"
#include "node/run.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

// One hand-over to the news transport, as the spool asked for it.
struct hand_over {
    std::string group, entry, argument, input;
    bool redirect = false;
    std::string article;       // the file's content at that moment
    unsigned permissions = 0;  // of the file
};

class posting_test : public forum_fixture {
  protected:
    posting_test() {
        load(
            "board /keep=3\n"
            "general\n"
            "tech\n"
            "comp.a /type=USENET\n"
            "comp.b /type=USENET\n"
            "comp.spied /type=USENET /spy=local.copy\n"
            "local.copy\n"
            "comp.kept /type=USENET /spy=+\n"
            "comp.quiet /type=USENET /hush\n"
            "moderated /mod=boss@far.away\n"
            "comp.moderated /type=USENET /mod\n"
            "solo /solo\n"
            "anon /anon=3\n"
            "control /type=USENET\n");
        articles("board", 1, 3);
        articles("general", 10, 12);
        for (int k : {1, 2})
            news_article("comp.a", k, "comp.a " + std::to_string(k));
        for (int k : {5, 6})
            news_article("comp.b", k, "comp.b " + std::to_string(k));
        n().cfg.queued = 7;
        n().cfg.backbone = "uunet.example";
        n().msg.posting.hand_over = [this](messages::context&, std::string_view group,
                                           std::string_view entry, std::string_view argument,
                                           std::string_view input, bool redirect) {
            hand_over h{std::string(group),
                        std::string(entry),
                        std::string(argument),
                        std::string(input),
                        redirect,
                        read_file(std::string(argument)),
                        0};
            struct stat st {};
            if (::stat(h.argument.c_str(), &st) == 0) h.permissions = st.st_mode & 0777;
            handed.push_back(h);
            return transport_status;
        };
    }

    // A newsgroup's spool: its name's dots are directories.
    fs::path news_dir(std::string name) {
        std::replace(name.begin(), name.end(), '.', '/');
        return t.root() / "spool" / name;
    }
    void news_article(const std::string& group, int number, const std::string& subject,
                      const std::string& from = "carol@far.away", const std::string& id = "") {
        std::string message_id =
            id.empty() ? "<" + std::to_string(number) + "." + group + "@far.away>" : id;
        write_file(news_dir(group) / std::to_string(number),
                   "From: " + from + "\nSubject: " + subject + "\nNewsgroups: " + group +
                       "\nMessage-ID: " + message_id + "\n\nText of " + subject + "\n");
    }
    std::string board_file(const std::string& forum, int number) {
        return read_file(news_dir(forum) / std::to_string(number));
    }
    bool board_has(const std::string& forum, int number) {
        return fs::exists(news_dir(forum) / std::to_string(number));
    }
    std::vector<std::string> names_in(const std::string& forum) {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(news_dir(forum)))
            v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    void in_forum(const std::string& name) { ASSERT_EQ(messages::select_forum(n(), name), 1); }
    // The system message counter, line 2 of the channel file.
    std::string message_counter() {
        std::string data = read_file(t.root() / "kestle/system/data");
        std::size_t first = data.find('\n');
        return data.substr(first + 1, data.find('\n', first + 1) - first - 1);
    }
    std::string events() { return read_file(t.root() / "kestle/admin/events"); }
    fs::path work_file() { return t.root() / "user" / "alice" / "_article"; }
    int posted() { return n().call.current_user->posted; }

    std::vector<hand_over> handed;
    int transport_status = 0;
};

TEST_F(posting_test, ABoardKeepsItsNumberOfArticlesAndTheNewOneTakesTheNextNumber) {
    in_forum("board");
    answers("Hello board\rThe first line.\rThe second line.\r/s\r");
    std::string said = run("post");
    EXPECT_NE(said.find("\nSubject: Hello board\n\nEnter message, single / when done.\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("  1> The first line.\n  2> The second line.\n  3> /s\nMessage posted.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"2", "3", "4"}));
    const std::string article = board_file("board", 4);
    EXPECT_EQ(article.rfind("Subject: Hello board\nFrom: alice (alice)\nMessage-ID: <", 0), 0u)
        << article;
    EXPECT_NE(article.find("@testnode>\nDate: "), std::string::npos) << article;
    EXPECT_NE(article.find("\n\nThe first line.\nThe second line.\n"), std::string::npos);
    EXPECT_EQ(forum("board").low, 2);
    EXPECT_EQ(forum("board").high, 4);
    EXPECT_EQ(current_name(), "board");
    // Counted: in the caller's record (saved), in the call, and in the system's counter.
    EXPECT_EQ(posted(), 1);
    ASSERT_FALSE(saved_users.empty());
    EXPECT_EQ(saved_users.back().posted, 1);
    EXPECT_EQ(n().call.posted_this_call, 1);
    EXPECT_EQ(message_counter(), "1");
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(n().call.exit_code, 0);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(posting_test, ABoardWithoutItsDirectoryGetsOneAndExpireKeepsEverything) {
    load("fresh\nold /expire /keep=1\n");
    articles("old", 1, 2);
    in_forum("fresh");
    answers("First\rtext\r/s\r");
    run("post");
    EXPECT_EQ(names_in("fresh"), std::vector<std::string>{"1"});
    answers("Third\rtext\r/s\r");
    run("post old");
    EXPECT_EQ(names_in("old"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(current_name(), "fresh");  // the post command comes back where it began
}

// The article goes out once, naming both groups; both groups count it.
TEST_F(posting_test, ACrosspostToTwoNewsgroupsIsHandedOverOnce) {
    in_forum("board");
    answers("Both groups\rOne text for two groups.\r/s\r");
    std::string said = run("post comp.a, comp.b");
    ASSERT_EQ(handed.size(), 1u) << said;
    const hand_over& h = handed[0];
    EXPECT_EQ(h.group, "_system");
    EXPECT_EQ(h.entry, "news");
    EXPECT_EQ(h.argument, work_file().string());
    EXPECT_EQ(h.input, h.argument);
    EXPECT_TRUE(h.redirect);
    EXPECT_EQ(h.permissions & 0007, 0u);  // nobody else reads the caller's article
    EXPECT_EQ(h.article.rfind("Path: alice\nNewsgroups: comp.a,comp.b\nSubject: Both groups\n"
                              "From: alice@testnode (alice)\n",
                              0),
              0u)
        << h.article;
    EXPECT_NE(h.article.find("\n\nOne text for two groups.\n"), std::string::npos);
    EXPECT_EQ(count_of(said, "           (Queued for outgoing newsfeed)\n"), 1) << said;
    EXPECT_EQ(count_of(said, "Message posted.\n"), 1);
    EXPECT_EQ(forum("comp.a").high, 3);
    EXPECT_EQ(forum("comp.b").high, 7);
    EXPECT_FALSE(fs::exists(work_file()));
    EXPECT_EQ(n().call.exit_code, 7);  // the run ends with the queued code
    EXPECT_EQ(posted(), 1);
    EXPECT_EQ(message_counter(), "2");  // one message number for each group
    EXPECT_EQ(current_name(), "board");
    // The spool is the transport's to fill: nothing was written there.
    EXPECT_EQ(names_in("comp.a"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(posting_test, ASpyForumGetsACopyAndAPlusKeepsTheArticleInTheOwnSpool) {
    in_forum("comp.spied");
    answers("Watched\rA text the board sees too.\r/s\r");
    std::string said = run("post");
    ASSERT_EQ(handed.size(), 1u) << said;
    const std::string copy = board_file("local.copy", 1);
    EXPECT_NE(copy.find("Newsgroups: comp.spied\nSubject: Watched\n"), std::string::npos) << copy;
    EXPECT_NE(copy.find("\n\nA text the board sees too.\n"), std::string::npos);
    EXPECT_EQ(current_name(), "comp.spied");
    EXPECT_EQ(count_of(said, "Message posted.\n"), 1);

    handed.clear();
    news_article("comp.kept", 8, "an older one");
    in_forum("comp.kept");
    answers("Kept here\rStays in the spool.\r/s\r");
    said = run("post");
    EXPECT_TRUE(handed.empty());
    EXPECT_NE(board_file("comp.kept", 9).find("Subject: Kept here\n"), std::string::npos);
    EXPECT_EQ(said.find("Queued"), std::string::npos);
    EXPECT_EQ(count_of(said, "Message posted.\n"), 1);
    EXPECT_EQ(posted(), 2);
}

TEST_F(posting_test, CrosspostsIntoModeratedOrSoloForumsAreRefused) {
    in_forum("board");
    const std::pair<const char*, const char*> cases[] = {
        {"post board moderated", "\nCan't crosspost into moderated.\n"},
        {"post solo,board", "\nCan't crosspost into solo.\n"},
        {"post comp.a comp.moderated", "\nCan't crosspost into comp.moderated.\n"},
    };
    for (const auto& [line, refusal] : cases) {
        SCOPED_TRACE(line);
        std::string said = run(line);
        EXPECT_NE(said.find(refusal), std::string::npos) << said;
        EXPECT_EQ(said.find("Subject"), std::string::npos);
        EXPECT_EQ(current_name(), "board");
    }
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(keys_left(), "");
}

// A moderated forum named alone takes the text by mail to its moderator (here outside the
// system, and the caller may not send net mail); nothing is posted.
TEST_F(posting_test, AModeratedForumAloneTakesTheMailPath) {
    in_forum("board");
    put("text/moderate", "Articles here are read by the moderator first.\n");
    answers("y\r");
    std::string said = run("post moderated");
    EXPECT_NE(said.find("Articles here are read by the moderator first.\n"), std::string::npos);
    EXPECT_NE(said.find("\nTo: boss@far.away\n<..You aren't authorized to send net mail..>\n"),
              std::string::npos)
        << said;
    answers("y\r");
    said = run("post comp.moderated");
    EXPECT_NE(said.find("\nTo: comp-moderated@uunet.example\n"), std::string::npos) << said;
    // No to the text: nothing more.
    answers("n\r");
    said = run("post moderated");
    EXPECT_EQ(said.find("To:"), std::string::npos) << said;
    EXPECT_EQ(said.find("Message posted"), std::string::npos);
    EXPECT_EQ(posted(), 0);
    EXPECT_EQ(n().call.posted_this_call, 0);
    EXPECT_EQ(current_name(), "board");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(posting_test, ACallPostsNoMoreThanItsLevelAllows) {
    struct limit_case {
        int access_level;
        int posted_already;
        const char* shows;
    };
    // The default table: 0 at level index 0, 4 at level index 5.
    const limit_case cases[] = {
        {0, 0, "\nYou post too much, limit of 0.\n"},
        {5, 4, "\nYou post too much, limit of 4.\n"},
        {5, 3, "\nSubject: \n"},
    };
    forum("board").post = 0;
    in_forum("board");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.access_level * 100 + c.posted_already);
        n().call.current_user->access_level = static_cast<std::int8_t>(c.access_level);
        n().call.posted_this_call = c.posted_already;
        const bool asked = std::string_view(c.shows).find("Subject") != std::string_view::npos;
        if (asked) answers("\r");  // an empty subject ends it there
        EXPECT_EQ(run("post"), c.shows);
        EXPECT_EQ(n().call.posted_this_call, c.posted_already);
    }
    EXPECT_EQ(keys_left(), "");
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(posting_test, AnEmptySubjectEndsThePostBeforeTheEditor) {
    in_forum("board");
    answers("\r");
    EXPECT_EQ(run("post"), "\nSubject: \n");
    EXPECT_EQ(posted(), 0);
    EXPECT_EQ(message_counter(), "0");
}

TEST_F(posting_test, NamesThatAreNoForum) {
    in_forum("board");
    EXPECT_EQ(run("post nosuch"), "\nnosuch ?\nNo valid newsgroups.\n");
    EXPECT_EQ(run("post nosuch, other"), "\nnosuch ?\n\nother ?\nNo valid newsgroups.\n");
    EXPECT_EQ(current_name(), "board");
}

TEST_F(posting_test, TheForumsWarningQuestionsAndDistribution) {
    put("system/warning", "Be kind to each other.\n");
    load("asking /ask=Keywords,Summary /dist=local /warn=" + path_of("system/warning") + "\n");
    in_forum("asking");
    answers("Asked\rkind words\rin short\rtext\r/s\r");
    std::string said = run("post");
    EXPECT_NE(said.find("Be kind to each other.\n\nSubject: Asked\nKeywords: kind words\n"
                        "Summary: in short\n"),
              std::string::npos)
        << said;
    const std::string article = board_file("asking", 1);
    EXPECT_NE(article.find("Subject: Asked\nKeywords: kind words\nSummary: in short\n"),
              std::string::npos)
        << article;
    EXPECT_NE(article.find("Distribution: local\n"), std::string::npos);
}

// The editor's quit ends the post: nothing is written or counted.
TEST_F(posting_test, AQuitInTheEditorPostsNothing) {
    in_forum("board");
    answers("Never mind\rsome text\r/q\r");
    std::string said = run("post");
    EXPECT_NE(said.find("Entry aborted.\n"), std::string::npos);
    EXPECT_EQ(said.find("Message posted"), std::string::npos);
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(posted(), 0);
}

TEST_F(posting_test, HushTellsNothingAndCountsNothingInANewsgroup) {
    in_forum("comp.quiet");
    answers("Quietly\rtext\r/s\r");
    std::string said = run("post");
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(said.find("Queued"), std::string::npos) << said;
    EXPECT_EQ(said.find("Message posted"), std::string::npos) << said;
    EXPECT_EQ(posted(), 0);
    EXPECT_EQ(n().call.posted_this_call, 0);
    EXPECT_EQ(n().call.exit_code, 7);
}

// A transport that refuses the article (or is missing) leaves it unposted and uncounted, also
// when it was the one hand-over of a crosspost into several newsgroups.
TEST_F(posting_test, AHandOverThatFailsIsNoPost) {
    const std::pair<const char*, int> cases[] = {
        {"post", 1},
        {"post", -1},
        {"post comp.a comp.b", 1},
        {"post comp.a comp.b control", 1},
    };
    std::size_t handed_before = 0;
    for (const auto& [line, status] : cases) {
        SCOPED_TRACE(std::string(line) + " " + std::to_string(status));
        transport_status = status;
        in_forum("comp.a");
        answers("Refused\rtext\r/s\r");
        std::string said = run(line);
        EXPECT_EQ(said.find("Queued"), std::string::npos) << said;
        EXPECT_EQ(said.find("Message posted"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(work_file()));
        EXPECT_EQ(handed.size(), handed_before + 1);  // once, whatever the list
        handed_before = handed.size();
        EXPECT_EQ(posted(), 0);
        EXPECT_EQ(n().call.posted_this_call, 0);
        EXPECT_EQ(keys_left(), "");
    }
}

TEST_F(posting_test, TheSpoolsNewsPostRunsTheNewsEntry) {
    in_forum("comp.a");
    const std::string article = (t.root() / "an-article").string();
    write_file(article, "Subject: x\n\nbody\n");
    const std::pair<int, int> cases[] = {{0, 0}, {3, -1}, {-1, -1}};
    for (const auto& [status, result] : cases) {
        transport_status = status;
        EXPECT_EQ(n().msg.forums.ops->news_post(n(), "comp.a", article), result) << status;
    }
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].group, "_system");
    EXPECT_EQ(handed[0].entry, "news");
    EXPECT_EQ(handed[0].argument, article);
    EXPECT_EQ(handed[0].input, article);
    EXPECT_TRUE(handed[0].redirect);
    EXPECT_EQ(handed[0].article, "Subject: x\n\nbody\n");
}

TEST_F(posting_test, AnonymousPostsWhereTheForumAndTheCallerAllowThem) {
    n().cfg.comment = "X-Posted-On: %n";
    in_forum("anon");
    answers("Nameless\rtext\r/\rs anon\r");
    run("post");
    std::string article = board_file("anon", 1);
    EXPECT_NE(article.find("From: anonymous@testnode\n"), std::string::npos) << article;
    EXPECT_EQ(article.find("alice"), std::string::npos) << article;
    EXPECT_EQ(article.find("X-Posted-On"), std::string::npos);  // no comment line either
    EXPECT_NE(events().find("Anonymous Post 1 on anon"), std::string::npos) << events();

    struct refused_case {
        const char* forum;
        bool may_post_anonymously;
        const char* answer;
        bool posted;
    };
    // board's anon level (10) is above the caller's; anon refuses a caller without the flag.
    const refused_case cases[] = {
        {"board", true, "n\r", false},
        {"board", true, "y\r", true},
        {"anon", false, "y\r", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.forum) + c.answer);
        users::set_flag(*n().call.current_user, users::flag::uf_anonymous,
                        c.may_post_anonymously ? 1 : 0);
        in_forum(c.forum);
        const std::int32_t high = forum(c.forum).high;
        answers(std::string("Named\rtext\r/\rs anon\r") + c.answer);
        std::string said = run("post");
        EXPECT_NE(said.find(std::string("Can't save anonymous on ") + c.forum + ".. Continue? "),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("Message posted.") != std::string::npos, c.posted);
        if (c.posted) {
            article = board_file(c.forum, high + 1);
            EXPECT_NE(article.find("From: alice (alice)\nX-Posted-On: testnode\n"),
                      std::string::npos)
                << article;
        } else {
            EXPECT_FALSE(board_has(c.forum, high + 1));
        }
    }
    EXPECT_EQ(count_of(events(), "Anonymous Post"), 1);
    EXPECT_EQ(keys_left(), "");
}

// A number that is taken by the time the article is written (a name another node made, which
// the range did not count) is left alone; the article takes the next one.
TEST_F(posting_test, ATakenNumberIsNeverWrittenOver) {
    ASSERT_EQ(::symlink((t.root() / "nowhere").c_str(), (news_dir("board") / "4").c_str()), 0);
    in_forum("board");
    ASSERT_EQ(forum("board").high, 3);
    answers("Next free\rtext\r/s\r");
    run("post");
    EXPECT_TRUE(fs::is_symlink(news_dir("board") / "4"));
    EXPECT_FALSE(fs::exists(t.root() / "nowhere"));
    EXPECT_NE(board_file("board", 5).find("Subject: Next free\n"), std::string::npos);
    EXPECT_EQ(forum("board").high, 5);
}

// A write that fails leaves no article (whole or in part) and no post counted: also when only the
// board's directory could not be made to keep the new name.
TEST_F(posting_test, AFailedWriteLeavesNoArticleAndCountsNoPost) {
    namespace faults = platform::faults;
    struct failure_case {
        faults::op which;
        int error;
        bool on_the_board;  // only the calls on the board's directory count
        const char* logged;
    };
    const failure_case cases[] = {
        {faults::op::write, ENOSPC, false, "Disk Full"},
        {faults::op::fsync, EIO, true, "write text"},
    };
    in_forum("board");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        answers("Too big\rtext\r/s\r");
        faults::arm({c.which, 1, faults::action::fail, c.error});
        if (c.on_the_board) faults::only_on(news_dir("board").string());
        std::string said = run("post");
        faults::disarm();
        EXPECT_EQ(said.find("Message posted"), std::string::npos) << said;
        EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "2", "3"}));
        EXPECT_NE(read_file(t.root() / "kestle/admin/errors").find(c.logged), std::string::npos)
            << read_file(t.root() / "kestle/admin/errors");
        EXPECT_EQ(forum("board").high, 3);
        EXPECT_EQ(posted(), 0);
        EXPECT_EQ(message_counter(), "0");
        EXPECT_EQ(keys_left(), "");
    }
}

// A link planted under the work file's name is not written through: the article goes into a
// new file of the caller's own, and the file the link named stays as it was.
TEST_F(posting_test, TheWorkFileIsMadeNewInTheHomeDirectory) {
    write_file(t.root() / "precious", "not to be touched\n");
    fs::create_directories(work_file().parent_path());
    fs::create_symlink(t.root() / "precious", work_file());
    in_forum("comp.a");
    answers("Through a link\rtext\r/s\r");
    run("post");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_NE(handed[0].article.find("Subject: Through a link\n"), std::string::npos);
    EXPECT_EQ(read_file(t.root() / "precious"), "not to be touched\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(work_file())));
}

TEST_F(posting_test, AFollowupQuotesTheArticleAndRefersToIt) {
    in_forum("general");
    write_file(news_dir("general") / "12",
               "From: bob@far.away\nSubject: Old modems\nNewsgroups: general\n"
               "Message-ID: <modems.1@far.away>\n\nMine still works.\nAt 2400.\n");
    answers("12\rf\rs\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Subject: Re: Old modems\n\nNOTE - Please delete any unnecessary text in "
                        "the\n       quoted message, as it tends to get annoying...\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\n[...5 Lines...]\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Message posted.\n"), std::string::npos) << said;
    const std::string article = board_file("general", 13);
    EXPECT_NE(article.find("Newsgroups: general\nSubject: Re: Old modems\n"), std::string::npos)
        << article;
    EXPECT_NE(article.find("References: <modems.1@far.away>\n"), std::string::npos) << article;
    EXPECT_EQ(article.find("In-Reply-To"), std::string::npos);
    EXPECT_NE(article.find("\n\nbob@far.away writes:\n\n> Mine still works.\n> At 2400.\n\n"),
              std::string::npos)
        << article;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(posting_test, FollowupsThatGoElsewhereOrNowhere) {
    struct followup_case {
        const char* followup_to;
        const char* keys;  // after the article is shown
        const char* shows;
        const char* lands_in;  // the forum that gets the followup, or none
    };
    const followup_case cases[] = {
        {"poster", "f\ry\r",
         "Send MAIL followup to author? y\n\nTo: bob@far.away\nSubject: Re: Where to\n", nullptr},
        {"Sender", "f\rn\r", "Send MAIL followup to author? n\n", nullptr},
        {"/dev/null", "f\r", "f\nCan't followup.\n", nullptr},
        {"tech", "f\ry\rs\r", "Direct followup to tech? y\n", "tech"},
        {"tech", "f\rn\r", "Direct followup to tech? n\n", nullptr},
        {"", "f tech\rs\r", "Message posted.\n", "tech"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.followup_to) + " " + c.keys);
        std::string extra =
            *c.followup_to ? std::string("Followup-To: ") + c.followup_to + "\n" : std::string();
        write_file(news_dir("general") / "12", "From: bob@far.away\nSubject: Where to\n" + extra +
                                                   "Message-ID: <where@far.away>\n\nHere?\n");
        in_forum("general");
        const std::int32_t tech_high = forum("tech").high;
        answers(std::string("12\r") + c.keys + "q\r");
        std::string said = run("read");
        EXPECT_NE(said.find(c.shows), std::string::npos) << said;
        EXPECT_EQ(board_has("tech", tech_high + 1), c.lands_in != nullptr);
        EXPECT_EQ(current_name(), "general");
        EXPECT_EQ(keys_left(), "");
    }
    EXPECT_EQ(names_in("general"), (std::vector<std::string>{"10", "11", "12"}));
}

TEST_F(posting_test, AFollowupQuotingTooMuchIsRefused) {
    n().cfg.maxquote = 3;
    in_forum("general");
    answers("12\rf\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Message too long to followup.\n"), std::string::npos) << said;
    EXPECT_EQ(names_in("general"), (std::vector<std::string>{"10", "11", "12"}));
}

// An article that is not there (gone since the listing, say) quotes nothing: the followup is
// refused rather than starting the editor on the text it held from before.
TEST_F(posting_test, AFollowupToAnArticleThatIsGoneIsRefused) {
    fs::remove(news_dir("general") / "11");
    auto& e = n().msg.edit;
    e.edit_count = 1;
    e.line(1) = "A letter of the caller's, not for the forum.";
    in_forum("general");
    answers("12\r11\rf\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Article 11 is not available.\n"), std::string::npos) << said;
    EXPECT_NE(said.find("f\nCan't followup.\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Lines...]"), std::string::npos) << said;
    EXPECT_EQ(names_in("general"), (std::vector<std::string>{"10", "12"}));
    EXPECT_EQ(keys_left(), "");
}

TEST_F(posting_test, TheAuthorCancelsABoardArticleAndNobodyElseDoes) {
    write_file(news_dir("board") / "2", "From: alice (alice)\nSubject: Mine\n\nmine\n");
    in_forum("board");
    answers("2\rcan\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("\nFrom: alice (alice)\nSubject: Mine\n\nCancel 2 on board? y\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "3"}));
    EXPECT_NE(events().find("Cancel 2 on board"), std::string::npos);

    // Somebody else's article stays, and so does one whose sender only begins like alice.
    for (const char* from : {"bob@far.away", "alicia@far.away (Alicia)"}) {
        SCOPED_TRACE(from);
        write_file(news_dir("board") / "3", std::string("From: ") + from + "\nSubject: His\n\nx\n");
        answers("3\rcan\rq\r");
        said = run("read");
        EXPECT_NE(said.find(std::string("You are not ") + from + ", silly..\n"), std::string::npos)
            << said;
        EXPECT_TRUE(board_has("board", 3));
    }
    // The sysop cancels anybody's.
    n().call.privilege = 9;
    answers("3\rcan\ry\rq\r");
    said = run("read");
    EXPECT_NE(said.find("Cancel 3 on board? y\n"), std::string::npos) << said;
    EXPECT_FALSE(board_has("board", 3));
    EXPECT_EQ(keys_left(), "");
}

// A listing moves the current number past a gap; the cancel is still of the article shown.
TEST_F(posting_test, ACancelAfterAListingIsOfTheArticleShown) {
    write_file(news_dir("board") / "2", "From: alice (alice)\nSubject: Mine\n\nmine\n");
    articles("board", 5, 5);
    in_forum("board");
    answers("2\rl 3 4\rcan\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Cancel 2 on board? y\n"), std::string::npos) << said;
    EXPECT_EQ(names_in("board"), (std::vector<std::string>{"1", "3", "5"}));
    EXPECT_NE(events().find("Cancel 2 on board"), std::string::npos);
}

TEST_F(posting_test, CancellingTheLastArticleLeavesTheForum) {
    load("lonely\nnext\n");
    write_file(news_dir("lonely") / "1", "From: alice (alice)\nSubject: Only\n\nx\n");
    articles("next", 1, 1);
    in_forum("lonely");
    answers("1\rcan\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Cancel 1 on lonely? y\n"), std::string::npos) << said;
    EXPECT_NE(said.find("[Newsgroup next]"), std::string::npos) << said;
    EXPECT_EQ(forum("lonely").high, 0);
    EXPECT_EQ(keys_left(), "");
}

// A newsgroup's article goes from the spool, and the cancel goes to the transport through the
// forum "control", in the name of the caller.
TEST_F(posting_test, ACancelInANewsgroupSendsTheControlMessage) {
    news_article("comp.a", 2, "My own", "alice@testnode (alice)", "<mine.2@testnode>");
    n().msg.posting.anonymous = true;  // the last save was anonymous; the cancel is not
    in_forum("comp.a");
    answers("2\rcan\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Cancel 2 on comp.a? y\n"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(news_dir("comp.a") / "2"));
    ASSERT_EQ(handed.size(), 1u) << said;
    const std::string& control = handed[0].article;
    EXPECT_EQ(control.rfind("Path: alice\nNewsgroups: comp.a\nSubject: cancel <mine.2@testnode>\n"
                            "From: alice@testnode (alice)\nReply-To: alice@testnode (alice)\n"
                            "Control: cancel <mine.2@testnode>\nMessage-ID: <",
                            0),
              0u)
        << control;
    EXPECT_EQ(control.find("Message-ID: <mine.2@testnode>"), std::string::npos);
    EXPECT_NE(control.find("\n\nCancelled with Kestle by <alice@testnode>.\n"), std::string::npos);
    EXPECT_EQ(current_name(), "comp.a");
    EXPECT_TRUE(n().msg.posting.anonymous);
}

// However "control" is configured, the cancel message goes there and the reader goes on in the
// forum of the cancelled article.
TEST_F(posting_test, AfterACancelTheReaderIsStillInItsForum) {
    for (const char* control : {"control /type=USENET /spy=+", "control"}) {
        SCOPED_TRACE(control);
        load(std::string("comp.a /type=USENET\n") + control + "\n");
        fs::create_directories(news_dir("control"));
        news_article("comp.a", 2, "My own", "alice@testnode (alice)", "<mine.2@testnode>");
        news_article("comp.a", 3, "Somebody's");
        in_forum("comp.a");
        answers("2\rcan\ry\r#\rq\r");
        std::string said = run("read");
        EXPECT_NE(said.find("Cancel 2 on comp.a? y\n"), std::string::npos) << said;
        EXPECT_NE(said.find("#\ncomp.a: ranges 1-3, "), std::string::npos) << said;
        EXPECT_NE(board_file("control", 1).find("Control: cancel <mine.2@testnode>\n"),
                  std::string::npos);
        EXPECT_EQ(current_name(), "comp.a");
        EXPECT_EQ(keys_left(), "");
        fs::remove_all(news_dir("control"));
    }
}

// A caller who answers each prompt when asked, as the patient one does, and whose line drops the
// moment a text has gone out to him: the next text sent finds no carrier, and the call ends
// there.
class line_lost_after final : public platform::line_port {
  public:
    line_lost_after(platform::fake_clock& clock, std::string keys, std::string text)
        : clock_(clock), waits_(clock.waits()), keys_(std::move(keys)), text_(std::move(text)) {}

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (!char_ready()) return -1;
        int c = static_cast<unsigned char>(keys_.front());
        keys_.erase(0, 1);
        waits_ = clock_.waits();
        return c;
    }
    void put_char(unsigned char b) override { sent_.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return sent_.find(text_) == std::string::npos; }
    bool char_ready() override { return !keys_.empty() && clock_.waits() > waits_; }
    int peek_char() override {
        return char_ready() ? static_cast<unsigned char>(keys_.front()) : -1;
    }
    void close() override {}

  private:
    platform::fake_clock& clock_;
    int waits_;
    std::string keys_, text_, sent_;
};

struct lost_case {
    const char* how;
    const char* forum;  // current when the post command is typed
    const char* command;
    const char* lost_at;  // the text that found the line gone (the caller hung up after /s)
    int board_article;    // the number the article has in board, or 0
    std::size_t handed;   // hand-overs to the transport
    const char* counter;  // the system's message counter afterwards
    int exit_code;
};
void PrintTo(const lost_case& c, std::ostream* os) {
    *os << c.how;
}

class posting_lost_test : public posting_test, public ::testing::WithParamInterface<lost_case> {};

// The call ends while the caller is being told about his post: the article is there whole, and
// it is counted everywhere (the caller's record that the end of the call saves, the call's mark
// in the callers log, the system's message counter).
TEST_P(posting_lost_test, ThePostIsCountedWhenTheCallEndsAsTheCallerIsTold) {
    const lost_case& c = GetParam();
    in_forum(c.forum);
    t.go_remote(std::make_unique<line_lost_after>(t.clock(), "Last words\rtext\r/s\r", "/s\r\n"));
    patient_ = nullptr;
    forget_shown();
    std::optional<core::run_ending> ending =
        ending_of([&] { shell::dispatch_line(n(), c.command); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->reason, "LOST");
    // The console sees what the line no longer took.
    EXPECT_NE(shown().find(std::string("/s\n") + c.lost_at + "\n[carrier lost]\n"),
              std::string::npos)
        << shown();
    EXPECT_EQ(finish_run(n(), *ending), c.exit_code);

    if (c.board_article) {
        EXPECT_NE(board_file("board", c.board_article).find("\n\ntext\n"), std::string::npos);
    }
    EXPECT_EQ(names_in("board").size(), 3u);  // kept at three
    EXPECT_EQ(handed.size(), c.handed);
    EXPECT_FALSE(fs::exists(work_file()));
    EXPECT_EQ(message_counter(), c.counter);
    ASSERT_FALSE(saved_users.empty());
    EXPECT_EQ(saved_users.back().posted, 1);
    EXPECT_NE(read_file(n().cfg.callers_file).find("alice <5+>"), std::string::npos)
        << read_file(n().cfg.callers_file);
}

const lost_case lost_cases[] = {
    {"InABoard", "board", "post", "Message posted.\n", 4, 0, "1", 0},
    {"InANewsgroup", "comp.a", "post", "           (Queued for outgoing newsfeed)\n", 0, 1, "1", 7},
    {"InACrosspost", "board", "post board comp.a", "           (Queued for outgoing newsfeed)\n", 4,
     1, "2", 7},
};
INSTANTIATE_TEST_SUITE_P(Endings, posting_lost_test, ::testing::ValuesIn(lost_cases),
                         [](const auto& info) { return std::string(info.param.how); });

TEST(from_names_user, OnlyAWholeAddressOfTheLoginNameCounts) {
    const std::pair<const char*, bool> cases[] = {
        {"bob@sample (Bob)", true},
        {"BOB@SAMPLE", true},
        {"bob", true},
        {"bob (The Builder)", true},
        {"Bob Builder <bob@far.away>", true},
        {"far!away!bob", true},
        {"bob%gate@far.away", true},
        {"\"bob\"@far.away", true},
        {"bobby@sample (Bobby)", false},
        {"alice@bob.example", false},
        {"rebob@sample", false},
        {"bob.smith@sample", false},
        {"mallory@sample (bob)", false},
        {"\"bob\" <mallory@sample>", false},
        {"bob!mallory@sample", false},
        {"", false},
    };
    for (const auto& [from, names_bob] : cases)
        EXPECT_EQ(messages::from_names_user(from, "bob"), names_bob) << from;
    EXPECT_FALSE(messages::from_names_user("anybody", ""));
}

}  // namespace
}  // namespace kestle::testing
