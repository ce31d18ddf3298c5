// A USENET forum over a spool that a real news server wrote: a private INN is fed articles with
// the lines that NNTP's dot-stuffing touches and a header continued on the next line, in a group
// whose name needs a wide pathwidth, and the forum lists and reads them as INN's own reader
// commands (GROUP, XHDR, ARTICLE, HEAD, BODY) show them. Both of INN's tradspool forms are read:
// plain files, and the wire format that INN 2.7 writes by default (CR LF, dots doubled, a closing
// dot line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/forum_file.h"
#include "messages/context.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "support/inn_server.h"
#include "unit/shell/shell_fixture.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* group_name = "comp.os.linux.networking.wireless";

struct article_case {
    std::string message_id;
    std::string subject;
    std::string extra_headers;  // whole lines, each ending in a line feed
    std::vector<std::string> body;
};

std::string references_header() {
    // Longer than a screen line, and continued on the next line as a long header is folded.
    std::string first =
        "References: <0123456789.abcdefghijklmnopqrstuvwxyz@first.example.org>"
        " <9876543210.zyxwvutsrqponmlkjihgfedcba@second.example.org>";
    return first + "\n\t<continued.on.the.next.line@third.example.org>\n";
}

std::vector<article_case> cases() {
    return {
        {"<kestle-dot-1@example.org>",
         "A line that is a single dot",
         "",
         {"The next line is a dot alone:", ".", "and this one comes after it.",
          ".a dot begins this line"}},
        {"<kestle-dots-2@example.org>",
         "Lines that begin with two dots",
         "",
         {"..two dots begin this line", "...and three this one", "..", "the end"}},
        {"<kestle-long-3@example.org>",
         "A long header on two lines",
         references_header(),
         {"The References header above goes on to a second line."}},
    };
}

std::string article_text(const article_case& a) {
    std::string t =
        "Path: tester!not-for-mail\n"
        "From: Kestle Tester <tester@example.org>\n"
        "Newsgroups: " +
        std::string(group_name) +
        "\n"
        "Subject: " +
        a.subject + "\nMessage-ID: " + a.message_id + "\nDate: Mon, 22 Dec 2025 10:00:00 +0000\n" +
        a.extra_headers + "\n";
    for (const auto& l : a.body)
        t += l + "\n";
    return t;
}

// A line as a terminal shows it: a tab moves on to the next multiple of 8 (the folded header's
// continuation begins with one).
std::string on_screen(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c != '\t') {
            out.push_back(c);
            continue;
        }
        do
            out.push_back(' ');
        while (out.size() % 8 != 0);
    }
    return out;
}

// Lines as the caller sees them, each ended by a line feed.
std::string joined(const std::vector<std::string>& lines) {
    std::string t;
    for (const auto& l : lines)
        t += on_screen(l) + "\n";
    return t;
}

// A Kestle listing line: "%03ld: %s".
std::string listing_line(long number, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "%03ld: ", number);
    return head + value + "\n";
}

// What INN shows of the group, asked on one reader's connection.
struct inn_view {
    nntp_group group;
    std::vector<std::pair<long, std::string>> subjects;
    std::string listing;  // the subjects in Kestle's listing form
    std::vector<long> numbers;
    std::vector<std::vector<std::string>> article, head, body;  // by position in numbers
};

inn_view look(inn_server& inn) {
    inn_view v;
    nntp_client c = inn.reader();
    v.group = c.group(group_name);
    v.subjects =
        c.xhdr("Subject", std::to_string(v.group.low) + "-" + std::to_string(v.group.high));
    for (const auto& [number, value] : v.subjects) {
        v.listing += listing_line(number, value);
        v.numbers.push_back(number);
        v.article.push_back(c.article(number));
        v.head.push_back(c.head(number));
        v.body.push_back(c.body(number));
    }
    return v;
}

// How a test's forum names INN's spool directory.
enum class forum_form { own_dir, set_base_dir };

