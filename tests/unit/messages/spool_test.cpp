// The local spool: the directory and article paths of a forum, and the eight operations over a
// spool with gaps and names that are no articles, each run with the index on and off.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/context.h"
#include "messages/headers.h"
#include "messages/news_source.h"
#include "messages/spool.h"
#include "spool_fixture.h"

namespace kestle::testing {
namespace {

// Checks the spool in three layers: the rules for paths and names in tables, the operations
// against real files, and the choice of an operations table by forum type. The operations answer
// partly by return value and partly through state on the node, so the tests read back the forum's
// low and high, the current article, the header set and the text shown. That state carries over
// from call to call within a test. The order of calls therefore matters: some expectations hold
// only because of the call before, and forget_shown() separates one output from the next.
struct path_case {
    const char* what;
    const char* name;
    std::optional<std::string> dir, base_dir;
    int pathwidth;
    const char* directory;  // expected
};

TEST_F(spool_fixture, directory_and_article_paths_follow_the_rules) {
    // Dots become separators and each component is cut to pathwidth: at 8, "programmer" gives
    // "programm". A base_dir is taken as written, while in a dir only the last component is split
    // and cut, so at width 4 "longname" stays whole and "x.longer" becomes "x/long". In
    // "..etc.passwd" the two leading dots turn into two slashes after the joining one, which gives
    // "/news///etc/passwd" and no parent directory.
    const std::vector<path_case> cases = {
        {"a newsgroup under the base", "comp.os.msdos.programmer", std::nullopt, "/news", 8,
         "/news/comp/os/msdos/programm"},
        {"dots in a configured dir", "ignored", "d:/spool/loc.al", std::nullopt, 8,
         "d:/spool/loc/al"},
        {"dir wins over base", "x.y", "/a/b", "/news", 8, "/a/b"},
        {"every component of the name is cut", "abcdefgh.ij", std::nullopt, "/basedir", 3,
         "/basedir/abc/ij"},
        {"the sysop's base stays as written", "misc", std::nullopt,
         "/home/sysop/.local/share/kestle-sample/news", 8,
         "/home/sysop/.local/share/kestle-sample/news/misc"},
        {"a dir's last component follows the rules", "ignored",
         "/home/john.doe/spool/board.discussion", std::nullopt, 8,
         "/home/john.doe/spool/board/discussi"},
        {"backslashes separate components", "ignored", "c:\\longname\\x.longer", std::nullopt, 4,
         "c:\\longname\\x/long"},
        {"pathwidth 0 cuts nothing", "alt.verylongname", std::nullopt, "/n", 0,
         "/n/alt/verylongname"},
        {"no name climbs out of the base", "..etc.passwd", std::nullopt, "/news", 8,
         "/news///etc/passwd"},
        {"no dir and no base: none", "misc", std::nullopt, std::nullopt, 8, ""},
    };
    for (const path_case& c : cases) {
        config::forum_entry& f = use_forum(c.name, config::forum_usenet);
        f.dir = c.dir;
        f.base_dir = c.base_dir;
        n().cfg.pathwidth = static_cast<std::int16_t>(c.pathwidth);
        EXPECT_EQ(messages::spool_directory(n(), f), c.directory) << c.what;
        // Without a directory the article path must be empty too; simply appending would give
        // "/123", a file at the root of the file system.
        std::string expected = *c.directory ? std::string(c.directory) + "/123" : "";
        // article_path is given no forum, so it has to work from the one use_forum made current.
        EXPECT_EQ(messages::article_path(n(), 123), expected) << c.what;
    }
}

TEST_F(spool_fixture, a_local_forum_directory_is_made_with_its_parents_for_owner_and_group) {
    // "discussion" has ten letters and is expected whole, so the fixture's pathwidth must not cut
    // at eight.
    config::forum_entry& f = use_forum("local.board.discussion", config::forum_local);
    std::filesystem::path made = t.root() / "spool" / "local" / "board" / "discussion";
    // Makes sure the directory found below was made by spool_directory and was not there already.
    ASSERT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(messages::spool_directory(n(), f), made.string());
    ASSERT_TRUE(std::filesystem::is_directory(made));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask 07 picks out the permission bits for others; the owner and group bits are not
    // compared.
    EXPECT_EQ(st.st_mode & 07, 0u) << "others get nothing";

    // A USENET forum's directory belongs to the news transport: it is never made here.
    config::forum_entry& u = use_forum("comp.unmade", config::forum_usenet);
    (void)messages::spool_directory(n(), u);
    // Looks for the parent "comp", so a half-made path would be noticed as well.
    EXPECT_FALSE(std::filesystem::exists(t.root() / "spool" / "comp"));
}

TEST(article_numbers, a_name_reads_as_its_leading_digits) {
    // Signs and leading blanks are not skipped, so "-5" and " 5" give 0. 2147483647 is the largest
    // 32-bit value, and one more gives 0 instead of wrapping to a negative number. A result of 0
    // thus covers "no number", "too large" and a name of zeros alike.
    const std::vector<std::pair<const char*, std::int32_t>> cases = {
        {"123", 123},      {"007", 7},
        {"12abc", 12},     {"00", 0},
        {"abc", 0},        {"-5", 0},
        {"+5", 0},         {"", 0},
        {" 5", 0},         {"2147483647", 2147483647},
        {"2147483648", 0}, {"99999999999999", 0},
    };
    for (auto [name, number] : cases)
        EXPECT_EQ(messages::article_number(name), number) << '"' << name << '"';
}

TEST(listed_values, lose_every_control_byte) {
    // Only the control bytes go: without its escape, "[2J" is harmless text and stays. Tab counts
    // as a control here too.
    EXPECT_EQ(messages::listing_text("Hi\x1b[2Jthere\a\t!\x7f"), "Hi[2Jthere!");
    EXPECT_EQ(messages::listing_text("caf\xc3\xa9 stays"), "caf\xc3\xa9 stays");
    // C2 9B is the UTF-8 form of a C1 control, so both bytes go, while a lone 9B may be a letter
    // in a single-byte character set and stays. The literal is split because "\x9b6" would be read
    // as one longer hex escape.
    EXPECT_EQ(messages::listing_text("a\xc2\x9b"
                                     "6nb \x9b"),
              "a6nb \x9b");
}

// Every operation, once walking the directory and once through the index.
class spool_ops_test : public spool_fixture, public ::testing::WithParamInterface<bool> {
  protected:
    // Runs before SetUp, so the node must already exist once spool_fixture is constructed.
    spool_ops_test() { n().msg.spool_index.enabled = GetParam(); }

