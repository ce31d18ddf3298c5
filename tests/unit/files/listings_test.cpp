// Listings on a small fixture area: both passes with dates and descriptions, the "since" date,
// the purge of stale description lines, the pager stop, the master listing and the search over
// several areas, and the dates typed for new files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/ending.h"
#include "core/input.h"
#include "files/areas.h"
#include "files/files_command.h"
#include "files/listings.h"
#include "files_fixture.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

// Drives the listing, search and file-section code against real directories under the temporary
// root and compares the exact text a caller sees. A test builds its directories, writes the dirs
// file, opens an area, clears the captured output where earlier output could get in the way, and
// then runs the command. The order matters: dirs() marks the loaded areas as out of date, and
// open_area() reads the descriptions that the listing later prints and purges. Several tests share
// the pub area from make_pub(), whose sizes and dates are fixed so that rows can be compared
// character by character.
class listings_test : public files_fixture {
  protected:
    // pub: a subdirectory and two files with descriptions, a stale description line, and the
    // names no listing shows.
    void make_pub() {
        // Made first, but dated last: a new directory carries the present time, and the listing
        // prints 05-Mar-26 for it.
        area("pub/sub");
        file_in("pub", "b.txt", "twelve bytes");
        set_time(area("pub") + "/b.txt", 2026, 3, 10);
        // The name is in capitals on disk while its description line has a.zip, so the two meet
        // only if case is ignored.
        file_in("pub", "A.ZIP", std::string(3000, 'z'));
        // Dated after the listed files, as is @files, so that a "since" date alone would not keep
        // it out: only the rule on names does.
        file_in("pub", ".hidden", "dot", 2026, 3, 20);
        // The separators differ on purpose: padding blanks, a tab and a single blank. The line for
        // gone.txt has no file behind it and is the one a purge removes.
        file_in("pub", "@files",
                "a.zip        Archive of things\n"
                "gone.txt     A file that was deleted\n"
                "b.txt\tNotes\n"
                "sub Subdirectory\n",
                2026, 3, 20);
        set_time(area("pub") + "/sub", 2026, 3, 5);
    }
    std::string pub_descriptions() { return read_file(t.root() / "areas/pub/@files"); }
    // Midnight UTC of a date with months counted from 1; clock_from_fields() counts them from 0,
    // hence the subtraction.
    std::int64_t day(int year, int month, int d) {
        return core::clock_from_fields(n().cfg, year, month - 1, d, 0, 0, 0);
    }
};

// Each row starts with its newline instead of ending with one. The lone newline in the middle
// separates the directory pass from the file pass, and the last one closes the final row.
const char* const full_listing =
    "\nsub          < DIR >   05-Mar-26   Subdirectory"
    "\n"
    "\na.zip           3000   01-Mar-26   Archive of things"
    "\nb.txt             12   10-Mar-26   Notes"
    "\n";

