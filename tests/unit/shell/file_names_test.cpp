// The file-name check for callers and sysops, the home directory of the first eight letters of
// the login name, and the names callers type for files.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/file_names.h"
#include "shell_fixture.h"

namespace kestle::testing {
namespace {

class file_names_test : public shell_fixture {
  protected:
    // Ten letters, two more than a home directory's name keeps, so the home in these tests is
    // longerna.
    file_names_test() { t.log_in("longername"); }
    void as_sysop() { n().call.privilege = 9; }
};

struct name_case {
    const char* name;
    bool caller_ok, sysop_ok;
    const char* caller_message;
};

TEST_F(file_names_test, CheckFilenameRefusesPathsStrangeCharactersAndDevices) {
    // Paths, @ and the colon are refused to callers only; the semicolon, the dollar sign with
    // brackets and bytes above 127 are refused to sysops as well. The last column is the caller's
    // message alone, read before the sysop's try.
    const name_case cases[] = {
        {"notes.txt", true, true, ""},
        {"my file", true, true, ""},
        {"../etc", false, true, "Illegal filename.\n"},
        {"a..b", false, true, "Illegal filename.\n"},
        {"sub/file", false, true, "Illegal filename.\n"},
        {"sub\\file", false, true, "Illegal filename.\n"},
        {"x;rm", false, false, "Illegal character in filename.\n"},
        {"a$(b)", false, false, "Illegal character in filename.\n"},
        {"me@host", false, true, "Illegal character in filename.\n"},
        {"c:boot", false, true, "Illegal character in filename.\n"},
        {"caf\xc3\xa9", false, false, "Illegal character in filename.\n"},
    };
    for (const auto& c : cases) {
        // The row before left the privilege at 9, so it is put back for the caller's try.
        n().call.privilege = 0;
        forget_shown();
        EXPECT_EQ(shell::check_filename(n(), c.name), c.caller_ok) << c.name;
        EXPECT_EQ(shown(), c.caller_message) << c.name;
        n().call.privilege = 9;
        EXPECT_EQ(shell::check_filename(n(), c.name), c.sysop_ok) << c.name;
    }
}

TEST_F(file_names_test, ADeviceIsRefusedToCallersAndReportedToSysops) {
    std::string here = platform::current_directory();
    // A caller's name with a slash is refused as illegal, so the device has to be named bare, from
    // inside its own directory.
    ASSERT_EQ(::chdir("/dev"), 0);
    bool device = false;
    EXPECT_FALSE(shell::check_filename(n(), "null", &device));
    EXPECT_TRUE(device);
    EXPECT_EQ(shown(), "That is a device.\n");
    as_sysop();
    device = false;
    EXPECT_TRUE(shell::check_filename(n(), "null", &device));
    EXPECT_TRUE(device);
    // The working directory belongs to the whole process; later tests would otherwise run in /dev.
    ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST_F(file_names_test, HomePathUsesTheFirstEightLettersAndMakesTheDirectory) {
    std::string home = (t.root() / "user" / "longerna").string();
    EXPECT_FALSE(platform::is_directory(home));
    EXPECT_EQ(shell::home_path(n(), "plan"), home + "/plan");
    EXPECT_TRUE(platform::is_directory(home));
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    // The mask 07 covers the read, write and search bits of others; the group's bits are not
    // looked at.
    EXPECT_EQ(st.st_mode & 07, 0u) << "other users are kept out of a caller's home";
}

// An empty result means refused. A caller's name is put under his home; a sysop's absolute path is
// kept and his relative one is put under the current directory. A blank, which check_filename
// accepts in a name, is refused to a caller here.
TEST_F(file_names_test, ResolveUserFile) {
    std::string home = (t.root() / "user" / "longerna").string();
    EXPECT_EQ(shell::resolve_user_file(n(), "plan"), home + "/plan");
    EXPECT_EQ(shell::resolve_user_file(n(), "../plan"), "");
    EXPECT_EQ(shell::resolve_user_file(n(), ""), "");
    forget_shown();
    EXPECT_EQ(shell::resolve_user_file(n(), "two files"), "");
    EXPECT_EQ(shown(), "Single files only.\n");
    as_sysop();
    EXPECT_EQ(shell::resolve_user_file(n(), "/etc/motd"), "/etc/motd");
    EXPECT_EQ(shell::resolve_user_file(n(), "notes"), platform::current_directory() + "/notes");
    EXPECT_EQ(shell::resolve_user_file(n(), ""), "");
}

}  // namespace
}  // namespace kestle::testing
