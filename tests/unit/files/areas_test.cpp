// File areas: dirs lines and the bad-line report, the access rules of the silent check and of
// entering, the caller's file names on this system, the description file and the ratio test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "files/areas.h"
#include "files/listings.h"
#include "files_fixture.h"
#include "shell/file_names.h"
#include "system/platform/clock.h"
#include "system/platform/file_lock.h"
#include "users/user_record.h"

namespace kestle::testing {
namespace {

using files::file_area;

// want is compared only when is_area is true; for the other lines parse_dirs_line must give
// nothing at all.
struct dirs_case {
    const char* line;
    bool is_area;
    file_area want;
};

// The fields not set here keep their defaults. A case then sets only what its line changes, and
// comparing the rest shows that the line changed nothing else.
file_area with(std::string name, std::string dir) {
    file_area a;
    a.name = std::move(name);
    a.dir = std::move(dir);
    a.listed = true;
    return a;
}

TEST(dirs_line, OptionsQuotesFlagsAndRepeats) {
    std::vector<dirs_case> cases;
    cases.push_back({"", false, {}});
    cases.push_back({"   \t", false, {}});
    cases.push_back({"# the areas", false, {}});
    cases.push_back({"pub /dir=/bbs/pub", true, with("pub", "/bbs/pub")});
    // No name: the line begins with the first option.
    {
        file_area a = with("", "/bbs/x");
        a.hide = true;
        cases.push_back({"/dir=/bbs/x /hide", true, a});
    }
    {
        // A value in quotes may hold blanks and ends at the closing quote: the x after "two words"
        // is dropped.
        file_area a = with("q", "/bbs/with blank");
        a.pass = "two words";
        cases.push_back({"q /dir=\"/bbs/with blank\" /pass=\"two words\"x", true, a});
    }
    // "*" leaves a flag off; any other value, or none, sets it; names in any case.
    {
        file_area a = with("f", "/f");
        a.rom = true;
        a.free = true;
        cases.push_back({"f /dir=/f /deny=* /ROM=yes /Free /hide=*", true, a});
    }
    // The last of twice-given options wins.
    {
        file_area a = with("t", "/b");
        a.access = 3;
        cases.push_back({"t /dir=/a /access=1 /dir=/b /ACCESS=3", true, a});
    }
    // Unknown options and loose words are passed over.
    {
        file_area a = with("u", "/u");
        a.age = 4;
        cases.push_back({"u loose /colour=red /dir=/u words /age=4", true, a});
    }
    {
        file_area a = with("g", "/g");
        // group is kept as the text it was written in, while column, download and priv become
        // numbers.
        a.group = "1,3";
        a.column = 31;
        a.info = "descs";
        a.banner = "ban";
        a.download = 2;
        a.priv = 4;
        a.deposit = true;
        cases.push_back(
            {"g /dir=/g /group=1,3 /column=31 /info=descs /banner=ban /download=2 "
             "/priv=4 /deposit",
             true, a});
    }
    // Backslashes in paths become slashes.
    cases.push_back({"w /dir=c:\\bbs\\files\r\n", true, with("w", "c:/bbs/files")});
    // No directory: an area whose dir is empty (load_areas reports and drops it).
    {
        file_area a = with("nodir", "");
        a.access = 3;
        cases.push_back({"nodir /access=3", true, a});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<file_area> got = files::parse_dirs_line(c.line);
        // An assertion, because got is read below. The continue after it passes over the lines
        // that rightly gave no area.
        ASSERT_EQ(got.has_value(), c.is_area);
        if (!got) continue;
        const file_area& w = c.want;
        EXPECT_EQ(got->name, w.name);
        EXPECT_EQ(got->dir, w.dir);
        EXPECT_EQ(got->pass, w.pass);
        EXPECT_EQ(got->group, w.group);
        EXPECT_EQ(got->info, w.info);
        EXPECT_EQ(got->banner, w.banner);
        EXPECT_EQ(got->access, w.access);
        EXPECT_EQ(got->priv, w.priv);
        EXPECT_EQ(got->download, w.download);
        EXPECT_EQ(got->column, w.column);
        EXPECT_EQ(got->age, w.age);
        EXPECT_EQ(got->deny, w.deny);
        EXPECT_EQ(got->deposit, w.deposit);
        EXPECT_EQ(got->free, w.free);
        EXPECT_EQ(got->hide, w.hide);
        EXPECT_EQ(got->rom, w.rom);
    }
}

class areas_test : public files_fixture {};

TEST_F(areas_test, ALineWithoutADirectoryIsReportedAndNeverEntered) {
    area("a");
    // a and the nameless last line have a directory and are kept. nodir has no /dir and b an empty
    // one, which counts the same: both are reported, each with its line as written.
    dirs("a /dir=ROOT/areas/a\nnodir /access=3 /pass=x\nb /dir=\n/dir=ROOT/areas/a /hide\n");
    files::load_areas(n());
    const std::string k = n().cfg.kestle;
    EXPECT_EQ(shown(), "error - bad " + k +
                           "/system/dirs line follows: \nnodir /access=3 /pass=x\n" +
                           "error - bad " + k + "/system/dirs line follows: \nb /dir=\n");
    ASSERT_EQ(n().files.area_list.size(), 2u);
    EXPECT_EQ(n().files.area_list[0].name, "a");
    EXPECT_EQ(n().files.area_list[1].name, "");
    // Read once: the report is not given again.
    forget_shown();
    files::load_areas(n());
    EXPECT_EQ(shown(), "");
}

struct access_case {
    const char* dir;  // under areas/ unless it begins with "/" or "~" (the caller's home)
    int level, priv;
    const char* groups;
    const char* keys;  // typed at the password prompt
    // In this table 0 is open, -1 refused by level, privilege or group or not listed, -2 no such
    // directory, -3 a password is needed and -4 denied. enter_area gives only 0 or -1 and tells
    // the reason in its message.
    int status;        // area_status
    int entered;       // enter_area
    const char* message;
};

TEST_F(areas_test, SilentCheckAndEnteringFollowTheAreaRules) {
    // "gone" has a dirs line below but gets no directory; "unlisted" has a directory but no line.
    for (const char* a : {"open", "level5", "priv3", "grp", "pw", "denied", "unlisted"})
        area(a);
    std::filesystem::create_directories(t.root() / "user/bob");
    dirs(
        "open /dir=ROOT/areas/open\n"
        "level5 /dir=ROOT/areas/level5 /access=5\n"
        "priv3 /dir=ROOT/areas/priv3 /priv=3\n"
        "grp /dir=ROOT/areas/grp /group=\"2, 4\"\n"
        "pw /dir=ROOT/areas/pw /pass=Secret\n"
        "denied /dir=ROOT/areas/denied /deny\n"
        "gone /dir=ROOT/areas/gone\n");
    // One common group is enough: an area for "2, 4" takes a caller with "3 4" and refuses one
    // with "1,3". The password matches in any case, sEcReT against Secret.
    const access_case cases[] = {
        {"open", 0, 0, "", "", 0, 0, ""},
        {"level5", 4, 0, "", "", -1, -1, "Closed - Level 5 is required.\n"},
        {"level5", 5, 0, "", "", 0, 0, ""},
        {"priv3", 0, 2, "", "", -1, -1, "\nInsufficient Privilege.\n"},
        {"priv3", 0, 3, "", "", 0, 0, ""},
        {"grp", 0, 0, "1,3", "", -1, -1, "Not in proper group.\n"},
        {"grp", 0, 0, "3 4", "", 0, 0, ""},
        {"grp", 0, 0, "", "", -1, -1, "Not in proper group.\n"},
        {"pw", 0, 0, "", "sEcReT\r", -3, 0, "Password: \n"},
        {"pw", 0, 0, "", "wrong\r", -3, -1, "Password: \nSorry, Invalid password.\n"},
        {"denied", 8, 8, "", "", -4, -1, "Access DENIED.\n"},
        {"gone", 9, 9, "", "", -2, -1, "No such directory.\n"},
        {"unlisted", 8, 8, "", "", -1, -1, "Directory not open.\n"},
        {"~", 0, 0, "", "", 0, 0, ""},
        // The sysop passes every rule but the password, and may go anywhere that exists; a
        // denied area is still refused by the silent check, which walks the lists.
        {"level5", 0, 9, "", "", 0, 0, ""},
        {"grp", 0, 9, "", "", 0, 0, ""},
        {"unlisted", 0, 9, "", "", 0, 0, ""},
        {"denied", 0, 9, "", "", -4, 0, ""},
        {"pw", 0, 9, "", "secret\r", -3, 0, "Password: \n"},
    };
    const std::string start = (t.root() / "kestle").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " level " + std::to_string(c.level) + " priv " +
                     std::to_string(c.priv));
        std::string dir = std::string(c.dir) == "~" ? (t.root() / "user/bob").string()
                                                    : (t.root() / "areas" / c.dir).string();
        caller(c.level, c.priv, c.groups);
        // A successful entering leaves the process inside the area, so each row goes back to the
        // same start; the checks on staying put compare against it.
        std::filesystem::current_path(start);
        EXPECT_EQ(files::area_status(n(), dir), c.status);
        EXPECT_EQ(cwd(), start) << "the silent check goes back";
        // The area of the row before is cleared, so that listed and name can only come from this
        // entering.
        n().files.current_area = {};
        forget_shown();
        // The keys are given only after the silent check, which has to answer -3 without a
        // password being typed.
        keys(c.keys);
        EXPECT_EQ(files::enter_area(n(), dir), c.entered);
        EXPECT_EQ(shown(), c.message);
        if (c.entered == 0) {
            // The system gives the working directory with links resolved, so the expected path is
            // resolved too.
            EXPECT_EQ(std::filesystem::path(cwd()), std::filesystem::canonical(dir));
            // The home directory and, for the sysop, "unlisted" are entered without a dirs line,
            // so there is no area name to compare.
            const bool listed = std::string(c.dir) != "~" && std::string(c.dir) != "unlisted";
            EXPECT_EQ(n().files.current_area.listed, listed);
            if (listed) {
                EXPECT_EQ(n().files.current_area.name, c.dir);
            }
        } else {
            EXPECT_EQ(cwd(), start) << "a refusal stays where it was";
        }
    }
    // The refusal in the "denied" row is logged with the whole path in lower case, so the path is
    // lowered the same way before the search.
    EXPECT_NE(
        events_log().find("Denied " + config::lower_case((t.root() / "areas/denied").string())),
        std::string::npos)
        << events_log();
}