class inn_spool : public shell_fixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        KESTLE_NEED_INN();
        inn_options o;
        o.wireformat = GetParam();
        inn = std::make_unique<inn_server>(o);
        inn->newgroup(group_name);
        std::vector<std::string> texts;
        for (const auto& a : cases())
            texts.push_back(article_text(a));
        feed_result fed = inn->feed(texts);
        ASSERT_EQ(fed.accepted, static_cast<long>(texts.size()))
            << (fed.refused.empty() ? "" : fed.refused.front()) << "\n"
            << inn->log_tail();
        inn->wait_for(group_name, static_cast<long>(texts.size()));
        // Long enough for any one article here, so that no more prompt waits for a key.
        n().out.lines_per_page = 100;
    }

    // A forum configuration over INN's spool, loaded and the forum selected.
    void select_usenet_forum(forum_form form, int pathwidth) {
        n().cfg.pathwidth = static_cast<std::int16_t>(pathwidth);
        std::string spool = inn->articles().string();
        ASSERT_EQ(spool.find('.'), std::string::npos)
            << "a dot in the spool's path " << spool << " would become a slash in a forum's dir";
        if (form == forum_form::own_dir)
            put("system/forums", std::string(group_name) + " /type=USENET /dir=\"" + spool + "/" +
                                     group_name + "\"\n");
        else
            put("system/forums",
                "FORUM /type=USENET /dir=\"" + spool + "\"\n" + std::string(group_name) + "\n");
        n().msg.forums = messages::forum_state{};
        messages::load_forums(n());
        ASSERT_EQ(messages::select_forum(n(), group_name), 1);
        ASSERT_NE(n().msg.forums.current(), nullptr);
        ASSERT_NE(n().msg.forums.ops, nullptr);
    }

    const messages::news_ops& ops() { return *n().msg.forums.ops; }

    // What the caller sees when the forum lists a header over a range.
    std::string kestle_listing(const char* header, long first, long last) {
        forget_shown();
        ops().news_list(n(), header, static_cast<std::int32_t>(first),
                        static_cast<std::int32_t>(last));
        return shown();
    }

    // What the caller sees of one article in a display mode; the read's result in *found.
    std::string kestle_article(long number, int mode, int* found) {
        forget_shown();
        n().msg.hdr.display_mode = mode;
        *found = ops().news_read(n(), static_cast<std::int32_t>(number), nullptr);
        return shown();
    }

    std::unique_ptr<inn_server> inn;
};

// The ground truth: INN numbers the articles in the order fed, lists their subjects, gives back
// every body line as it was (dot-stuffing undone) and keeps one file per article in the group's
// directory, whose long components are whole.
TEST_P(inn_spool, the_server_holds_the_articles_as_fed) {
    inn_view v = look(*inn);
    auto all = cases();
    EXPECT_EQ(v.group.count, 3);
    EXPECT_EQ(v.group.low, 1);
    EXPECT_EQ(v.group.high, 3);
    ASSERT_EQ(v.subjects.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].subject);
        EXPECT_EQ(v.subjects[i].first, static_cast<long>(i + 1));
        EXPECT_EQ(v.subjects[i].second, all[i].subject);
        EXPECT_EQ(v.body[i], all[i].body);
        EXPECT_TRUE(fs::is_regular_file(inn->group_directory(group_name) / std::to_string(i + 1)));
    }
    // The folded header is two lines in the article, one value for XHDR.
    const auto& head = v.head[2];
    auto at = std::find_if(head.begin(), head.end(),
                           [](const std::string& l) { return l.rfind("References: ", 0) == 0; });
    ASSERT_NE(at, head.end());
    ASSERT_NE(at + 1, head.end());
    EXPECT_EQ(*(at + 1), "\t<continued.on.the.next.line@third.example.org>");
}

TEST_P(inn_spool, the_forum_range_is_the_group_range) {
    inn_view v = look(*inn);
    for (forum_form form : {forum_form::own_dir, forum_form::set_base_dir}) {
        SCOPED_TRACE(form == forum_form::own_dir ? "dir of its own" : "dir of the set");
        ASSERT_NO_FATAL_FAILURE(select_usenet_forum(form, 64));
        const config::forum_entry* f = n().msg.forums.current();
        EXPECT_EQ(f->low, v.group.low);
        EXPECT_EQ(f->high, v.group.high);
    }
}

