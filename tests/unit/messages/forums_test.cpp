// The forum table of a run: loading the configuration files (and the faults that stop the
// start-up), the general forum, selection by name and alias, the news source opened on
// selection, the access check with its refusals, and group membership.
#include <sys/stat.h>

#include <string>

#include "forum_fixture.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "shell/templates.h"
#include "users/groups.h"

namespace kestle::testing {
namespace {

using messages::forum_access;
using messages::select_forum;

class forums_test : public forum_fixture {
  protected:
    // Loads and gives the console line and exit code when the start-up stops.
    std::optional<core::run_ending> loading() {
        t.console().screen.clear();
        return ending_of([&] { messages::load_forums(n()); });
    }
};

TEST_F(forums_test, EveryFileOfTheSettingIsOneSetInItsOrder) {
    put("system/local", "DEFAULT /dir=" + spool() + "\nboard\nsysop /read=9\n");
    put("system/news", "DEFAULT /type=NNTP\ncomp.lang.c\n");
    n().cfg.forums = {"local", "news"};
    EXPECT_FALSE(loading());
    const auto& sets = n().msg.forums.sets;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].defaults.name, "local");
    ASSERT_EQ(sets[0].forums.size(), 2u);
    EXPECT_EQ(sets[0].forums[1].name, "sysop");
    EXPECT_EQ(sets[1].defaults.name, "news");
    ASSERT_EQ(sets[1].forums.size(), 1u);
    EXPECT_EQ(sets[1].forums[0].type, config::forum_nntp);
    EXPECT_EQ(n().cfg.general, "board");  // the first forum, as none was set
    EXPECT_EQ(n().msg.forums.current(), nullptr);
}

TEST_F(forums_test, TheGeneralForum) {
    struct general_case {
        const char* first_file;
        const char* general;
        const char* becomes;
    };
    const general_case cases[] = {
        {"a /dir=x\nb /dir=y\n", "", "a"},
        {"a /dir=x\nb /dir=y\n", "b", "b"},  // a setting is kept
        // A first file without forums: the first forum of the table.
        {"# nothing here\n", "", "later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_file);
        put("system/one", c.first_file);
        put("system/two", "later /dir=z\n");
        n().cfg.forums = {"one", "two"};
        n().cfg.general = c.general;
        EXPECT_FALSE(loading());
        EXPECT_EQ(n().cfg.general, c.becomes);
    }
    // No forum anywhere: the setting stays empty and the first call finds no forum to start in.
    put("system/one", "DEFAULT /dir=x\n");
    n().cfg.forums = {"one"};
    n().cfg.general = "";
    EXPECT_FALSE(loading());
    EXPECT_EQ(n().cfg.general, "");
    EXPECT_EQ(select_forum(n(), n().cfg.general), 0);
    EXPECT_EQ(n().msg.forums.current(), nullptr);
}

TEST_F(forums_test, AFileThatCannotBeReadStopsTheStartUp) {
    std::string dir = path_of("system");
    std::filesystem::create_directories(dir + "/adir");
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    put("system/good", "a /dir=x\n");
    for (const char* name : {"missing", "adir", "pipe"}) {
        SCOPED_TRACE(name);
        n().cfg.forums = {"good", name};
        auto e = loading();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->what, core::run_ending::kind::terminate);
        EXPECT_EQ(e->code, n().cfg.fail);
        EXPECT_EQ(as_written(t.console().screen),
                  "kestle -- Can't open forum configuration file, " + dir + "/" + name + "\n");
    }
}

TEST_F(forums_test, AFaultInAFileStopsTheStartUpWithItsLine) {
    put("system/forums", "ok /dir=x\nbad<name /dir=y\n");
    n().cfg.fail = 77;
    auto e = loading();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 77);
    EXPECT_EQ(as_written(t.console().screen),
              "kestle -- illegal character in newsgroup name: bad<name\n");
    put("system/forums", "nodir\n");
    e = loading();
    ASSERT_TRUE(e);
    EXPECT_EQ(as_written(t.console().screen), "kestle -- forum \"nodir\" has no /dir defined\n");
}