TEST_F(areas_test, DisksPrefixesFindADirectoryThatIsNotThereAsWritten) {
    area("pub");
    dirs("pub /dir=ROOT/areas/pub\n");
    const std::string start = (t.root() / "kestle").string();
    std::filesystem::current_path(start);
    EXPECT_EQ(files::area_status(n(), "pub"), -2);
    // A prefix is put straight before the name, so it ends in a slash. The first one leads
    // nowhere, and the search has to go on to the second.
    n().cfg.disks = {"/nowhere/at/all/", (t.root() / "areas").string() + "/"};
    EXPECT_EQ(files::area_status(n(), "pub"), 0);
    EXPECT_EQ(files::enter_area(n(), "pub"), 0);
    EXPECT_EQ(n().files.current_area.name, "pub");
    // A joined path with ".." in it is never tried.
    std::filesystem::current_path(start);
    // This prefix leads to the same areas/pub that was entered above, so the refusal comes from
    // the ".." and not from a missing directory.
    n().cfg.disks = {(t.root() / "kestle").string() + "/../areas/"};
    forget_shown();
    EXPECT_EQ(files::enter_area(n(), "pub"), -1);
    EXPECT_EQ(shown(), "No such directory.\n");
    EXPECT_EQ(cwd(), start);
}

TEST_F(areas_test, AnAreaWrittenThroughALinkIsTheSameArea) {
    std::string real = area("real");
    std::filesystem::create_directory_symlink(real, t.root() / "areas/alias");
    // The dirs line names only the link, while the caller asks for the real path. Were the two
    // compared as text, the directory would count as unlisted and the level message would not
    // appear.
    dirs("linked /dir=ROOT/areas/alias /access=5\n");
    caller(1);
    EXPECT_EQ(files::enter_area(n(), real), -1);
    EXPECT_EQ(shown(), "Closed - Level 5 is required.\n");
}

