// The news reader: read, browse, new and rn over a spool of article files; numbers in and out
// of range, the end of a forum in the line and the new-scan styles, quitting in the hot-key
// style, the walk from forum to forum with and without a join list, catching up and
// unsubscribing, searching and listing with their continuations, and the keys that answer the
// pager during an article.
#include <string>

#include "config/text.h"
#include "core/call.h"
#include "forum_fixture.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "messages/reader.h"
#include "messages/reader_commands.h"

namespace kestle::testing {
namespace {

class reader_test : public forum_fixture {
  protected:
    reader_test() {
        standard_forums();
        EXPECT_EQ(messages::select_forum(n(), "general"), 1);
    }

    // A body of so many lines that the pager stops it when a page holds six (the others fit).
    void long_article(const std::string& forum, int number) {
        std::string body;
        for (int i = 1; i <= 10; ++i)
            body += "line " + std::to_string(i) + "\n";
        article(forum, number, forum + " " + std::to_string(number), "bob@far.away", body);
    }

    const std::string scan_prompt = "\n[RET] 10-20, Quit: ";
    const std::string scan_end_prompt = "\nPost, Titles, [10-20] Quit: ";
};

TEST_F(reader_test, ReadStartsAtTheFirstNewArticleAndNumbersChooseOthers) {
    answers("\r17\r25\rq\r");
    std::string said = run("read");
    const std::string start = "\nGeneral talk\n\n(11 new messages / begin reading at 10)\n" +
                              scan_prompt + "\n\nPost: 10 of 20\n";
    EXPECT_EQ(said.substr(0, start.size()), start);
    EXPECT_NE(said.find("Post: 10 of 20\nFrom: bob@far.away\nSubject: general 10\n"),
              std::string::npos);
    EXPECT_NE(said.find(scan_prompt + "17\n\nPost: 17 of 20\n"), std::string::npos) << said;
    EXPECT_NE(said.find(scan_prompt + "25\nMessage out of range.\n" + scan_prompt + "q\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(count_of(said, "Post: "), 2);
    EXPECT_EQ(current_name(), "general");  // reading stopped here
    EXPECT_EQ(keys_left(), "");
    EXPECT_FALSE(has_join_list());  // a caller without a list gets none
}

TEST_F(reader_test, ReturnAtTheLastArticleOfReadEndsTheMessagesAndAsksAgain) {
    answers("20\r\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Post: 20 of 20\n"), std::string::npos);
    EXPECT_NE(said.find(scan_end_prompt + "\n- End messages -\n" + scan_end_prompt + "q\n"),
              std::string::npos)
        << said;
}

TEST_F(reader_test, ReturnAtTheLastArticleOfNewGoesToTheNextJoinedForum) {
    join_list("general 19\ntech 3\nquiet 6\n");
    answers("\r\r\r");
    std::string said = run("new");
    EXPECT_NE(said.find("\nGeneral talk\n\n(1 new message / begin reading at 20)\n\nQs> \n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Post: 20 of 20\n"), std::string::npos);
    // The empty answer at the last article moves on without "End messages".
    EXPECT_NE(
        said.find("\nQs> Post here? \n\n[Newsgroup tech]\n\n(No new messages / highest is 3)\n"
                  "\nQs> Post here? \n\n[Newsgroup quiet]\n"
                  "(no new messages) Skipping quiet..\n"
                  "\n- 1 message read -\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("End messages"), std::string::npos);
    EXPECT_EQ(join_text(), "general 20\ntech 3\nquiet 6\n");
    // The scan's time is kept in the caller's record, which is saved.
    ASSERT_EQ(saved_users.size(), 1u);
    EXPECT_EQ(saved_users[0].last_newscan, static_cast<std::int32_t>(n().now()));
    EXPECT_EQ(current_name(), "general");  // the forum current before the scan
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, NewWithoutAJoinListShowsTheNojoinText) {
    put("text/nojoin", "Type JOIN to choose your forums.\n");
    EXPECT_EQ(run("new"), "Type JOIN to choose your forums.\n");
    EXPECT_EQ(run("rn"), "Type JOIN to choose your forums.\n");
    EXPECT_FALSE(has_join_list());
    EXPECT_TRUE(saved_users.empty());
}

TEST_F(reader_test, ReadWithoutAJoinListWalksTheForumsWithTheNewSwitch) {
    ASSERT_EQ(messages::select_forum(n(), "tech"), 1);
    answers("n\rn\r");
    std::string said = run("read");
    EXPECT_NE(said.find("\n[Newsgroup tech]\n\n(3 new messages / begin reading at 1)\n"),
              std::string::npos);
    // empty has no articles, staff is closed to the caller (silently), general lies before.
    EXPECT_NE(said.find("(no messages) Skipping empty..\n\n[Newsgroup quiet]\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("staff"), std::string::npos);
    EXPECT_EQ(said.find("General talk"), std::string::npos);
    EXPECT_EQ(current_name(), "tech");  // the walk ran out: back where it began
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, ReadWithAJoinListWalksTheJoinedForums) {
    join_list("general 20\nstaff 0\nquiet 4\n");
    n().call.current_user->groups = "7";
    answers("n\rn\rn\r");
    std::string said = run("read");
    EXPECT_NE(said.find("[Newsgroup quiet]\n\n(2 new messages"), std::string::npos) << said;
    EXPECT_NE(said.find("[Newsgroup staff]\n\n(2 new messages"), std::string::npos) << said;
    EXPECT_EQ(said.find("[Newsgroup tech]"), std::string::npos);
    // Nothing was shown, so nothing moved; staff's 0 became the place before its first article.
    EXPECT_EQ(join_text(), "general 20\nquiet 4\nstaff 0\n");
}

TEST_F(reader_test, TheStartPosition) {
    struct start_case {
        const char* list;
        const char* says;
        const char* saved;
    };
    const start_case cases[] = {
        {"general 15\n", "(5 new messages / begin reading at 16)", "general 15\n"},
        {"general 0\n", "(11 new messages / begin reading at 10)", "general 9\n"},
        // The forum's numbers began again below the caller's place.
        {"general 25\n", "(11 new messages / begin reading at 10)", "general 9\n"},
        {"general 20\n", "(No new messages / highest is 20)", "general 20\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        join_list(c.list);
        answers("q\r");
        std::string said = run("read");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(join_text(), c.saved);
    }
}

TEST_F(reader_test, RefusalsBeforeReading) {
    struct refusal_case {
        const char* command;
        const char* says;
    };
    const refusal_case cases[] = {
        {"read nothing", "\nnothing ?\nType * for a list.\n"},
        {"read empty", "\nNo messages on empty..\n"},
        {"browse staff", "\nNot in proper group.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.says);
    }
    join_list("general 3\n");
    EXPECT_EQ(run("new nothing"), "nothing ?\n");
    EXPECT_EQ(run("rn staff"), "\nNot in proper group.\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, BrowseQuitsTheWholeCommandAtTheForumPrompt) {
    answers("q");
    std::string said = run("browse");
    EXPECT_EQ(said, "-- 11 new messages in general, read now? \n");
    EXPECT_EQ(current_name(), "general");
}

TEST_F(reader_test, BrowseQuitsOnlyTheForumAtTheArticlePrompt) {
    answers("yqq");
    std::string said = run("browse");
    EXPECT_NE(said.find("-- 11 new messages in general, read now? \nPost: 10 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("End of article 10 (of 20) What next? \n"
                        "-- No messages on empty, skipping..\n"
                        "-- 2 new messages in quiet, read now? \n"),
              std::string::npos)
        << said;
    EXPECT_EQ(current_name(), "quiet");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, TheHotKeyArticlePrompt) {
    put("menus/browse", "[browse menu]\n");
    put("menus/short", "[short menu]\n");
    // ? at the forum prompt, then read; space for the next; : for a typed line; ? for the menu;
    // the last article; N there ends the forum.
    answers("?y :19\r?  zq");
    std::string said = run("browse");
    EXPECT_NE(said.find("read now? [short menu]\n-- 11 new messages in general, read now? \n"
                        "Post: 10 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("End of article 10 (of 20) What next? \n\nPost: 11 of 20\n"),
              std::string::npos);
    EXPECT_NE(said.find("End of article 11 (of 20) What next? \n: 19\n\nPost: 19 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("End of article 19 (of 20) What next? \n[browse menu]\n"
                        "End of article 19 (of 20) What next? \n\nPost: 20 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("(DONE) End of article 20, What next? \n"
                        "-- No messages on empty, skipping..\n"),
              std::string::npos)
        << said;
    EXPECT_NE(
        said.find("quiet, read now? \nType ? for menu.\n-- 2 new messages in quiet, read now? \n"),
        std::string::npos)
        << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, GotoCountsTheOtherForum) {
    answers("gtech\rq");
    std::string said = run("browse");
    // A forum never read is offered whole.
    EXPECT_EQ(said,
              "-- 11 new messages in general, read now? \nGoto newsgroup: tech\n"
              "-- 2 messages in tech, read now? \n");
    EXPECT_EQ(current_name(), "tech");
    // A name that is no forum goes back to the prompt of the forum there.
    answers("gnothing\rg\rq");
    said = run("browse");
    EXPECT_EQ(said,
              "-- 3 new messages in tech, read now? \nGoto newsgroup: nothing\n"
              "-- 3 new messages in tech, read now? \nGoto newsgroup: \n"
              "-- 3 new messages in tech, read now? \n");
    // A forum closed to the caller ends this forum's reading.
    answers("gstaff\r");
    said = run("browse");
    EXPECT_NE(said.find("Goto newsgroup: staff\n\nNot in proper group.\n"), std::string::npos)
        << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, CatchingUpInAJoinedForumRecordsIt) {
    join_list("general 12\ntech 1\n");
    answers("c\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Catch up ALL MESSAGES on general? y\n\n[Newsgroup tech]\n\n"
                        "(2 new messages / begin reading at 2)\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(join_text(), "general 20\ntech 1\n");
    EXPECT_EQ(current_name(), "tech");
}

TEST_F(reader_test, CatchingUpInAForumNotJoinedRecordsNothing) {
    join_list("tech 1\n");
    answers("c\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Catch up ALL MESSAGES on general? y\n\n[Newsgroup tech]\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(join_text(), "tech 1\n");
}

TEST_F(reader_test, DecliningACatchUpStays) {
    join_list("general 12\n");
    answers("c\rn\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Catch up ALL MESSAGES on general? n\n" + scan_prompt + "q\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(join_text(), "general 12\n");
}

TEST_F(reader_test, UnsubscribingLeavesTheForum) {
    join_list("general 12\ntech 1\n");
    answers("u\ry\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Unsubscribe to general? y\n\n[Newsgroup tech]\n"), std::string::npos)
        << said;
    EXPECT_EQ(join_text(), "tech 1\n");
}

TEST_F(reader_test, SearchingAndItsContinuation) {
    article("general", 12, "a needle here");
    article("general", 15, "none", "needle@far.away");
    answers("s needle\rs\rs\rs\r\rs NEEDLE\rq\r");
    std::string said = run("read");
    const std::string searching = "Searching for: NEEDLE\n";
    EXPECT_NE(said.find("s needle\n" + searching + "\nPost: 12 of 20\n"), std::string::npos);
    EXPECT_NE(said.find(scan_prompt + "s\n" + searching + "\nPost: 15 of 20\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find(scan_prompt + "s\n" + searching + "Not found.\n"), std::string::npos);
    // After "Not found." a search without a text asks for one; an empty answer ends it.
    EXPECT_NE(said.find(scan_prompt + "s\nSearch for: \n" + scan_prompt + "s NEEDLE\n" + searching +
                        "\nPost: 12 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(count_of(said, "Post: "), 3);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, ASearchDoesNotMoveTheReaderWhenItFindsNothing) {
    answers("14\r/nothing there\r\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Not found.\n" + scan_prompt + "\n\nPost: 15 of 20\n"), std::string::npos)
        << said;
}

TEST_F(reader_test, Listing) {
    answers("l\rl 12 14 from\rl 5 8\rl 30\rl 1 20 Bogus\rl 19 99 subject: of it\rq\r");
    std::string said = run("read");
    std::string subjects;
    for (int k = 10; k <= 20; ++k)
        subjects += "0" + std::to_string(k) + ": general " + std::to_string(k) + "\n";
    EXPECT_NE(said.find(scan_prompt + "l\n\n" + subjects + scan_prompt), std::string::npos) << said;
    EXPECT_NE(said.find("l 12 14 from\n\n012: bob@far.away\n013: bob@far.away\n"
                        "014: bob@far.away\n" +
                        scan_prompt),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("l 5 8\n" + scan_prompt), std::string::npos);  // before the forum: nothing
    EXPECT_NE(said.find("l 30\n\nEnd of messages.\nType \"LIST 10\" to list everything.\n"),
              std::string::npos);
    EXPECT_NE(said.find("l 1 20 Bogus\nUse a valid header item, such as LIST SUBJECT etc.\n"),
              std::string::npos);
    EXPECT_NE(said.find("l 19 99 subject: of it\n\n019: general 19\n020: general 20\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(count_of(said, "Post: "), 0);
}

TEST_F(reader_test, MissingArticlesAndTheEnds) {
    std::filesystem::remove(t.root() / "spool" / "general" / "15");
    answers("15\r14\r\rb\r10\rb\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Post: 15 of 20\nArticle 15 is not available.\n"), std::string::npos);
    EXPECT_NE(said.find(scan_prompt + "\n\nPost: 16 of 20\n"), std::string::npos) << said;
    EXPECT_NE(said.find(scan_prompt + "b\n\nPost: 14 of 20\n"), std::string::npos) << said;
    EXPECT_NE(said.find(scan_prompt + "b\nAt start.\n"), std::string::npos) << said;
}

TEST_F(reader_test, TheOtherLetters) {
    // P asks for a subject and F quotes the article into the editor: an empty subject and a
    // quit in the editor (which asks, as the quote holds more than two lines) end them. M
    // answers the author, whose address is outside (the caller may not send net mail); FOR
    // without a destination asks for one (an empty answer ends it); W saves the article in the
    // caller's "messages".
    answers("\r#\rz\rp\r\rm\rf\rq\ry\rforward\r\rw\rk\r;\r!\r+\rq\r");
    std::string said = run("read");
    const std::pair<const char*, std::string> cases[] = {
        {"#", "#\ngeneral: ranges 10-20, Next/11\n"},
        {"z", "z\nType ? for menu\n"},
        {"p", "p\n\nSubject: \n" + scan_prompt},
        {"m",
         "m\nSubject: Re: general 10\n\nTo: bob@far.away\n<..You aren't authorized to send net "
         "mail..>\n"},
        {"f", "f\nSubject: Re: general 10\n\nNOTE - Please delete any unnecessary text in the\n"},
        {"forward", "forward\nForward to: \n" + scan_prompt},
        {"w", "w\nWritten to file " +
                  config::lower_case((t.root() / "user/alice/messages").string()) + "\n"},
        {"k", "k\n" + scan_prompt},
        {";", ";\n" + scan_prompt},
        {"!", "!\n\nInsufficient Privilege.\n"},  // the shell command is the sysop's
        // + leaves the forum before the letter reaches the command processor.
        {"+", "+\n(no messages) Skipping empty..\n\n[Newsgroup quiet]\n"},
    };
    for (const auto& [letter, shows] : cases) {
        SCOPED_TRACE(letter);
        EXPECT_NE(said.find(shows), std::string::npos) << said;
    }
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, AYesAtTheLastArticlePosts) {
    join_list("general 19\n");
    answers("\ry\r\r\r");
    std::string said = run("new");
    EXPECT_NE(said.find("Qs> Post here? y\n\nSubject: \n"), std::string::npos) << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, DownloadingTheArticleShown) {
    // The caller's protocol program gets the article's file: this one keeps a copy of it.
    std::filesystem::create_directories(n().cfg.bin);
    std::filesystem::create_directories(t.root() / "kestle/extern");
    write_file(t.root() / "kestle/extern/_send", "X /command=\"keep %i\"\n");
    const std::filesystem::path keep = std::filesystem::path(n().cfg.bin) / "keep";
    write_file(keep, "#!/bin/sh\ncp \"$1\" \"" + (t.root() / "sent").string() + "\"\n");
    std::filesystem::permissions(keep, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    answers("d\r\rd\ry\rq\r");
    std::string said = run("read");
    // Before any article is shown there is nothing to download.
    EXPECT_NE(said.find(scan_prompt + "d\n" + scan_prompt + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("d\nDownload #10 via X protocol? y\n\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("UNSUCCESSFUL"), std::string::npos) << said;
    EXPECT_EQ(read_file(t.root() / "sent"), read_file(t.root() / "spool/general/10"));
}

TEST_F(reader_test, DownloadAsksNothingForAnArticleThatIsNotThere) {
    std::filesystem::remove(t.root() / "spool" / "general" / "15");
    answers("15\rd\r14\rd\rn\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Article 15 is not available.\n" + scan_prompt + "d\n" + scan_prompt),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Download #15"), std::string::npos) << said;
    EXPECT_NE(said.find("d\nDownload #14 via X protocol? n\n"), std::string::npos) << said;
    EXPECT_EQ(keys_left(), "");
}

// A forum of a server whose articles the test's own operations give: the odd ones are there,
// the even ones cannot be fetched.
int odd_articles_only(messages::context&, std::int32_t number, const std::string* path) {
    if (number % 2 == 0) return 0;
    if (path) write_file(*path, "Subject: article " + std::to_string(number) + "\n\nText\n");
    return 1;
}

TEST_F(reader_test, AFetchFromAServerThatFailsLeavesNoArticleCurrent) {
    load("remote /type=NNTP\n");
    messages::news_ops server = messages::nntp_ops();
    server.news_read = odd_articles_only;
    auto& s = n().msg.forums;
    s.current_set = 0;
    s.current_forum = 0;
    s.ops = &server;
    const std::filesystem::path work = t.root() / "user" / "alice" / "_message";
    struct fetch_case {
        std::int32_t article;
        bool there;
    };
    const fetch_case cases[] = {{5, true}, {6, false}, {7, true}, {8, false}, {8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.article);
        s.current_article = c.article;
        messages::text_ref ref = messages::current_article_text(n());
        EXPECT_EQ(ref.kind, 1);
        if (c.there) {
            EXPECT_EQ(ref.path, work.string());
            EXPECT_EQ(read_file(work),
                      "Subject: article " + std::to_string(c.article) + "\n\nText\n");
            EXPECT_EQ(ref.length, static_cast<long>(std::filesystem::file_size(work)));
        } else {
            EXPECT_EQ(ref.path, "");
            EXPECT_EQ(ref.length, 0);
            EXPECT_EQ(n().msg.hdr.current_article_path, "");
            // The article fetched before is not left to be taken for this one.
            EXPECT_FALSE(std::filesystem::exists(work));
            // Nor is there anything to download.
            forget_shown();
            EXPECT_EQ(messages::run_reader_command(n(), "d"), messages::result_continue);
            EXPECT_EQ(shown(), "");
        }
    }
}

TEST_F(reader_test, ReadSeesArticlesAddedSinceTheForumWasSelected) {
    struct added_case {
        const char* forum;
        int number;
        const char* keys;
        const char* says;
    };
    const added_case cases[] = {
        {"general", 21, "21\rq\r", "\n\nPost: 21 of 21\n"},
        {"empty", 1, "\rq\r", "(1 new message / begin reading at 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forum);
        ASSERT_EQ(messages::select_forum(n(), c.forum), 1);
        // Another node (or the news transport) adds an article after the forum was selected.
        article(c.forum, c.number, "added later");
        answers(c.keys);
        std::string said = run("read");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find("Subject: added later\n"), std::string::npos) << said;
        EXPECT_EQ(keys_left(), "");
    }
}

#define NO_SERVER "tcp: Could not resolve \"\"\n(error) Failure opening connection, code -1.\n"

TEST_F(reader_test, AReadingCommandThatStopsEarlyGoesBackToTheForumBefore) {
    load(
        "general\n"
        "staff /group=7\n"
        "remote /type=NNTP\n");
    join_list("general 11\nstaff 0\n");
    struct stop_case {
        const char* command;
        const char* says;
    };
    const stop_case cases[] = {
        {"read staff", "\nNot in proper group.\n"},
        {"browse staff", "\nNot in proper group.\n"},
        {"new staff", "\nNot in proper group.\n"},
        {"rn staff", "\nNot in proper group.\n"},
        // No server is set: the source does not open.
        {"read remote", NO_SERVER "\nremote ?\nType * for a list.\n"},
        {"browse remote", NO_SERVER "\nremote ?\nType * for a list.\n"},
        {"new remote", NO_SERVER "remote ?\n"},
        {"read nothing", "\nnothing ?\nType * for a list.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(messages::select_forum(n(), "general"), 1);
        EXPECT_EQ(run(c.command), c.says);
        EXPECT_EQ(current_name(), "general");
        // The operations are those of the forum gone back to.
        EXPECT_EQ(n().msg.forums.ops, &messages::local_spool_ops());
    }
    EXPECT_EQ(join_text(), "general 11\nstaff 0\n");
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, TheCurrentArticleAsAText) {
    messages::text_ref none = messages::current_article_text(n());
    EXPECT_EQ(none.kind, 1);
    EXPECT_EQ(none.path, "");
    answers("12\rq\r");
    run("read");
    messages::text_ref ref = messages::current_article_text(n());
    std::string path = (t.root() / "spool" / "general" / "12").string();
    EXPECT_EQ(ref.kind, 1);
    EXPECT_EQ(ref.path, path);
    EXPECT_EQ(ref.start, 0);
    EXPECT_EQ(ref.length, static_cast<long>(std::filesystem::file_size(path)));
}

TEST_F(reader_test, ADigitAtThePagerStartsTheNextLine) {
    long_article("general", 10);
    n().out.lines_per_page = 6;
    answers("\r17\rq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("Post: 10 of 20\n"), std::string::npos);
    EXPECT_NE(said.find("[more] \r      \r" + scan_prompt + "17\n\nPost: 17 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("line 10"), std::string::npos);  // the display stopped
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, AnArticleKeyAtThePagerRunsAtOnce) {
    long_article("general", 10);
    n().out.lines_per_page = 6;
    answers("\rnq\r");
    std::string said = run("read");
    EXPECT_NE(said.find("[more] \r      \r\nPost: 11 of 20\n"), std::string::npos) << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, ADigitAtThePagerInTheHotKeyStyle) {
    long_article("general", 10);
    n().out.lines_per_page = 6;
    answers("y17\rqq");
    std::string said = run("browse");
    EXPECT_NE(said.find("[more] \r      \rEnd of article 10 (of 20) What next? 17\n\n"
                        "Post: 17 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, RnScansInTheHotKeyStyle) {
    join_list("general 18\ntech 3\n");
    answers("y  ");
    std::string said = run("rn");
    EXPECT_NE(said.find("-- 2 new messages in general, read now? \nPost: 19 of 20\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("(DONE) End of article 20, What next? \n"
                        "-- No new messages in tech, skipping..\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("read -"), std::string::npos);  // no count in this style
    EXPECT_EQ(join_text(), "general 20\ntech 3\n");
    EXPECT_EQ(saved_users.size(), 1u);
    EXPECT_EQ(keys_left(), "");
}

TEST_F(reader_test, ANextCallerStartsFromTheBeginning) {
    join_list("general 18\n");
    answers("q\r");
    run("read");
    EXPECT_EQ(forum("general").last_read, 18);
    core::per_call_reset(n());
    t.log_in("bob");
    n().call.current_user->access_level = 5;
    answers("q\r");
    std::string said = run("read");
    EXPECT_NE(said.find("(11 new messages / begin reading at 10)"), std::string::npos) << said;
}

}  // namespace
}  // namespace kestle::testing
