// Topic collections: one topic shown by name, refused names, names cut to the path width,
// sub-collections with their own menu and label, and the "Topic?" loop with the answers that
// leave it.
#include <string>

#include "node/node.h"
#include "shell/commands.h"
#include "shell/topics.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

const char* const help_menu = "Help on: keys, mail, forwarding\n";
const char* const mail_menu = "Mail topics: send\n";

class topics_test : public shell_fixture {
  protected:
    topics_test() {
        put("help/menu", help_menu);
        put("help/keys", "About keys\n");
        put("help/forwardi", "About forwarding\n");
        put("help/mail/menu", mail_menu);
        put("help/mail/send", "How to send\n");
        put("help/.hidden", "a hidden file\n");
        put("help/x..y", "a dotted file\n");
        put("help/forums", "About forums\n");
    }
};

struct topic_case {
    const char* topic;
    std::string shown;
};

TEST_F(topics_test, ShowsOneTopic) {
    const std::string none = "No information on that topic.\n";
    const topic_case cases[] = {
        {"keys", "About keys\n"},
        {"KEYS", "About keys\n"},
        {"menu", help_menu},
        {"forwarding", "About forwarding\n"},  // found by its first eight characters
        {"forwardi", "About forwarding\n"},
        {"forwardingly", "About forwarding\n"},
        {"mail send", "How to send\n"},  // the words of a topic name a path
        {"MAIL SEND", "How to send\n"},
        {"a/b", ""},  // refused without a word
        {"mail/send", ""},
        {"..\\x", ""},
        {".hidden", ""},
        {"..", ""},
        {"x..y", none},  // a name with two dots is never looked up
        {"nothing", none},
        {"mail nothing", none},
        {"keys more", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        forget_shown();
        shell::show_topic(n(), "help", "", c.topic);
        EXPECT_EQ(shown(), c.shown);
    }
}

TEST_F(topics_test, EveryPartOfTheNameIsCutToThePathWidth) {
    put("informat/longtopi", "long and long\n");
    put("help/mail/forw", "forwarding mail\n");
    shell::show_topic(n(), "information", "", "longtopicname");
    EXPECT_EQ(shown(), "long and long\n");
    forget_shown();
    n().cfg.pathwidth = 4;
    shell::show_topic(n(), "help", "", "mail forwarding");
    EXPECT_EQ(shown(), "forwarding mail\n");
    forget_shown();
    n().cfg.pathwidth = 14;  // a wider file system finds no file of the long name
    shell::show_topic(n(), "help", "", "forwarding");
    EXPECT_EQ(shown(), "No information on that topic.\n");
}

TEST_F(topics_test, ASubCollectionIsBrowsedWithItsOwnLabel) {
    answers("send\r?\rq\r");
    shell::show_topic(n(), "help", "", "mail");
    EXPECT_EQ(shown(), std::string(mail_menu) + "\nMAIL Topic? send\n" + "How to send\n" +
                           "\nMAIL Topic? ?\n" + mail_menu + "\nMAIL Topic? q\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(topics_test, ANestedSubCollectionIsLabelledByItsLastPart) {
    put("help/mail/lists/menu", "Mailing lists: join\n");
    put("help/mail/lists/join", "How to join a list\n");
    // Named at the prompt by a path of two words, then left back to the outer prompt.
    answers("mail lists\rjoin\rq\rq\r");
    shell::dispatch_line(n(), "help");
    EXPECT_EQ(shown(), std::string(help_menu) + "\nTopic? mail lists\n" +
                           "Mailing lists: join\n\nLISTS Topic? join\nHow to join a list\n" +
                           "\nLISTS Topic? q\n" + "\nTopic? q\n");
    forget_shown();
    // Named on the line, one level at a time.
    answers("q\r");
    shell::dispatch_line(n(), "help mail lists");
    EXPECT_EQ(shown(), "Mailing lists: join\n\nLISTS Topic? q\n");
    forget_shown();
    shell::dispatch_line(n(), "help mail lists join");
    EXPECT_EQ(shown(), "How to join a list\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(topics_test, TheHelpCommandTakesItsTopicFromTheLine) {
    // One topic and no prompt: nothing is read from the keyboard.
    const topic_case cases[] = {
        {"help keys", "About keys\n"},
        {"h keys", "About keys\n"},
        {"help mail send", "How to send\n"},
        {"HELP Mail Send", "How to send\n"},
        {"help nothing", "No information on that topic.\n"},
        {"*", "About forums\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        forget_shown();
        auto ending = ending_of([&] { shell::dispatch_line(n(), c.topic); });
        EXPECT_FALSE(ending.has_value());
        EXPECT_EQ(shown(), c.shown);
    }
    // A sub-collection named on the line is browsed at its own prompt.
    forget_shown();
    answers("q\r");
    shell::dispatch_line(n(), "help mail");
    EXPECT_EQ(shown(), std::string(mail_menu) + "\nMAIL Topic? q\n");
}

TEST_F(topics_test, TheTopicLoopShowsTopicsUntilTheCallerLeaves) {
    answers("keys\r?\rnothing\rq\r");
    shell::dispatch_line(n(), "help");
    EXPECT_EQ(shown(), std::string(help_menu) + "\nTopic? keys\n" + "About keys\n" +
                           "\nTopic? ?\n" + help_menu + "\nTopic? nothing\n" +
                           "No information on that topic.\n" + "\nTopic? q\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(topics_test, AnswersThatLeaveTheTopicLoop) {
    const char* const leaving[] = {"", "q", "Q", " keys", ".keys", "a/b", "a\\b", "*", "ke*"};
    for (const char* answer : leaving) {
        SCOPED_TRACE(answer);
        forget_shown();
        answers(std::string(answer) + "\r");
        auto ending = ending_of([&] { shell::browse_topics(n(), "help", "", ""); });
        EXPECT_FALSE(ending.has_value());
        EXPECT_EQ(shown(), std::string(help_menu) + "\nTopic? " + answer + "\n");
        EXPECT_EQ(keys_left(), "");
    }
    // Answers that only look like leaving are topics.
    forget_shown();
    answers("quit\r?x\rq\r");
    shell::browse_topics(n(), "help", "", "");
    EXPECT_EQ(shown(), std::string(help_menu) + "\nTopic? quit\n" +
                           "No information on that topic.\n" + "\nTopic? ?x\n" + help_menu +
                           "\nTopic? q\n");
}

TEST_F(topics_test, TheWordsCollectionHasSubCollectionsToo) {
    put("words/guide/menu", "The guide: start\n");
    put("words/guide/start", "Start here\n");
    answers("start\r\r");
    shell::dispatch_line(n(), "guide");
    EXPECT_EQ(shown(), "The guide: start\n\nGUIDE Topic? start\nStart here\n\nGUIDE Topic? \n");
    forget_shown();
    shell::dispatch_line(n(), "guide start");
    EXPECT_EQ(shown(), "Start here\n");
}

TEST_F(topics_test, AMissingMenuSaysThereIsNoInformation) {
    answers("q\r");
    shell::browse_topics(n(), "info", "", "");
    EXPECT_EQ(shown(), "No information on that topic.\n\nTopic? q\n");
}

}  // namespace
}  // namespace kestle::testing