TEST_F(areas_test, OpeningAnAreaLoadsItsDescriptionsIntoTheEditorsBuffer) {
    area("a");
    file_in("a", "@files", "one.txt First\ntwo.txt  Second\r\n");
    file_in("a", "descs", "x.txt Own list\n");
    // /info is taken from the area's own directory: for areas/a/sub, "../descs" is areas/a/descs.
    // Area a has no /info and gets @files.
    dirs("a /dir=ROOT/areas/a\nb /dir=ROOT/areas/a/sub /info=../descs\n");
    std::filesystem::create_directories(t.root() / "areas/a/sub");
    // A wrong count is left in the buffer, so that the 2 below can only come from the loading.
    n().msg.edit.edit_count = 5;
    ASSERT_EQ(files::open_area(n(), (t.root() / "areas/a").string()), 0);
    ASSERT_EQ(n().msg.edit.edit_count, 2);
    // Lines count from 1. The CR LF is gone but both blanks stay; find_description passes over
    // them and gives "Second".
    EXPECT_EQ(n().msg.edit.line(2), "two.txt  Second");
    EXPECT_TRUE(n().files.descriptions_whole);
    EXPECT_EQ(files::find_description(n(), "TWO.TXT"), "Second");
    // Letter case does not matter, but the whole name must match: "one" does not find one.txt.
    EXPECT_EQ(files::find_description(n(), "one"), "");
    // A refusal reloads from the directory the caller is still in.
    caller(0);
    ASSERT_EQ(files::open_area(n(), "/"), -1);
    EXPECT_EQ(n().msg.edit.edit_count, 2);
    ASSERT_EQ(files::open_area(n(), (t.root() / "areas/a/sub").string()), 0);
    ASSERT_EQ(n().msg.edit.edit_count, 1);
    EXPECT_EQ(n().msg.edit.line(1), "x.txt Own list");
}