TEST_F(forums_test, LongLinesAreCutAtTheirLimitAndTheirRestPassedOver) {
    // A 600-character line: what lies beyond 511 characters is not read as a line of its own.
    std::string line = "a /dir=x /name=" + std::string(600 - 15, 'n');
    put("system/forums", line + "/dir\nb /dir=y\n");
    EXPECT_FALSE(loading());
    ASSERT_EQ(n().msg.forums.sets.size(), 1u);
    const auto& forums = n().msg.forums.sets[0].forums;
    ASSERT_EQ(forums.size(), 2u);
    EXPECT_EQ(forums[0].title.size(), 511u - 15u);
    EXPECT_EQ(forums[1].name, "b");
}

TEST_F(forums_test, SelectionByNameOrAliasIgnoringCase) {
    standard_forums();
    struct select_case {
        const char* name;
        int result;
        const char* current;
    };
    const select_case cases[] = {
        {"GENERAL", 1, "general"}, {"Technical", 1, "tech"}, {"tech", 1, "tech"},
        {"nothing", 0, "tech"},    {"", 0, "tech"},          {"general", 1, "general"},
        {"techn", 0, "general"},  // no starts of names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_forum(n(), c.name), c.result);
        EXPECT_EQ(current_name(), c.current);
    }
    // The range comes with the selection.
    ASSERT_EQ(select_forum(n(), "general"), 1);
    EXPECT_EQ(forum("general").low, 10);
    EXPECT_EQ(forum("general").high, 20);
}

TEST_F(forums_test, TheFirstMatchWins) {
    load("one /alias=dup\ndup\n");
    ASSERT_EQ(select_forum(n(), "DUP"), 1);
    EXPECT_EQ(current_name(), "one");
}

TEST_F(forums_test, WithoutACurrentForumAnUnknownNameSelectsTheFirst) {
    standard_forums();
    EXPECT_EQ(select_forum(n(), "nothing"), 1);
    EXPECT_EQ(current_name(), "general");
}

TEST_F(forums_test, AForumWhoseSourceDoesNotOpenStaysCurrent) {
    load("here\nremote /type=NNTP\nodd /type=bogus\n");
    ASSERT_EQ(select_forum(n(), "here"), 1);
    EXPECT_EQ(select_forum(n(), "remote"), 0);
    EXPECT_EQ(current_name(), "remote");
    // An unrecognised type has no source at all: refused, not read through another's.
    EXPECT_EQ(select_forum(n(), "odd"), 0);
    EXPECT_EQ(current_name(), "odd");
    ASSERT_NE(n().msg.forums.ops, nullptr);
    EXPECT_NE(n().msg.forums.ops, &messages::local_spool_ops());
    EXPECT_LT(n().msg.forums.ops->news_open(n()), 0);
}

struct access_case {
    const char* forum_options;
    int level;
    const char* groups;
    int privilege;
    bool may_post;  // the flags of posting on local forums and to Usenet
    const char* action;
    int result;
    const char* says;
};

