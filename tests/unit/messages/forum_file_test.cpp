// The forum configuration reader: lines in, the set or the fatal console line out. Ignored
// lines, the illegal characters, the directory rule with FORUM and DEFAULT lines, option values
// with quotes and switches, numbers read as far as they go, keys given twice or unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/forum_file.h"

namespace kestle::config {
namespace {

// Parses the lines and fails the calling test if a fatal line came out, printing that line as the
// reason. The checks are EXPECT because a function that returns a value cannot use ASSERT. After a
// failure the caller therefore gets an empty set and goes on, so a test that indexes into forums
// must first assert their number.
forum_set parsed(const std::vector<std::string>& lines) {
    forum_file_result r = parse_forum_file("forums", lines);
    EXPECT_TRUE(r.set.has_value()) << r.fatal;
    EXPECT_EQ(r.fatal, "");
    return r.set ? *r.set : forum_set{};
}

// The one forum a configuration defines.
forum_entry only_forum(const std::vector<std::string>& lines) {
    forum_set s = parsed(lines);
    EXPECT_EQ(s.forums.size(), 1u);
    // A wrong count has already failed the test above. The empty entry only keeps front() from
    // being called on an empty vector, which would be undefined.
    return s.forums.empty() ? forum_entry{} : s.forums.front();
}

// Pins every value a forum has when its line gives only a directory. Many later cases lean on
// these values, for example those that expect forum_new without asking for it.
TEST(forum_file, AForumLineGetsTheInitialDefaults) {
    forum_set s = parsed({"general /dir=/spool/general"});
    EXPECT_EQ(s.defaults.name, "forums");
    ASSERT_EQ(s.forums.size(), 1u);
    const forum_entry& f = s.forums[0];
    EXPECT_EQ(f.name, "general");
    EXPECT_EQ(f.dir, "/spool/general");
    EXPECT_EQ(f.anon, 10);
    EXPECT_EQ(f.keep, 60);
    EXPECT_EQ(f.read, 0);
    EXPECT_EQ(f.post, 1);
    EXPECT_EQ(f.type, forum_local);
    EXPECT_EQ(f.flags, forum_new);
    EXPECT_EQ(f.title, "[Newsgroup %N]");
    // These fields are optionals, so the test is that no value is present at all, which differs
    // from an empty string.
    EXPECT_FALSE(f.alias || f.dist || f.group || f.mod || f.sig || f.spy || f.base_dir || f.warn ||
                 f.ask);
    EXPECT_EQ(f.low, 0);
    EXPECT_EQ(f.high, 0);
    EXPECT_EQ(f.last_read, 0);
}

// A forum's name must start in the first column. A leading blank or tab leaves the line without a
// first word, even when a name and a /dir follow it. Of the nine lines here only the last two
// define forums.
TEST(forum_file, LinesWithoutAFirstWordAndCommentsAreIgnored) {
    forum_set s = parsed({"", " general", "\tgeneral /dir=x", "# general", ";general", "#general",
                          "   ", "real /dir=x\r", "also /dir=y\r\n"});
    ASSERT_EQ(s.forums.size(), 2u);
    EXPECT_EQ(s.forums[0].name, "real");
    EXPECT_EQ(s.forums[0].dir, "x");  // cut at the carriage return
    EXPECT_EQ(s.forums[1].name, "also");
    EXPECT_EQ(s.forums[1].dir, "y");
}

// One configuration with the outcome it must have. An empty message means that the lines must be
// accepted.
struct fatal_case {
    std::vector<std::string> lines;
    std::string message;
};

// Besides the characters themselves, the cases fix when the directory rule is applied: as each
// forum line is read, with the defaults known by then. So "early" fails although a later DEFAULT
// line gives a directory, while "a" passes because NNTP was replaced by LOCAL but /news remained.
TEST(forum_file, FaultsStopWithTheirConsoleLine) {
    const fatal_case cases[] = {
        {{"gen*ral /dir=x"}, "kestle -- illegal character in newsgroup name: gen*ral\n"},
        {{"a!b"}, "kestle -- illegal character in newsgroup name: a!b\n"},
        {{"a@b"}, "kestle -- illegal character in newsgroup name: a@b\n"},
        {{"a|b"}, "kestle -- illegal character in newsgroup name: a|b\n"},
        {{"a?b"}, "kestle -- illegal character in newsgroup name: a?b\n"},
        {{"a<b"}, "kestle -- illegal character in newsgroup name: a<b\n"},
        {{"a>b"}, "kestle -- illegal character in newsgroup name: a>b\n"},
        {{"a&b"}, "kestle -- illegal character in newsgroup name: a&b\n"},
        // The test is on the first word only: an option may hold such a character.
        {{"ok /dir=x /mod=a@b", "bad* /dir=x"},
         "kestle -- illegal character in newsgroup name: bad*\n"},
        {{"general"}, "kestle -- forum \"general\" has no /dir defined\n"},
        {{"general /type=bogus"}, "kestle -- forum \"general\" has no /dir defined\n"},
        // A forum above the DEFAULT line that gives the directory has none.
        {{"early", "DEFAULT /dir=/news"}, "kestle -- forum \"early\" has no /dir defined\n"},
        // An empty directory is none, on a forum's line and on a DEFAULT line alike.
        {{"general /dir="}, "kestle -- forum \"general\" has no /dir defined\n"},
        {{"DEFAULT /dir=", "general"}, "kestle -- forum \"general\" has no /dir defined\n"},
        {{"DEFAULT /dir=/news", "DEFAULT /dir=\"\"", "general"}, ""},
        // The directory of a DEFAULT line is no directory of the defaults themselves.
        {{"DEFAULT /type=NNTP /dir=/news", "DEFAULT /type=LOCAL", "a", "DEFAULT /dir=/x"}, ""},
    };
    for (const auto& c : cases) {
        // The last line names the case in a failure report, so each case needs at least one line.
        SCOPED_TRACE(c.lines.back());
        forum_file_result r = parse_forum_file("forums", c.lines);
        // Accepted cases end here, as they have no console line to compare.
        if (c.message.empty()) {
            EXPECT_TRUE(r.set.has_value()) << r.fatal;
            continue;
        }
        EXPECT_FALSE(r.set.has_value());
        // The whole text is compared, including the program's prefix and the closing newline.
        EXPECT_EQ(r.fatal, c.message);
    }
}

// Follows the defaults down the file. Each forum copies them as they stand at its own line: first
// has read 0, a has 3 after the DEFAULT line, and b has 4 after the FORUM line, which changes only
// what it names and so leaves group at 5.
TEST(forum_file, DefaultAndForumLinesGiveTheRootOfTheForumsBelow) {
    forum_set s = parsed({"first /dir=/own", "DEFAULT /dir=/news /read=3 /group=5", "a",
                          "FORUM /read=4", "b /dir=/elsewhere", "DEFAULT /dir=/other", "c"});
    ASSERT_EQ(s.forums.size(), 4u);
    const forum_entry &first = s.forums[0], &a = s.forums[1], &b = s.forums[2], &c = s.forums[3];
    // A forum keeps what it copied: later defaults do not reach it.
    EXPECT_EQ(first.read, 0);
    EXPECT_FALSE(first.base_dir);
    EXPECT_FALSE(first.group);
    EXPECT_EQ(a.base_dir, "/news");
    // A /dir on a DEFAULT line goes to base_dir, and only a /dir on the forum's own line fills
    // dir.
    EXPECT_FALSE(a.dir);
    EXPECT_EQ(a.read, 3);
    EXPECT_EQ(a.group, "5");
    EXPECT_EQ(b.base_dir, "/news");  // a FORUM line without a directory keeps the root
    // b has both, its own directory and the inherited root; neither clears the other.
    EXPECT_EQ(b.dir, "/elsewhere");
    EXPECT_EQ(b.read, 4);
    EXPECT_EQ(b.group, "5");
    EXPECT_EQ(c.base_dir, "/other");
    EXPECT_EQ(s.defaults.base_dir, "/other");
    EXPECT_FALSE(s.defaults.dir);
}

// Only the capital spellings are head words. The first two lines therefore define forums named
// "forum" and "Default", and four lines give three forums.
TEST(forum_file, TheHeadWordsAreCaseSensitive) {
    forum_set s = parsed({"forum /dir=/a", "Default /dir=/b", "DEFAULT /dir=/c", "x"});
    ASSERT_EQ(s.forums.size(), 3u);
    EXPECT_EQ(s.forums[0].name, "forum");
    EXPECT_EQ(s.forums[0].dir, "/a");
    EXPECT_EQ(s.forums[1].name, "Default");
    // x has no directory of its own, so this root shows that the capital DEFAULT line was taken as
    // defaults.
    EXPECT_EQ(s.forums[2].base_dir, "/c");
}

// The type lifts the directory rule: the same line without /type=nntp would be fatal.
TEST(forum_file, AnNntpForumNeedsNoDirectory) {
    forum_entry f = only_forum({"comp.lang.c /type=nntp"});
    EXPECT_EQ(f.type, forum_nntp);
    EXPECT_FALSE(f.dir);
}

// Options to append to a forum line and a test of the resulting entry. The lambdas capture
// nothing, which lets them convert to a plain function pointer.
struct option_case {
    const char* options;
    bool (*check)(const forum_entry&);
};

// Cases that compare flags with == check the whole word, so they also prove that no other switch
// moved; the others look at a single bit. After a closing quote the text up to the next blank is
// dropped, so in "abc"def/hush the switch is never seen, while a blank before /hush brings it
// back. A key given twice takes its last value: /read=3 /read=4 gives 4.
TEST(forum_file, OptionValues) {
    const option_case cases[] = {
        // Switches: no value, an empty value, the words, numbers.
        {"/hush", [](const forum_entry& f) { return (f.flags & forum_hush) != 0; }},
        {"/hush=", [](const forum_entry& f) { return (f.flags & forum_hush) != 0; }},
        {"/hush=no", [](const forum_entry& f) { return (f.flags & forum_hush) == 0; }},
        {"/hush=0", [](const forum_entry& f) { return (f.flags & forum_hush) == 0; }},
        {"/hush=2", [](const forum_entry& f) { return (f.flags & forum_hush) != 0; }},
        {"/hush /hush=off", [](const forum_entry& f) { return (f.flags & forum_hush) == 0; }},
        {"/new=never", [](const forum_entry& f) { return f.flags == 0; }},
        {"/NEW=False /Fast=ON /solo=Any /expire=all",
         [](const forum_entry& f) { return f.flags == (forum_fast | forum_solo | forum_expire); }},
        {"/new=+", [](const forum_entry& f) { return f.flags == forum_new; }},
        {"/new=none", [](const forum_entry& f) { return f.flags == 0; }},
        {"/new=maybe", [](const forum_entry& f) { return f.flags == 0; }},
        // Quoted values.
        {"/dist=\"world wide\"", [](const forum_entry& f) { return f.dist == "world wide"; }},
        {"/dist=\"abc\"def", [](const forum_entry& f) { return f.dist == "abc"; }},
        {"/dist=\"abc\"def/hush",
         [](const forum_entry& f) { return f.dist == "abc" && !(f.flags & forum_hush); }},
        {"/dist=\"abc\"def /hush",
         [](const forum_entry& f) { return f.dist == "abc" && (f.flags & forum_hush); }},
        {"/name=\"open to the end",
         [](const forum_entry& f) { return f.title == "open to the end"; }},
        {"/name=\"\"", [](const forum_entry& f) { return f.title.empty(); }},
        {"/dist=a\"b", [](const forum_entry& f) { return f.dist == "a\"b"; }},
        // Plain values run to the next blank, slashes and all.
        {"/sig=/home/sig /warn=/etc/warn",
         [](const forum_entry& f) { return f.sig == "/home/sig" && f.warn == "/etc/warn"; }},
        // Numbers as far as they go, held within 16 bits.
        {"/read=12abc /post=abc /keep=",
         [](const forum_entry& f) { return f.read == 12 && f.post == 0 && f.keep == 0; }},
        {"/anon=-3", [](const forum_entry& f) { return f.anon == -3; }},
        {"/keep=99999", [](const forum_entry& f) { return f.keep == 32767; }},
        {"/keep=-99999999999", [](const forum_entry& f) { return f.keep == -32768; }},
        {"/read=3 /read=4", [](const forum_entry& f) { return f.read == 4; }},
        // Types.
        {"/type=usenet", [](const forum_entry& f) { return f.type == forum_usenet; }},
        {"/type=Local", [](const forum_entry& f) { return f.type == forum_local; }},
        {"/type=bogus", [](const forum_entry& f) { return f.type == forum_unrecognised; }},
        // Lists.
        {"/ask=\"Keywords, Summary\"",
         [](const forum_entry& f) {
             // The quotes keep the blank inside the value, and that blank is not part of the
             // second item.
             return f.ask == std::vector<std::string>{"Keywords", "Summary"};
         }},
        {"/ask=Keywords,,Summary",
         [](const forum_entry& f) {
             // The empty item between the two commas is dropped, leaving two entries.
             return f.ask == std::vector<std::string>{"Keywords", "Summary"};
         }},
        {"/ask=Keywords /ask=", [](const forum_entry& f) { return !f.ask.has_value(); }},
        // Strings, keys in any case, unknown keys, stray text.
        {"/ALIAS=gen /Mod=boss@host /group=1,2 /spy=+",
         [](const forum_entry& f) {
             return f.alias == "gen" && f.mod == "boss@host" && f.group == "1,2" && f.spy == "+";
         }},
        {"/colour=red stray text / /=x",
         [](const forum_entry& f) { return f.read == 0 && f.flags == forum_new; }},
        {"/name=Plain", [](const forum_entry& f) { return f.title == "Plain"; }},
        // A line's own directory stays the forum's directory.
        {"/dir=/d2", [](const forum_entry& f) { return f.dir == "/d2" && !f.base_dir; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The leading /dir=/d satisfies the directory rule for every case. It also makes the
        // /dir=/d2 case a repeated key, where the later one wins.
        forum_entry f = only_forum({std::string("forum /dir=/d ") + c.options});
        EXPECT_TRUE(c.check(f));
    }
}

// Known words are matched in any case; other text counts by its leading number, with zero meaning
// off. So "7x" reads as 7 and is on, while "00" and "x" both come to 0 and are off. An empty value
// is on, which is why a bare /hush sets its switch.
TEST(forum_file, SwitchValues) {
    for (const char* yes :
         {"", "+", "yes", "YES", "true", "on", "all", "any", "1", "2", "-1", "7x"})
        EXPECT_TRUE(switch_value(yes)) << yes;
    for (const char* no : {"no", "No", "false", "off", "none", "never", "0", "00", "x", "-"})
        EXPECT_FALSE(switch_value(no)) << no;
}

// The name passed in becomes the name of the defaults entry, and forums are not sorted: zeta stays
// ahead of alpha.
TEST(forum_file, TheFileNameNamesTheSetAndForumsKeepFileOrder) {
    forum_file_result r =
        parse_forum_file("local", {"DEFAULT /dir=/s", "zeta", "alpha", "mid /alias=m"});
    // This must be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(r.set);
    EXPECT_EQ(r.set->defaults.name, "local");
    ASSERT_EQ(r.set->forums.size(), 3u);
    EXPECT_EQ(r.set->forums[0].name, "zeta");
    EXPECT_EQ(r.set->forums[1].name, "alpha");
    EXPECT_EQ(r.set->forums[2].alias, "m");
}

}  // namespace
}  // namespace kestle::config