TEST_P(inn_spool, the_subject_listing_is_xhdr_subject) {
    inn_view v = look(*inn);
    ASSERT_NO_FATAL_FAILURE(select_usenet_forum(forum_form::own_dir, 64));
    SCOPED_TRACE("INN's XHDR Subject:\n" + v.listing);
    EXPECT_EQ(kestle_listing("Subject", v.group.low, v.group.high), v.listing);
    // A range that starts before the first article and ends after the last lists the same.
    EXPECT_EQ(kestle_listing("Subject", 0, v.group.high + 5), v.listing);
}

// In full-header mode every line of the stored article is shown: what ARTICLE shows, with the
// dot-stuffing undone.
TEST_P(inn_spool, each_article_reads_as_article_shows_it) {
    inn_view v = look(*inn);
    ASSERT_NO_FATAL_FAILURE(select_usenet_forum(forum_form::own_dir, 64));
    for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        SCOPED_TRACE("INN's ARTICLE " + std::to_string(v.numbers[i]) + ":\n" +
                     joined(v.article[i]));
        int found = 0;
        EXPECT_EQ(kestle_article(v.numbers[i], 1, &found), joined(v.article[i]));
        EXPECT_EQ(found, 1);
    }
}

// Normal display hides the headers the system hides by design and nothing else: the header lines
// shown are INN's HEAD lines in their order with some left out, and the body is BODY exactly.
TEST_P(inn_spool, normal_display_shows_the_body_as_body_shows_it) {
    inn_view v = look(*inn);
    ASSERT_NO_FATAL_FAILURE(select_usenet_forum(forum_form::own_dir, 64));
    for (std::size_t i = 0; i < v.numbers.size(); ++i) {
        SCOPED_TRACE("INN's ARTICLE " + std::to_string(v.numbers[i]) + ":\n" +
                     joined(v.article[i]));
        int found = 0;
        std::string text = kestle_article(v.numbers[i], 0, &found);
        EXPECT_EQ(found, 1);
        std::size_t gap = text.find("\n\n");
        ASSERT_NE(gap, std::string::npos) << text;
        EXPECT_EQ(text.substr(gap + 2), joined(v.body[i]));
        std::vector<std::string> shown_head;
        for (std::size_t at = 0; at <= gap;) {
            std::size_t end = text.find('\n', at);
            shown_head.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::vector<std::string> head;
        for (const auto& l : v.head[i])
            head.push_back(on_screen(l));
        auto next = head.begin();
        for (const auto& line : shown_head) {
            next = std::find(next, head.end(), line);
            ASSERT_NE(next, head.end()) << "a header line INN does not show, in order: " << line;
            ++next;
        }
    }
}

// A cancelled article leaves a gap in the group: the listing passes over it as XHDR does, and a
// step from it lands where INN's next article is.
TEST_P(inn_spool, a_cancelled_article_is_passed_over_as_inn_passes_over_it) {
    inn->cancel(cases()[1].message_id);
    inn_view v = look(*inn);
    ASSERT_EQ(v.numbers, (std::vector<long>{1, 3}));
    EXPECT_FALSE(fs::exists(inn->group_directory(group_name) / "2"));
    ASSERT_NO_FATAL_FAILURE(select_usenet_forum(forum_form::own_dir, 64));
    EXPECT_EQ(kestle_listing("Subject", v.group.low, v.group.high), v.listing);
    EXPECT_EQ(ops().news_stat(n(), 2, +1), 3);
    EXPECT_EQ(ops().news_stat(n(), 2, -1), 1);
    int found = 1;
    kestle_article(2, 1, &found);
    EXPECT_EQ(found, 0);
}

// With the default pathwidth of 8 the forum looks for .../networki/wireless, which INN never
// made: the forum is empty, which is why a spool of long group names needs pathwidth raised.
TEST_P(inn_spool, the_default_pathwidth_cuts_the_long_group_name) {
    ASSERT_NO_FATAL_FAILURE(select_usenet_forum(forum_form::own_dir, 8));
    const config::forum_entry* f = n().msg.forums.current();
    EXPECT_EQ(f->low, 0);
    EXPECT_EQ(f->high, 0);
    EXPECT_EQ(kestle_listing("Subject", 1, 3), "");
}

INSTANTIATE_TEST_SUITE_P(tradspool, inn_spool, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("wire_format") : std::string("plain");
                         });

}  // namespace
}  // namespace kestle::testing