TEST_F(listings_test, AFullListingShowsDirectoriesThenFilesAndPurgesStaleLines) {
    make_pub();
    dirs("pub /dir=ROOT/areas/pub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    // The three are sub, a.zip and b.txt; the dot and "@" names are not counted.
    EXPECT_EQ(files::list_files(n(), "*.*", 0), 3);
    EXPECT_EQ(shown(), full_listing);
    // Only the gone.txt line goes. The lines that stay keep their order and their own separators,
    // the tab included.
    EXPECT_EQ(pub_descriptions(),
              "a.zip        Archive of things\nb.txt\tNotes\nsub Subdirectory\n");
}

// Each case departs from the purging listing in one respect: the pattern, the area's option or the
// date. The stale gone.txt line must survive all of them.
TEST_F(listings_test, OnlyAFullListingOutsideARomAreaPurges) {
    struct purge_case {
        const char* what;
        const char* dirs_line;
        const char* pattern;
        std::int64_t since;
    };
    // The date 1 is one second into 1970, so it leaves out none of the files by age; what counts
    // is that a date was given at all.
    const purge_case cases[] = {
        {"another pattern", "pub /dir=ROOT/areas/pub", "*.txt", 0},
        {"a rom area", "pub /dir=ROOT/areas/pub /rom", "*.*", 0},
        {"a listing since a date", "pub /dir=ROOT/areas/pub", "*.*", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the description file afresh for each case, so that a wrong purge in one cannot
        // hide a fault in the next.
        make_pub();
        const std::string before = pub_descriptions();
        dirs(c.dirs_line);
        ASSERT_EQ(files::open_area(n(), area("pub")), 0);
        files::list_files(n(), c.pattern, c.since);
        EXPECT_EQ(pub_descriptions(), before);
    }
}

TEST_F(listings_test, APurgeLeavesAFileThatAnotherNodeChangedSinceItWasRead) {
    make_pub();
    dirs("pub /dir=ROOT/areas/pub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    // Another node's upload adds its line after this node read the file.
    const std::string theirs = pub_descriptions() + "new.zip      Just uploaded\n";
    // Written between open_area() and list_files(), so the lines held in memory are now out of
    // date. Writing them back would lose the other node's new line.
    write_file(t.root() / "areas/pub/@files", theirs);
    files::list_files(n(), "*.*", 0);
    EXPECT_EQ(pub_descriptions(), theirs);
    // Read again, the next full listing purges.
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    files::list_files(n(), "*.*", 0);
    // The new.zip line goes too: only its description was written, never a file, so after the
    // second read it is as stale as gone.txt.
    EXPECT_EQ(pub_descriptions(),
              "a.zip        Archive of things\nb.txt\tNotes\nsub Subdirectory\n");
}

TEST_F(listings_test, SinceADateOlderEntriesGoAndDirectoriesAreCountedNotShown) {
    make_pub();
    dirs("pub /dir=ROOT/areas/pub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    forget_shown();
    // From 4 March on there are sub (5 March) and b.txt (10 March), which makes two, though only
    // b.txt gets a row. The a.zip of 1 March is too old.
    EXPECT_EQ(files::list_files(n(), "*.*", day(2026, 3, 4)), 2);
    EXPECT_EQ(shown(), "\nb.txt             12   10-Mar-26   Notes\n");
    forget_shown();
    // One day after b.txt, nothing is left. The hidden names of 20 March would be new enough, but
    // do not count.
    EXPECT_EQ(files::list_files(n(), "*.*", day(2026, 3, 11)), 0);
    EXPECT_EQ(shown(), "No files found.\n");
    // Directories alone: the newline between the passes, and none at the end.
    forget_shown();
    EXPECT_EQ(files::list_files(n(), "s*", 0), 1);
    EXPECT_EQ(shown(), "\nsub          < DIR >   05-Mar-26   Subdirectory\n");
}

// Column 31 is counted from 0: in the first line the F of "Fixed" stands at index 31. The second
// line is only 21 characters long, so its description is empty, while its size and date still come
// from the file itself.
TEST_F(listings_test, DescriptionsFromAFixedColumn) {
    file_in("fixed", "a.zip", "abc");
    file_in("fixed", "b.zip", "abc");
    //                   0         1         2         3
    //                   0123456789012345678901234567890123
    file_in("fixed", "@files",
            "a.zip          3  01-Mar-26    Fixed layout\n"
            "b.zip      short line\n");
    dirs("fixed /dir=ROOT/areas/fixed /column=31\n");
    ASSERT_EQ(files::open_area(n(), area("fixed")), 0);
    forget_shown();
    files::list_files(n(), "*.*", 0);
    EXPECT_EQ(shown(),
              "\na.zip              3   01-Mar-26   Fixed layout"
              "\nb.zip              3   01-Mar-26   "
              "\n");
}

TEST_F(listings_test, LargeSizesKeepTheirColumn) {
    std::string p = file_in("big", "huge.iso", "");
    std::filesystem::resize_file(p, 123'456'789);
    // Resizing changes the modification time, so the date has to be set again afterwards.
    set_time(p, 2026, 3, 1);
    dirs("big /dir=ROOT/areas/big\n");
    ASSERT_EQ(files::open_area(n(), area("big")), 0);
    forget_shown();
    files::list_files(n(), "*.*", 0);
    // 123,456,789 / 1024 is 120,563 and a fraction, which is dropped. The nine digits would not
    // fit in the eight places between a twelve-character name and the column's right edge, where
    // the k now stands.
    EXPECT_EQ(shown(), "\nhuge.iso     120563k   01-Mar-26   \n");
}

TEST_F(listings_test, TheCallerStopsTheOutputAndTheCountGoesOn) {
    make_pub();
    dirs("pub /dir=ROOT/areas/pub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    forget_shown();
    keys("\x03");  // ctrl-C waiting when the first line goes out
    // The count is still 3 although one row went out: matching goes on after the output stops. If
    // it ended there, a.zip and b.txt would look stale and lose their descriptions.
    EXPECT_EQ(files::list_files(n(), "*.*", 0), 3);
    EXPECT_EQ(shown(), "\nsub          < DIR >   05-Mar-26   Subdirectory\n");
    // Every listed file was still matched: nothing of them is purged.
    EXPECT_EQ(pub_descriptions(),
              "a.zip        Archive of things\nb.txt\tNotes\nsub Subdirectory\n");
}

// A pattern that is exactly a subdirectory's name lists what is inside it, provided the dirs file
// opens that directory to the caller. Afterwards the working directory, the current area and its
// descriptions must be those of pub again.
TEST_F(listings_test, ANamedSubdirectoryIsListedInsideAndLeft) {
    make_pub();
    file_in("pub/sub", "inner.txt", "in");
    dirs("pub /dir=ROOT/areas/pub\nsub /dir=ROOT/areas/pub/sub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    forget_shown();
    EXPECT_EQ(files::list_files(n(), "sub", 0), 1);
    EXPECT_EQ(shown(), "\ninner.txt          2   01-Mar-26   \n");
    // The expected path is made canonical because the temporary root may lie behind a symbolic
    // link, which the working directory shows resolved.
    EXPECT_EQ(std::filesystem::path(cwd()), std::filesystem::canonical(area("pub")));
    EXPECT_EQ(n().files.current_area.name, "pub");
    EXPECT_EQ(files::find_description(n(), "b.txt"), "Notes") << "pub's descriptions are back";
    // Not open to the caller: nothing is listed.
    dirs("pub /dir=ROOT/areas/pub\n");
    ASSERT_EQ(files::open_area(n(), area("pub")), 0);
    forget_shown();
    EXPECT_EQ(files::list_files(n(), "sub", 0), 0);
    EXPECT_EQ(shown(), "Directory not open.\n");
}

class several_areas : public listings_test {
  protected:
    // Gives each area one reason to be shown or left out: hidden, rom, behind a password, old, or
    // named in the dirs file with no directory made for it. Nearly all hold a file beginning with
    // "b", so one pattern can reach them.
    void SetUp() override {
        make_pub();
        file_in("hid", "b-hidden.txt", "h", 2026, 3, 15);
        file_in("cd", "b-rom.txt", "r", 2026, 3, 15);
        file_in("pw", "b-pw.txt", "p", 2026, 3, 15);
        file_in("old", "b-old.txt", "o", 2025, 1, 1);
        area("home");
        dirs(
            "pub /dir=ROOT/areas/pub\n"
            "hid /dir=ROOT/areas/hid /hide\n"
            "cd /dir=ROOT/areas/cd /rom\n"
            "pw /dir=ROOT/areas/pw /pass=x\n"
            "old /dir=ROOT/areas/old\n"
            "gone /dir=ROOT/areas/gone\n");
        caller(0, 9);  // a sysop starts in a directory of his own
        ASSERT_EQ(files::open_area(n(), area("home")), 0);
        // Back to an ordinary caller before the listings run, so that the areas' limits apply to
        // him. The current area stays home, where each walk must end.
        caller(0, 0);
        forget_shown();
    }
    // The headings print paths in lower case, and the temporary root's own name may contain
    // capitals.
    std::string root_lower() { return config::lower_case((t.root() / "areas").string()); }
};

TEST_F(several_areas, TheMasterListingWalksTheOpenAreas) {
    files::master_list(n(), 0);
    std::string out = shown();
    EXPECT_NE(out.find("\nDirectory of " + root_lower() + "/pub:\n" + full_listing),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Directory of " + root_lower() + "/cd:"), std::string::npos);
    EXPECT_NE(out.find("Directory of " + root_lower() + "/old:"), std::string::npos);
    EXPECT_EQ(out.find("/hid:"), std::string::npos);
    EXPECT_EQ(out.find("/pw:"), std::string::npos);
    EXPECT_EQ(out.find("/gone:"), std::string::npos);
    // An area behind a password is passed over silently: the walk must not stop to ask for it.
    EXPECT_EQ(out.find("Password"), std::string::npos);
    EXPECT_EQ(std::filesystem::path(cwd()), std::filesystem::canonical(area("home")));
}

// The rom area's file is dated 15 March, after the date asked for, so its absence is due to /rom
// and not to age. The old area drops out because its one file is from 2025.
TEST_F(several_areas, TheNewFilesListingLeavesOutRomAreasAndAreasWithNothingNew) {
    files::master_list(n(), day(2026, 3, 8));
    std::string out = shown();
    EXPECT_NE(out.find("\nDirectory of " + root_lower() + "/pub:\n" +
                       "\nb.txt             12   10-Mar-26   Notes\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("/cd:"), std::string::npos);
    EXPECT_EQ(out.find("/old:"), std::string::npos);
    EXPECT_EQ(out.find("/hid:"), std::string::npos);
}

TEST_F(several_areas, TheSearchLooksInEveryOpenAreaButHiddenOnes) {
    files::find_files(n(), "b*.*");
    std::string out = shown();
    EXPECT_NE(out.find("\nFound in " + root_lower() + "/pub:\n" +
                       "\nb.txt             12   10-Mar-26   Notes\n"),
              std::string::npos)
        << out;
    // A rom area is searched like any other, unlike in the new files listing.
    EXPECT_NE(out.find("\nFound in " + root_lower() + "/cd:\n" +
                       "\nb-rom.txt          1   15-Mar-26   \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Found in " + root_lower() + "/old:"), std::string::npos);
    EXPECT_EQ(out.find("b-hidden"), std::string::npos);
    EXPECT_EQ(out.find("b-pw"), std::string::npos);
    EXPECT_EQ(out.find("No items were found."), std::string::npos);
    forget_shown();
    files::find_files(n(), "zzz*.*");
    EXPECT_EQ(shown(), "No items were found.\n");
    EXPECT_EQ(std::filesystem::path(cwd()), std::filesystem::canonical(area("home")));
}

TEST_F(listings_test, DatesTypedForNewFiles) {
    struct date_case {
        const char* typed;
        std::int64_t want;  // -1: not a date
    };
    // Case does not matter, a longer month name passes on its first letters, and 95 means 1995
    // while 26 means 2026. 1-jan-70 is a real date with the value 0, which is why -1 marks a
    // refusal. The backslashes in the last entry keep its question marks and hyphen from being
    // read as a trigraph.
    const date_case cases[] = {
        {"12-Mar-26", 1773273600},  {"12-mar-26", 1773273600}, {"12-MARCH-26", 1773273600},
        {"12-Mar-1995", 794966400}, {"12-Mar-95", 794966400},  {"1-jan-70", 0},
        {"12/Mar/26", -1},          {"12 Mar 26", -1},         {"12-Mar", -1},
        {"12-Foo-26", -1},          {"00-?\?\?-00", -1},
    };
    for (const auto& c : cases) {
        std::optional<std::int64_t> got = files::parse_new_files_date(n(), c.typed);
        if (c.want < 0)
            EXPECT_FALSE(got.has_value()) << c.typed;
        else
            EXPECT_EQ(got.value_or(-1), c.want) << c.typed;
    }
}

// One way into the file section. The expected text is the whole output, so a refusal, which has no
// "(>" in it, also proves that no prompt appeared.
struct start_case {
    const char* what;
    const char* dirs_line;
    const char* files_setting;  // under areas/; empty: the setting is empty
    const char* named;          // the command's word, or null
    bool files_flag;
    int level;
    const char* shows;
};

TEST_F(listings_test, TheFileSectionOpensOnlyWhereTheCallerMayGo) {
    area("pub");
    area("pw");
    area("deny");
    area("high");
    write_file(t.root() / "kestle/text/nofiles", "NOFILES\n");
    write_file(t.root() / "kestle/text/unfiles", "UNFILES\n");
    write_file(t.root() / "kestle/text/files", "FILES\n");
    write_file(t.root() / "areas/pub/banner", "BANNER\n");
    const start_case cases[] = {
        {"no files setting", "", "", nullptr, true, 0, "NOFILES\n"},
        {"no access to the section", "", "pub", nullptr, false, 0, "NOFILES\n"},
        {"a denied start", "deny /dir=ROOT/areas/deny /deny", "deny", nullptr, true, 0,
         "NOFILES\n"},
        {"a start behind a password", "pw /dir=ROOT/areas/pw /pass=x", "pw", nullptr, true, 0,
         "UNFILES\n"},
        {"a start above the level", "high /dir=ROOT/areas/high /access=3", "high", nullptr, true, 2,
         "UNFILES\n"},
        {"a start that is not there", "", "gone", nullptr, true, 0,
         "\nFile area \"ROOT/areas/gone\" does not exist.\n"},
        {"the start area", "pub /dir=ROOT/areas/pub", "pub", nullptr, true, 0, "FILES\n\n(>Quit.."},
        {"the start area's banner", "pub /dir=ROOT/areas/pub /banner=banner", "pub", nullptr, true,
         0, "BANNER\n\n(>Quit.."},
        {"a named area", "pub /dir=ROOT/areas/pub", "high", "pub", true, 0, "\n(>Quit.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dirs(c.dirs_line);
        caller(c.level);
        users::set_flag(*n().call.current_user, users::flag::uf_files, c.files_flag ? 1 : 0);
        // Joined as text to the path of areas/, which ends in a slash. Calling area() with the
        // setting would create the directory, and the "gone" case needs it missing.
        n().cfg.files = *c.files_setting ? area("") + c.files_setting : "";
        core::split_line(n(), c.named ? std::string("files ") + area(c.named) : "files");
        forget_shown();
        // Leaves the section again in the cases that reach its prompt.
        keys("q");
        files::files_command(n());
        std::string want = c.shows;
        if (std::size_t at = want.find("ROOT"); at != std::string::npos)
            want.replace(at, 4, t.root().string());
        EXPECT_EQ(shown(), want);
    }
}

TEST_F(listings_test, KeysOfTheFilePrompt) {
    area("pub");
    write_file(t.root() / "areas/pub/there.txt", "here\n");
    // A saying comes from a random place of the file: with many of one saying it is that one.
    std::string zippy = "zippy sayings|\n";
    for (int i = 0; i < 30; ++i)
        zippy += "Yow!|\n";
    write_file(t.root() / "kestle/system/zippy", zippy);
    dirs("pub /dir=ROOT/areas/pub");
    n().cfg.files = area("pub");
    n().cfg.cookie_ok = 0;
    struct key_case {
        const char* keys;
        const char* shows;  // after the first prompt, up to the next
    };
    // An empty expected text means the key is passed over and the prompt simply comes again. After
    // ctrl-D the q must then act as a key of its own, not as the start of a file name.
    const key_case cases[] = {
        {" ", "\nYow!\n"},
        {";a comment\r", ";a comment\n"},
        {"x", "x?"},
        {"\r", ""},
        {"vnope.txt\r", "View: nope.txt\nFile not found, nope.txt\n"},
        {"cthere.txt\r", "Copy: there.txt\nFile exists - use another name.\n"},
        {"\x04", ""},  // ctrl-D: the sysop's alone
        {"\x05", ""},  // ctrl-E: the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        core::split_line(n(), "files");
        forget_shown();
        keys(std::string(c.keys) + "q");
        files::files_command(n());
        EXPECT_EQ(shown(), std::string("\n(>") + c.shows + "\n(>Quit..");
    }
    EXPECT_TRUE(std::filesystem::exists(t.root() / "areas/pub/there.txt"));
    // A prompt that ends its line has the answer to an unknown key end it too.
    n().cfg.fileprom = "(>%|";
    core::split_line(n(), "files");
    forget_shown();
    keys("xq");
    files::files_command(n());
    // The prompt ends its own line here, so "x?" stands on a line by itself and gets a newline of
    // its own before the next prompt begins with another.
    EXPECT_EQ(shown(), "\n(>\nx?\n\n(>\nQuit..");
    // The sysop deletes.
    n().cfg.fileprom = "(>";
    caller(0, 9);
    keys("\x04there.txt\rq");
    files::files_command(n());
    EXPECT_FALSE(std::filesystem::exists(t.root() / "areas/pub/there.txt"));
}

// The archive lister is given the file the caller named, and a name that begins with "-" never
// becomes one of its options.
TEST_F(listings_test, TheArchiveListerGetsAFileNeverAnOption) {
    area("pub");
    write_file(t.root() / "areas/pub/-l.zip", "zip\n");
    write_file(t.root() / "areas/pub/songs.zip", "zip\n");
    dirs("pub /dir=ROOT/areas/pub");
    n().cfg.files = area("pub");
    const std::filesystem::path bin = n().cfg.bin;
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(t.root() / "kestle/extern");
    const std::filesystem::path got = t.root() / "lister-got";
    // Writes one line for each argument and appends, so the file shows both runs: an argument
    // split in two or an extra option would add a line.
    write_file(bin / "lister", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + got.string() + "\n");
    std::filesystem::permissions(bin / "lister", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    write_file(t.root() / "kestle/extern/_system", "arclist /command=\"lister %i\"\n");
    for (const char* typed : {"asongs.zip\r", "a-l.zip\r"}) {
        core::split_line(n(), "files");
        keys(std::string(typed) + "q");
        files::files_command(n());
    }
    // The "./" in front names the same file, but the word no longer begins with a dash, so the
    // lister cannot take it for an option.
    EXPECT_EQ(read_file(got), "songs.zip\n./-l.zip\n");
}

TEST_F(listings_test, TheFileSectionCountsItsKeysAsCommands) {
    make_pub();
    dirs("pub /dir=ROOT/areas/pub\n");
    n().cfg.files = area("pub");
    // Starts the count just short of its end: the x is still answered, and the key after it ends
    // the call.
    n().call.command_count = 254;
    keys("x\x01");
    // No q is queued, so the section can only be left through the ending caught here; a plain
    // return would leave the optional empty and stop the test at the next check.
    std::optional<core::run_ending> end = ending_of([&] { files::files_command(n()); });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->what, core::run_ending::kind::end_call);
    EXPECT_EQ(end->reason, "SiN");
    EXPECT_NE(shown().find("(>x?"), std::string::npos) << shown();
}

}  // namespace
}  // namespace kestle::testing