    // Articles 5, 9 and 12, a file named 00, a name that is no number, a directory named 7,
    // and what a crash while an article 14 was written aside leaves behind.
    void gaps() {
        article(5, "Five");
        article(9, "Nine");
        article(12, "Twelve");
        put("00", "Subject: zero\n\n");
        put("notes", "Subject: notes\n\n");
        std::filesystem::create_directories(dir() / "7");
        put("7/inside", "x");
        // The leading dot means the name has no leading digits and reads as 0, so the highest
        // article stays 12 and not 14.
        put(".14.new4242-0", "Subject: half-written\n");
    }
};

TEST_P(spool_ops_test, range_and_stat_over_gaps) {
    gaps();
    ops().news_range(n());
    EXPECT_EQ(forum().low, 5);
    EXPECT_EQ(forum().high, 12);

    struct stat_case {
        std::int32_t number;
        // +1 searches upwards and -1 downwards; the number itself is tried first either way.
        int direction;
        std::int32_t result, current_after;
    };
    // The rows run in order on one node. From 6 upwards, 7 is a directory, so 9 is the answer; 6
    // downwards then makes 5 current, and 13 upwards finds nothing and leaves that 5. Start
    // numbers outside the range are allowed: -3 upwards gives 5 and 100 downwards gives 12.
    const std::vector<stat_case> cases = {
        {6, +1, 9, 9},  {6, -1, 5, 5},    {13, +1, 0, 5},  // none: current_article stays
        {9, +1, 9, 9},  {9, -1, 9, 9},    {7, +1, 9, 9},   // a directory is no article
        {7, -1, 5, 5},  {0, +1, 5, 5},    {5, -1, 5, 5},     {4, -1, 0, 5},
        {-3, +1, 5, 5}, {12, +1, 12, 12}, {100, -1, 12, 12},
    };
    for (const stat_case& c : cases) {
        EXPECT_EQ(ops().news_stat(n(), c.number, c.direction), c.result)
            << c.number << " " << c.direction;
        EXPECT_EQ(current(), c.current_after) << c.number << " " << c.direction;
    }
}

TEST_P(spool_ops_test, names_that_only_read_as_numbers_count_for_the_walk_but_hold_no_article) {
    gaps();
    // Reads as 10, and the next name as 11, but a file called "10" or "11" does not exist.
    put("0010", "Subject: ten, badly named\n\n");
    put("11abc", "Subject: eleven, badly named\n\n");
    ops().news_range(n());
    EXPECT_EQ(forum().low, 5);
    EXPECT_EQ(forum().high, 12);
    // 10's own file is missing: the next number beyond it is 11.
    EXPECT_EQ(ops().news_stat(n(), 10, +1), 11);
    EXPECT_EQ(ops().news_stat(n(), 10, -1), 9);
    EXPECT_EQ(ops().news_stat(n(), 9, +1), 9);
    // Listing them reads 10's and 11's own files, which are not there.
    ops().news_list(n(), "Subject", 10, 11);
    EXPECT_EQ(shown(), "");
    // The last stat left 9 current, so this 11 comes from the listing, which moves on even over
    // numbers it cannot show.
    EXPECT_EQ(current(), 11);
    EXPECT_EQ(ops().news_read(n(), 11, nullptr), 0);
}

TEST_P(spool_ops_test, a_missing_directory_is_an_empty_forum) {
    // Stale values, so the zeros below can only come from news_range.
    forum().low = 3;
    forum().high = 4;
    ops().news_range(n());
    EXPECT_EQ(forum().low, 0);
    EXPECT_EQ(forum().high, 0);
    EXPECT_EQ(ops().news_stat(n(), 1, +1), 0);
    EXPECT_EQ(ops().news_read(n(), 1, nullptr), 0);
    ops().news_list(n(), "Subject", 1, 20);
    EXPECT_EQ(shown(), "");
}

TEST_P(spool_ops_test, listing_runs_across_gaps_and_stops_past_the_last) {
    article(3, "Three");
    article(4, "Four");
    ops().news_list(n(), "Subject", 1, 20);
    EXPECT_EQ(shown(), "003: Three\n004: Four\n");
    // The header set holds what the last header block read gave.
    EXPECT_EQ(header("Subject"), "Four");
    EXPECT_EQ(header("Message-ID"), "<4@example.org>");
}

TEST_P(spool_ops_test, listing_a_gap_up_to_last_shows_nothing_and_moves_to_the_next_article) {
    article(3, "Three");
    article(12, "Twelve");
    // Set to 3 so that the move shows: 12 becomes current although it lies past the last number
    // asked for, 10.
    n().msg.forums.current_article = 3;
    ops().news_list(n(), "Subject", 5, 10);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(current(), 12);
}

TEST_P(spool_ops_test, listing_another_header_skips_articles_without_it) {
    article(1, "One", "ann@example.org");
    // Lies between two articles that have a sender; a value left over from article 1 would show up
    // as a 002 line.
    put("2", "Subject: no sender\n\nbody\n");
    article(3, "Three", "bob@example.org");
    ops().news_list(n(), "from", 1, 3);
    EXPECT_EQ(shown(), "001: ann@example.org\n003: bob@example.org\n");
}

TEST_P(spool_ops_test, listed_values_lose_control_bytes_but_the_header_set_keeps_them) {
    article(1, "Hi\x1b[2Jthere\a");
    ops().news_list(n(), "Subject", 1, 1);
    EXPECT_EQ(shown(), "001: Hi[2Jthere\n");
    EXPECT_EQ(header("Subject"), "Hi\x1b[2Jthere\a");
}

TEST_P(spool_ops_test, a_header_that_is_not_in_the_table_lists_nothing_and_reads_nothing) {
    article(1, "One");
    *messages::header_value(n(), "Subject") = "kept";
    ops().news_list(n(), "Bogus", 1, 1);
    EXPECT_EQ(shown(), "");
    // Article 1 has the subject "One", which would have replaced "kept" if its headers had been
    // read before the name was looked up.
    EXPECT_EQ(header("Subject"), "kept");
}

TEST_P(spool_ops_test, the_pager_can_end_a_listing) {
    for (int i = 1; i <= 5; ++i)
        article(i, "Subject " + std::to_string(i));
    // Two lines fill a page, so the prompt comes after article 2 and the key typed ahead answers
    // it.
    n().out.lines_per_page = 2;
    t.console().type("n");  // "no" at the first more prompt
    ops().news_list(n(), "Subject", 1, 5);
    // Searched for rather than compared whole, since the prompt may be among the text shown.
    EXPECT_EQ(shown().find("003:"), std::string::npos);
    EXPECT_NE(shown().find("001: Subject 1\n002: Subject 2\n"), std::string::npos);

    forget_shown();
    t.console().type("y");  // yes: on to the end
    ops().news_list(n(), "Subject", 1, 3);
    EXPECT_NE(shown().find("003: Subject 3"), std::string::npos);
}

TEST_P(spool_ops_test, an_interrupted_print_ends_the_listing) {
    for (int i = 1; i <= 5; ++i)
        article(i, "Subject " + std::to_string(i));
    t.console().type("\x03");  // ctrl-C waiting while the first line goes out
    ops().news_list(n(), "Subject", 1, 5);
    // The line under way still comes out whole, with its newline.
    EXPECT_EQ(shown(), "001: Subject 1\n");
}

TEST_P(spool_ops_test, read_shows_an_article_and_sets_the_current_article_path) {
    gaps();
    EXPECT_EQ(ops().news_read(n(), 9, nullptr), 1);
    EXPECT_NE(shown().find("Subject: Nine"), std::string::npos);
    EXPECT_EQ(n().msg.hdr.current_article_path, (dir() / "9").string());

    forget_shown();
    EXPECT_EQ(ops().news_read(n(), 6, nullptr), 0);
    // The path is set even when the read fails, so it is no proof that the article exists. Unlike
    // news_stat, news_read does not go on to a neighbour: 6 gives 0 although 9 follows.
    EXPECT_EQ(n().msg.hdr.current_article_path, (dir() / "6").string());
    EXPECT_EQ(ops().news_read(n(), 7, nullptr), 0) << "a directory is no article";
    EXPECT_EQ(shown(), "");
}

TEST_P(spool_ops_test, read_into_a_file_copies_the_article_without_showing_it) {
    article(5, "Five");
    std::string copy = (t.root() / "copy").string();
    EXPECT_EQ(ops().news_read(n(), 5, &copy), 1);
    EXPECT_EQ(read_file(copy), read_file(dir() / "5"));
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(ops().news_read(n(), 6, &copy), 0);
}

TEST_P(spool_ops_test, peek_fills_the_header_set_and_a_missing_article_empties_it) {
    gaps();
    ops().news_peek(n(), 9);
    EXPECT_EQ(header("Subject"), "Nine");
    EXPECT_EQ(header("Path"), "here!there");
    ops().news_peek(n(), 6);
    EXPECT_EQ(header("Subject"), "");
    EXPECT_EQ(header("Path"), "");
    // Fills the header set again; otherwise it would still be empty from article 6 and the
    // directory case would prove nothing.
    ops().news_peek(n(), 9);
    ops().news_peek(n(), 7);  // the directory
    EXPECT_EQ(header("Subject"), "");
}

TEST_P(spool_ops_test, open_close_and_post) {
    EXPECT_EQ(ops().news_open(n()), 0);
    ops().news_close(n());
    // Until the extern programs hand articles to the news transport, a post fails.
    article(1, "One");
    EXPECT_LT(ops().news_post(n(), "comp.test", (dir() / "1").string()), 0);
}

// The last argument names the runs, so a single one can be picked by its ending, "/walked" or
// "/indexed". Both share the same expectations: the index must give what the walk gives.
INSTANTIATE_TEST_SUITE_P(walk_and_index, spool_ops_test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "indexed" : "walked"; });

TEST_F(spool_fixture, installing_fills_the_operations_by_type_and_refuses_the_rest) {
    article(5, "Five");
    auto& s = n().msg.forums;
    for (std::int16_t type : {config::forum_local, config::forum_usenet}) {
        forum().type = type;
        EXPECT_EQ(messages::install_news_source(n()), 0);
        EXPECT_EQ(s.ops, &messages::local_spool_ops());
    }

    forum().type = config::forum_nntp;
    EXPECT_LT(messages::install_news_source(n()), 0) << "no news server is set";
    // The operations are switched even though the install failed, so a caller has to go by the
    // return value and not by the pointer.
    EXPECT_EQ(s.ops, &messages::nntp_ops());

    // A forum of a type nobody knows gets nothing of the forum before it.
    forum().type = config::forum_local;
    // Puts the local operations in place first, so that there is something the unknown type could
    // wrongly inherit.
    ASSERT_EQ(messages::install_news_source(n()), 0);
    forum().type = config::forum_unrecognised;
    EXPECT_LT(messages::install_news_source(n()), 0);
    // After a refusal the pointer still leads to a callable table, one that behaves like an empty
    // forum and fails only on open.
    ASSERT_NE(s.ops, nullptr);
    EXPECT_NE(s.ops, &messages::local_spool_ops());
    forum().low = forum().high = 7;
    s.ops->news_range(n());
    EXPECT_EQ(forum().high, 0);
    // Article 5 does exist in the spool, so 0 here and from the read shows that the files are not
    // consulted.
    EXPECT_EQ(s.ops->news_stat(n(), 5, +1), 0);
    EXPECT_EQ(s.ops->news_read(n(), 5, nullptr), 0);
    EXPECT_LT(s.ops->news_open(n()), 0);

    // With no set and no forum selected, the install must report failure instead of using -1 as an
    // index.
    s.current_set = s.current_forum = -1;
    EXPECT_LT(messages::install_news_source(n()), 0) << "no forum at all";
}

}  // namespace
}  // namespace kestle::testing