TEST_F(forums_test, TheAccessCheck) {
    const access_case cases[] = {
        {"/read=0 /post=1", 1, "", 0, true, "read", 1, ""},
        {"/read=0 /post=1", 1, "", 0, true, "POST on", 1, ""},
        {"/post=5", 3, "", 0, true, "POST on", 0, "\nNeed level 5 to POST on board.\n"},
        {"/read=2", 0, "", 0, true, "read", 0, "\nNeed validation to read board.\n"},
        {"/read=2", 0, "", 0, true, "", 0, ""},  // silent
        {"/read=2", 2, "", 0, true, "read", 1, ""},
        {"/post=0", 0, "", 0, false, "POST on", 0, "\nYou are not authorized to POST.\n"},
        {"/post=0", 0, "", 0, false, "read", 1, ""},
        {"/type=usenet /post=0", 0, "", 0, false, "POST on", 0,
         "\nYou are not authorized to POST to Usenet.\n"},
        {"/type=nntp /post=0", 0, "", 0, false, "POST on", 1, ""},
        {"/group=7", 5, "3 7", 0, true, "read", 1, ""},
        {"/group=7", 5, "3,4", 0, true, "read", 0, "\nNot in proper group.\n"},
        {"/group=7", 5, "3,4", 0, true, "", 0, ""},
        {"/group=7", 5, "", 9, true, "read", 1, ""},  // the sysop is in every group
        // The level is checked before the group, even for the sysop.
        {"/group=7 /read=10", 5, "7", 9, true, "read", 0, "\nNeed level 10 to read board.\n"},
        {"/group=", 5, "", 0, true, "read", 1, ""},  // an empty group list names no group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.forum_options) + " / " + c.action);
        load(std::string("board /dir=") + spool() + "/board " + c.forum_options + "\n");
        // The check needs the forum current, not its source open (an NNTP forum's is not).
        n().msg.forums.current_set = n().msg.forums.current_forum = 0;
        auto& u = *n().call.current_user;
        u.access_level = static_cast<std::int8_t>(c.level);
        u.groups = c.groups;
        users::set_flag(u, users::flag::uf_post_local, c.may_post ? 1 : 0);
        users::set_flag(u, users::flag::uf_post_usenet, c.may_post ? 1 : 0);
        n().call.privilege = c.privilege;
        forget_shown();
        EXPECT_EQ(forum_access(n(), c.action), c.result);
        EXPECT_EQ(shown(), c.says);
    }
}

struct group_case {
    const char* wanted;
    const char* member_of;
    bool in;
};

TEST(groups, AnyNumberOfOneListInTheOther) {
    const group_case cases[] = {
        {"7", "7", true},
        {"1,2,3", "5 3", true},
        {"1 2", "2", true},
        {"1\t2", "4,2", true},
        {"07", "7", true},  // numbers, not words
        {"7", "17", false},
        {"7", "", false},
        {"", "7", false},
        {"staff", "staff", false},  // an item that is no number names no group
        {"staff", "", false},
        {"x,7", "abc 7", true},
        {"12abc", "12", true},                         // read as far as the digits go
        {"99999999999999999999", "2147483648", true},  // held at the same bound
        {" , ,", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + " / " + c.member_of);
        EXPECT_EQ(users::in_groups(c.wanted, c.member_of), c.in);
    }
    EXPECT_TRUE(users::no_groups(""));
    EXPECT_TRUE(users::no_groups(" ,\t"));
    EXPECT_FALSE(users::no_groups(" 1"));
}

// The forum escapes: %[ and %] the range, %= the current article held within it, %+ the next.
TEST_F(forums_test, TheForumEscapesOfTemplates) {
    standard_forums();
    auto expanded = [&](std::int32_t current) {
        n().msg.forums.current_article = current;
        std::string out;
        shell::expand_template(n(), "%N %[-%] %= %+ %B", &out, 0);
        return out;
    };
    EXPECT_EQ(expanded(15), " -   ");  // no forum current: the escapes give nothing
    ASSERT_EQ(select_forum(n(), "general"), 1);
    EXPECT_EQ(expanded(15), "general 10-20 15 16 General talk");
    EXPECT_EQ(expanded(9), "general 10-20 10 10 General talk");
    EXPECT_EQ(expanded(20), "general 10-20 20 20 General talk");
    EXPECT_EQ(expanded(25), "general 10-20 20 20 General talk");
    ASSERT_EQ(select_forum(n(), "tech"), 1);
    EXPECT_EQ(expanded(0), "tech 1-3 1 1 [Newsgroup tech]");
}

}  // namespace
}  // namespace kestle::testing