TEST_F(areas_test, AnUploadsDescriptionIsSortedAndWrittenAside) {
    std::string a = area("up");
    // The lines start out of order, so the result shows that the whole file is sorted. Capitals
    // sort before small letters, which keeps Zed.txt first.
    std::string descs = file_in("up", "@files", "Zed.txt last\nbeta.txt second\nalpha.txt first\n");
    dirs("up /dir=ROOT/areas/up\n");
    ASSERT_EQ(files::open_area(n(), a), 0);
    // A reader in another node keeps the file it opened: the new one is renamed over it.
    std::ifstream other(descs);
    ASSERT_EQ(files::add_description(n(), "gamma.txt",
                                     "A description longer than forty-four characters is cut"),
              0);
    // The description is cut to 44 characters, the name not counted, which ends it at "charact".
    EXPECT_EQ(read_file(descs),
              "Zed.txt last\nalpha.txt first\nbeta.txt second\n"
              "gamma.txt A description longer than forty-four charact\n");
    // The stream still reads the file it opened, because a rename only changes which file the name
    // leads to. After a rewrite in place the new text could show up here.
    std::string old((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old, "Zed.txt last\nbeta.txt second\nalpha.txt first\n");
    EXPECT_EQ(n().msg.edit.edit_count, 4);
    // An empty description, or a rom area, writes nothing.
    EXPECT_EQ(files::add_description(n(), "x.txt", ""), 0);
    n().files.current_area.rom = true;
    EXPECT_EQ(files::add_description(n(), "y.txt", "never"), 0);
    EXPECT_EQ(read_file(descs).find("y.txt"), std::string::npos);
}

// A clock whose first wait for a lock held elsewhere lets the other node finish its update.
class other_node_clock final : public platform::clock {
  public:
    explicit other_node_clock(std::function<void()> finish) : finish_(std::move(finish)) {}
    std::int64_t now() override { return inner_.now(); }
    std::int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
    void wait_readable(std::span<const int> fds, int timeout_ms) override {
        inner_.wait_readable(fds, timeout_ms);
    }
    // Makes one try at the lock and ignores the second argument. If the lock is held elsewhere,
    // finish runs, but the failed outcome is still returned: the caller has to ask again, although
    // the lock may be free by then.
    platform::lock_wait wait_for_lock(int fd, int) override {
        platform::lock_wait w = platform::lock_region(fd, 0);
        if (w.outcome != platform::lock_outcome::locked) finish();
        return w;
    }
    void finish() {
        // The member is emptied before the function runs, so the other node's update happens once,
        // however often finish is called.
        if (finish_) std::exchange(finish_, nullptr)();
    }

  private:
    platform::fake_clock inner_;
    std::function<void()> finish_;
};

// Two nodes add an upload's line at once: the one that finds the file locked waits, and then
// adds its line to what the other wrote, never to what it read before.
TEST_F(areas_test, TwoUploadsDescriptionsAtOnceKeepBothLines) {
    std::string a = area("up");
    std::string descs = file_in("up", "@files", "alpha.txt first\n");
    dirs("up /dir=ROOT/areas/up\n");
    ASSERT_EQ(files::open_area(n(), a), 0);
    n().share.share_active = true;
    // The other node holds the file while it writes its own line aside.
    int other = ::open(descs.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Both nodes live in one process here, so the test needs locks that belong to the open file. A
    // lock owned by the process would not hold up its own second descriptor.
    ASSERT_EQ(platform::lock_region(other, 0).outcome, platform::lock_outcome::locked);
    // The new file is renamed into place before the close gives up the lock, so whoever locks next
    // can find it under the name. The lambda holds references to locals of this test; it runs
    // inside add_description or at the finish call below, while they still live.
    auto clock = std::make_unique<other_node_clock>([&] {
        write_file(a + "/.other", "alpha.txt first\nbeta.txt from the other node\n");
        std::filesystem::rename(a + "/.other", descs);
        ::close(other);
    });
    // The node owns the clock after the exchange. This plain pointer is good until n().clock gets
    // the old clock back, which destroys this one.
    other_node_clock* waits = clock.get();
    std::unique_ptr<platform::clock> own = std::exchange(n().clock, std::move(clock));
    int added = files::add_description(n(), "gamma.txt", "from this node");
    waits->finish();  // the other node is done by now in any case
    n().clock = std::move(own);
    EXPECT_EQ(added, 0);
    // beta.txt is here only if the node read the file again after its wait. Had it not waited at
    // all, the finish call above would have replaced the file and gamma.txt would be gone.
    EXPECT_EQ(read_file(descs),
              "alpha.txt first\nbeta.txt from the other node\ngamma.txt from this node\n");
}

TEST_F(areas_test, ADescriptionFileTooLargeForTheBufferIsNeverRewritten) {
    std::string a = area("big");
    dirs("big /dir=ROOT/areas/big\n");
    // 9 characters and 120 more make 129, over the 84 that the first case names.
    const std::string long_line = "long.txt " + std::string(120, 'x');
    struct big_case {
        const char* what;
        std::string text;
    };
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "f" + std::to_string(1000 + i) + ".txt line\n";
    // Writing any of these back from the buffer could lose something: the end of the long line,
    // the lines that did not fit, or the CR in the middle. The first is also out of order, so a
    // sort would show.
    const big_case cases[] = {
        {"a line longer than 84 characters", "b.txt b\n" + long_line + "\na.txt a\n"},
        {"more lines than the buffer holds", many},
        {"a CR inside a line", "a.txt one\rtwo\nb.txt b\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string descs = file_in("big", "@files", c.text);
        ASSERT_EQ(files::open_area(n(), a), 0);
        // False tells that the buffer does not hold the file as it is, so the file must not be
        // rebuilt from it.
        EXPECT_FALSE(n().files.descriptions_whole);
        // The full listing purges nothing (no file of these lines exists)...
        files::list_files(n(), "*.*", 0);
        EXPECT_EQ(read_file(descs), c.text);
        // ...and an upload's line goes at the end, every old line kept as it was.
        ASSERT_EQ(files::add_description(n(), "new.txt", "fresh"), 0);
        EXPECT_EQ(read_file(descs), c.text + "new.txt fresh\n");
    }
}

struct ratio_case {
    const char* what;
    unsigned down, up;
    int level, priv;
    // ratios_flag belongs to the user and free_area to the area; the limit holds only with the
    // first set and the second not.
    bool ratios_flag, free_area;
    int ratio;
    const char* message;  // empty: no limit
};

TEST_F(areas_test, TheRatioTestAndWhatLiftsIt) {
    // The figures fit down / (up + 1) with the fraction dropped: 400/41 gives 9, over 8; 400/50
    // gives 8, still allowed; 51/1 gives 51. With 50 down the test passes even with nothing
    // uploaded.
    const ratio_case cases[] = {
        {"400 down, 40 up, 8 allowed", 400, 40, 2, 0, true, false, 8,
         "\nSorry, your UL:DL ratio is 1:9. It should be about 1:8.\n"},
        {"400 down, 49 up: 8 is allowed", 400, 49, 2, 0, true, false, 8, ""},
        {"no more than gratis", 50, 0, 2, 0, true, false, 8, ""},
        {"just past gratis", 51, 0, 2, 0, true, false, 8,
         "\nSorry, your UL:DL ratio is 1:51. It should be about 1:8.\n"},
        {"ratio 0 for the level", 400, 0, 2, 0, true, false, 0, ""},
        {"ratios not enforced", 400, 0, 2, 0, false, false, 8, ""},
        {"a free area", 400, 0, 2, 0, true, true, 8, ""},
        {"the sysop", 400, 0, 2, 9, true, false, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        caller(c.level, c.priv);
        auto& u = *n().call.current_user;
        u.kb_downloaded = static_cast<std::uint16_t>(c.down);
        u.kb_uploaded = static_cast<std::uint16_t>(c.up);
        users::set_flag(u, users::flag::uf_ratios, c.ratios_flag ? 1 : 0);
        n().cfg.ratios = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
        // The other levels keep 8 and only the caller's own takes the row's figure, so the row
        // with ratio 0 passes only if the right level is looked up.
        n().cfg.ratios[static_cast<std::size_t>(c.level)] = static_cast<std::int16_t>(c.ratio);
        n().files.current_area = {};
        n().files.current_area.free = c.free_area;
        forget_shown();
        // A row with a message is a row with a limit, so one field gives both the expected result
        // and the expected text.
        EXPECT_EQ(files::ratio_exceeded(n()), *c.message != 0);
        EXPECT_EQ(shown(), c.message);
    }
}

struct name_case {
    const char* name;
    const char* caller_message;  // empty: accepted
    bool sysop_ok;
};

TEST_F(areas_test, HostileNamesNeverLeaveTheAreaForCallers) {
    std::string a = area("pub");
    std::string outside = (t.root() / "secret.txt").string();
    write_file(outside, "not for callers\n");
    write_file(a + "/good.txt", "fine\n");
    write_file(a + "/@files", "good.txt fine\n");
    write_file(a + "/.hidden", "dot\n");
    std::filesystem::create_directories(a + "/sub");
    // out and updir lead outside the area, in to a file within it, dangle to a path that does not
    // exist and null to a device. A check of the names' text alone would pass them all.
    std::filesystem::create_symlink(outside, a + "/out");
    std::filesystem::create_symlink(a + "/good.txt", a + "/in");
    std::filesystem::create_symlink(t.root() / "nowhere", a + "/dangle");
    std::filesystem::create_directory_symlink(t.root() / "kestle", a + "/updir");
    std::filesystem::create_symlink("/dev/null", a + "/null");
    // A plain open of a FIFO for reading blocks while it has no writer, so its kind has to be
    // found out without such an open.
    ASSERT_EQ(::mkfifo((a + "/pipe").c_str(), 0600), 0);
    std::filesystem::current_path(a);
    // A pattern is judged by what it matches: "g*.*" finds good.txt, but "o*" finds out and is
    // refused. One bad name refuses a whole list, as in "good.txt out". Control characters and the
    // "?" of "p?pe" are refused to the sysop too.
    const name_case cases[] = {
        {"good.txt", "", true},
        {"in", "", true},
        {"sub", "", true},
        {"g*.*", "", true},
        {"good.txt in", "", true},
        {"nothing.yet", "", true},
        {"..", "Illegal filename.\n", true},
        {"../secret.txt", "Illegal filename.\n", true},
        {"sub/../../x", "Illegal filename.\n", true},
        {"sub\\x", "Illegal filename.\n", true},
        {"/etc/passwd", "Illegal filename.\n", true},
        {"/dev/null", "Illegal filename.\n", true},
        {"out", "Illegal filename.\n", true},
        {"updir", "Illegal filename.\n", true},
        {"dangle", "Illegal filename.\n", true},
        {"o*", "Illegal filename.\n", true},
        {"good.txt out", "Illegal filename.\n", true},
        {"null", "That is a device.\n", true},
        {"pipe", "That is a device.\n", true},
        {"pi*", "That is a device.\n", true},
        {"p?pe", "Illegal character in filename.\n", false},
        {"@files", "Illegal character in filename.\n", true},
        {".hidden", "Illegal filename.\n", true},
        {"good.txt .hidden", "Illegal filename.\n", true},
        {"a\x01z", "Illegal character in filename.\n", false},
        {"x\x1b[2J", "Illegal character in filename.\n", false},
        {"tab\there", "Illegal character in filename.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        caller(0, 0);
        forget_shown();
        EXPECT_EQ(shell::check_filename(n(), c.name), *c.caller_message == 0);
        EXPECT_EQ(shown(), c.caller_message);
        // The same name again as the sysop; here only the result is compared, not the message.
        caller(0, 9);
        EXPECT_EQ(shell::check_filename(n(), c.name), c.sysop_ok);
    }
    // A sysop is told that a name is a FIFO, as of a device.
    bool device = false;
    // The caller is still the sysop of the loop's last round. device starts false, so true can
    // only come from this call.
    EXPECT_TRUE(shell::check_filename(n(), "pipe", &device));
    EXPECT_TRUE(device);
}

TEST(wildcards, DosPatternsOverLinuxNames) {
    struct match_case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" takes names without a dot, and "foo.*" takes "foo", but a name that begins with a dot
    // needs a pattern that does too. In the last row a matcher that tries every way to share the
    // letters among the stars would need very many steps to say no.
    const match_case cases[] = {
        {"*.*", "readme.txt", true},
        {"*.*", "README", true},
        {"*.*", ".profile", false},
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.txt.gz", false},
        {"a?c.*", "abc.zip", true},
        {"a?c.*", "ac.zip", false},
        {"foo.*", "foo", true},
        {"foo", "foo", true},
        {"foo", "food", false},
        {".*", ".profile", true},
        {"*", "x", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
}  // namespace kestle::testing
