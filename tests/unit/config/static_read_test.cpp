// Reading a whole static file, finding it, and the working settings derived from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/static_file.h"

namespace kestle::testing {
namespace {

using config::settings;

// The four keywords every static file must set.
const std::string required_lines = "forums: general\nnode: alpha\nuser: /u\nkestle: /k\n";

// Builds the exact expected text, quotes and final line feed included, since the tests compare
// whole messages.
std::string required_message(const char* keyword) {
    return std::string("kestle -- required item \"") + keyword + "\" not set in STATIC file\n";
}

TEST(ReadStaticText, CompleteFileIsAccepted) {
    settings s;
    // The first six lines must have no effect: comments, an indented line, one without a colon, an
    // unknown keyword and an empty line neither add a message nor make the reading fail.
    auto r = config::read_static_text(
        "# a comment\n"
        "; another\n"
        "   indented: ignored\n"
        "no colon here\n"
        "unknown_keyword: 5\n"
        "\n" +
            required_lines + "beeps: 3\ncalls: 5 5 5\ncolors: 1 2 3\nspeed: 38400\n",
        s);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(s.forums, (config::word_list{"general"}));
    EXPECT_EQ(s.node, "alpha");
    EXPECT_EQ(s.user, "/u");
    EXPECT_EQ(s.kestle, "/k");
    EXPECT_EQ(s.beeps, 3);
    EXPECT_EQ(s.calls, (config::level_table{5, 5, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.colors, (config::colour_triple{1, 2, 3}));
    EXPECT_EQ(s.speed, 38400);
}

// The carriage return goes with the trailing characters trimmed from a line, so node is "alpha"
// without it, and the last line counts even with no line end after it.
TEST(ReadStaticText, CrLfLinesAndNoFinalLineEnd) {
    settings s;
    auto r = config::read_static_text(
        "forums: a b\r\nnode: alpha\r\nuser: /u\r\nkestle: /k\r\nbeeps: 4", s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(s.forums, (config::word_list{"a", "b"}));
    EXPECT_EQ(s.node, "alpha");
    EXPECT_EQ(s.kestle, "/k");
    EXPECT_EQ(s.beeps, 4);
}

TEST(ReadStaticText, KeywordsMatchWithoutRegardToCase) {
    settings s;
    auto r = config::read_static_text(
        "FORUMS: f\nNode:  alpha\nUSER:/u\nKestle: /k\ndl_slow: 1200\nul_SLOW: 2400\n", s);
    EXPECT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(s.node, "alpha");
    EXPECT_EQ(s.user, "/u");
    EXPECT_EQ(s.dl_slow, 1200);
    EXPECT_EQ(s.ul_slow, 2400);
}

TEST(ReadStaticText, LaterValueWins) {
    settings s;
    // The later times line replaces the whole table: the 2 from the earlier line is gone, not left
    // in the second slot. The node line here likewise overrides the alpha of required_lines.
    auto r = config::read_static_text(
        required_lines + "node: beta\nforums: x y\nforums: z\ntimes: 1 2\ntimes: 3\n", s);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(s.node, "beta");
    EXPECT_EQ(s.forums, (config::word_list{"z"}));
    EXPECT_EQ(s.times, (config::level_table{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Settings the file does not mention keep their built-in values.
TEST(ReadStaticText, UnmentionedSettingsKeepDefaults) {
    settings s;
    ASSERT_TRUE(config::read_static_text(required_lines, s).ok);
    const settings defaults;
    EXPECT_EQ(s.prompt, defaults.prompt);
    EXPECT_EQ(s.times, defaults.times);
    EXPECT_EQ(s.colors, defaults.colors);
    EXPECT_EQ(s.fail, 100);
    // Still the built-in value because derive_settings has not run; a negative queued is what
    // later makes it take exit.
    EXPECT_EQ(s.queued, -1);
}

struct missing_case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
};

// One message per missing keyword, in table order; an empty value still counts as set.
TEST(ReadStaticText, MissingRequiredKeywords) {
    // In the row with two missing, the file gives kestle before node, yet the messages come as
    // forums, then user: their order does not depend on the file.
    const missing_case cases[] = {
        {"empty file",
         "",
         {required_message("forums"), required_message("node"), required_message("user"),
          required_message("kestle")}},
        {"only comments",
         "# node: x\n node: y\nnode x\n",
         {required_message("forums"), required_message("node"), required_message("user"),
          required_message("kestle")}},
        {"two missing",
         "kestle: /k\nnode: a\n",
         {required_message("forums"), required_message("user")}},
        {"only kestle missing", "user: /u\nforums: f\nnode: n\n", {required_message("kestle")}},
        {"empty values count", "forums:\nnode:\nuser:\nkestle:\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings s;
        auto r = config::read_static_text(c.text, s);
        EXPECT_EQ(r.ok, c.messages.empty());
        EXPECT_EQ(r.messages, c.messages);
    }
}

// An obsolete keyword ends the reading at once: nothing after it is stored and the required
// keywords are not checked.
TEST(ReadStaticText, ObsoleteKeywordStopsAtOnce) {
    for (const char* keyword : {"files_ok", "level", "main_board", "paths"}) {
        SCOPED_TRACE(keyword);
        settings s;
        auto r = config::read_static_text(
            "node: before\n" + std::string(keyword) + ": 1\nnode: after\nuser: /u\n", s);
        EXPECT_FALSE(r.ok);
        // Exactly one message is expected. If the check for required keywords still ran, forums,
        // user and kestle would be reported too.
        EXPECT_EQ(r.messages,
                  std::vector<std::string>{std::string("kestle -- obsolete STATIC parameter: ") +
                                           keyword + "\n"});
        // What was stored before the obsolete line is not undone, so after such a failed reading
        // the settings are partly filled.
        EXPECT_EQ(s.node, "before");
        EXPECT_EQ(s.user, "");
    }
}

TEST(ReadStaticText, ObsoleteKeywordInACommentIsHarmless) {
    settings s;
    auto r = config::read_static_text("#level: 1\n level: 1\nlevel 1\n" + required_lines, s);
    EXPECT_TRUE(r.ok);
}

TEST(ReadStaticText, SampleSystemFile) {
    std::ifstream in(KESTLE_SOURCE_DIR "/share/sample/static");
    ASSERT_TRUE(in) << "the sample static file is missing";
    std::stringstream text;
    text << in.rdbuf();
    settings s;
    auto r = config::read_static_text(text.str(), s);
    EXPECT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(s.node, "kestle.example");
    EXPECT_EQ(s.forums, (config::word_list{"forums", "usenet", "nntp"}));
    EXPECT_EQ(s.ignore.front(), "Path");
    EXPECT_EQ(s.general, "general");
    EXPECT_EQ(s.driver, "FOSSIL");
    // The prompt ends in a blank that a value cannot keep, so the sample leaves it built in.
    EXPECT_EQ(s.prompt, "%B%|%T (?=help!) -> ");
    EXPECT_EQ(s.error, "Monkey + Typewriter = %i.%|");
    // Has to follow the reading, since it rewrites fields: the checks above see values as read,
    // while charsize below is already a mask and no longer a number of bits.
    config::derive_settings(s);
    EXPECT_EQ(s.charsize, 0xFF);
    // A post in a newsgroup ends the run with the sample's own code, and new callers may post.
    EXPECT_EQ(s.queued, 10);
    EXPECT_GT(s.posts[0], 0);
}

struct locate_case {
    const char* name;
    const char* env;  // nullptr: KESTLE is not set
    bool con_exists;
    std::string result;
    bool asks_for_con;  // whether the device file is looked for
};

// A KESTLE that is set wins even when empty, so null and "" are different answers. Without it the
// device file is tried, and the plain name is returned without asking whether it exists.
TEST(LocateStaticFile, Order) {
    const locate_case cases[] = {
        {"environment first", "/srv/bbs/static", true, "/srv/bbs/static", false},
        {"environment even when empty", "", true, "", false},
        {"device file when it exists", nullptr, true, "/etc/kestle.con", true},
        {"plain name otherwise", nullptr, false, "/etc/kestle", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes below record each question asked, so the test checks the lookups as well as
        // the result: KESTLE is asked for once, and the file system is left alone when the
        // environment answers.
        std::vector<std::string> env_asked, exists_asked;
        auto get_env = [&](const char* name) -> const char* {
            env_asked.emplace_back(name);
            return std::string_view(name) == "KESTLE" ? c.env : nullptr;
        };
        auto exists = [&](const std::string& path) {
            exists_asked.push_back(path);
            return c.con_exists && path == "/etc/kestle.con";
        };
        EXPECT_EQ(config::locate_static_file(get_env, exists), c.result);
        EXPECT_EQ(env_asked, std::vector<std::string>{"KESTLE"});
        if (c.asks_for_con)
            EXPECT_EQ(exists_asked, std::vector<std::string>{"/etc/kestle.con"});
        else
            EXPECT_TRUE(exists_asked.empty());
    }
}

// Reads and then derives, in that order because derive_settings works on the values read. The
// required lines come first so that the reading succeeds and text can still override them: a later
// kestle line replaces /k.
settings derived(std::string_view text) {
    settings s;
    auto r = config::read_static_text(required_lines + std::string(text), s);
    EXPECT_TRUE(r.ok);
    config::derive_settings(s);
    return s;
}

struct debug_case {
    const char* list;
    bool modem, ext, nntp, tcp;
};

// Words match whole and without regard to case: "EXTERN,Nntp" sets two switches, while "modems",
// "tc" and "nntp2" set none.
TEST(DeriveSettings, DebugSwitches) {
    const debug_case cases[] = {
        {"", false, false, false, false},
        {"modem", true, false, false, false},
        {"EXTERN,Nntp", false, true, true, false},
        {"tcp modem extern nntp", true, true, true, true},
        {"modems tc nntp2", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        settings s = derived(std::string("debug: ") + c.list + "\n");
        EXPECT_EQ(s.modem_trace, c.modem);
        EXPECT_EQ(s.debug_extern, c.ext);
        EXPECT_EQ(s.debug_nntp, c.nntp);
        EXPECT_EQ(s.debug_tcp, c.tcp);
    }
}

// The names are built from the final kestle value, /srv/k, not the /k of the required lines.
// Callers, index and password lie under admin, the others under system.
TEST(DeriveSettings, SharedPathNames) {
    settings s = derived("kestle: /srv/k\n");
    EXPECT_EQ(s.callers_file, "/srv/k/admin/callers");
    EXPECT_EQ(s.cookies_file, "/srv/k/system/cookies");
    EXPECT_EQ(s.data_file, "/srv/k/system/data");
    EXPECT_EQ(s.dirs_file, "/srv/k/system/dirs");
    EXPECT_EQ(s.index_file, "/srv/k/admin/index");
    EXPECT_EQ(s.journal_file, "/srv/k/system/journal");
    EXPECT_EQ(s.password_file, "/srv/k/admin/password");
}

struct queued_case {
    const char* lines;
    std::int16_t queued;
};

// Zero is a real value and is kept; only a negative queued gives way to exit. In the first row
// neither is set, so the built-in -1 is replaced by the default of exit, 0.
TEST(DeriveSettings, QueuedTakesExitWhenNegative) {
    const queued_case cases[] = {
        {"", 0},
        {"exit: 7\n", 7},
        {"exit: 7\nqueued: -5\n", 7},
        {"exit: 7\nqueued: 0\n", 0},
        {"exit: 7\nqueued: 3\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(derived(c.lines).queued, c.queued);
    }
}

// The defaults hang on two different settings: bin on kestle, outbox on spool. A path that is
// given stays as it is, even with spool set.
TEST(DeriveSettings, BinAndOutboxDefaults) {
    settings s = derived("kestle: /k\nspool: /var/spool/uucp\n");
    EXPECT_EQ(s.bin, "/k/bin");
    EXPECT_EQ(s.outbox, "/var/spool/uucp/outbox");

    settings given = derived("bin: /opt/bin\noutbox: /q\nspool: /s\n");
    EXPECT_EQ(given.bin, "/opt/bin");
    EXPECT_EQ(given.outbox, "/q");
}

// Of the numbers tried only 8 gives 0xFF, and "8bit" counts as 8 because leading digits are read.
// The mask replaces the number in the same field, and 255 itself maps to 0x7F, so a second
// derive_settings on the same settings would turn 0xFF into 0x7F: run it once after each reading.
TEST(DeriveSettings, CharsizeBecomesReceiveMask) {
    const std::pair<const char*, std::int16_t> cases[] = {
        {"", 0x7F},
        {"charsize: 8\n", 0xFF},
        {"charsize: 7\n", 0x7F},
        {"charsize: 0\n", 0x7F},
        {"charsize: 255\n", 0x7F},
        {"charsize: 8bit\n", 0xFF},
    };
    for (const auto& [lines, mask] : cases) {
        SCOPED_TRACE(lines);
        EXPECT_EQ(derived(lines).charsize, mask);
    }
}

struct timezone_case {
    const char* value;
    const char* standard;
    int offset;
    const char* summer;
};

// The value is split into standard name, offset in hours and summer name; a fourth word is
// ignored. Without a third word the summer name repeats the standard one, as in "MSK 3". The
// second word is taken as the offset even when it is not a number, so "XYZ abc" gives 0 and XYZ
// twice.
TEST(DeriveSettings, TimezoneSplit) {
    const timezone_case cases[] = {
        {"GMT 0 GMT", "GMT", 0, "GMT"},    {"EST -5 EDT", "EST", -5, "EDT"},
        {"CET +1 CEST", "CET", 1, "CEST"}, {"MSK 3", "MSK", 3, "MSK"},
        {"UTC", "UTC", 0, "UTC"},          {"PST,-8,\tPDT extra", "PST", -8, "PDT"},
        {"XYZ abc", "XYZ", 0, "XYZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        settings s = derived(std::string("timezone: ") + c.value + "\n");
        EXPECT_EQ(s.tz_standard, c.standard);
        EXPECT_EQ(s.tz_offset_hours, c.offset);
        EXPECT_EQ(s.tz_summer, c.summer);
    }
}

}  // namespace
}  // namespace kestle::testing
