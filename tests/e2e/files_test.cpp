// The file section through the real program on the sample system: a new caller lists the
// public area, searches every area, views a file, lists the new files since a date, logs into
// the area behind a password and leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/pty_sample.h"
#include "support/pty_session.h"
#include "support/sample_call.h"

namespace kestle::testing {
namespace {

constexpr const char* command_prompt = "(?=help!) -> ";
constexpr const char* file_prompt = "(>";

class files_call : public sample_call {
  protected:
    void start(const std::string& name) { ASSERT_TRUE(log_in(name)); }
    // What the screen got since the mark.
    std::string since(std::size_t mark) { return s_->output().substr(mark); }
};

TEST_F(files_call, ACallerListsSearchesViewsAndLogsIntoThePasswordArea) {
    start("bob");
    ASSERT_TRUE(step("files\r", "Welcome to the file section of kestle.example.", file_prompt));

    // The public area: its subdirectory first, then the files with their descriptions; the
    // description file itself is never listed.
    std::size_t mark = s_->output().size();
    ASSERT_TRUE(step("d", "Directory: *.*"));
    ASSERT_TRUE(step("\r", "readme.txt", file_prompt));
    std::string listing = since(mark);
    EXPECT_NE(listing.find("docs         < DIR >"), std::string::npos) << visible(listing);
    EXPECT_NE(listing.find("Notes on the sample system"), std::string::npos);
    EXPECT_NE(listing.find("A short hello from the sysop"), std::string::npos);
    EXPECT_EQ(listing.find("@files"), std::string::npos);

    // The search: found in the public area; the notes behind the password are not searched.
    ASSERT_TRUE(step("f", "Find: "));
    ASSERT_TRUE(step("hello\r", "Found in ", "/files/public:", "hello.txt", file_prompt));
    ASSERT_TRUE(step("f", "Find: "));
    ASSERT_TRUE(step("notes\r", "No items were found.", file_prompt));

    // Viewing: a text file of the area, and not its description file.
    ASSERT_TRUE(step("v", "View: "));
    ASSERT_TRUE(step("hello.txt\r", "Hello from the sysop of the sample system.", file_prompt));
    ASSERT_TRUE(step("v", "View: "));
    ASSERT_TRUE(step("@files\r", "Illegal character in filename.", file_prompt));
    ASSERT_TRUE(step("v", "View: "));
    ASSERT_TRUE(step("../../static\r", "Illegal filename.", file_prompt));

    // New files since a date: every open area with something since then.
    ASSERT_TRUE(step("n", "New Files since (default "));
    ASSERT_TRUE(step("01-jan-70\r", "Directory of ", "/files/public:", "readme.txt", file_prompt));
    ASSERT_TRUE(step("n", "New Files since (default "));
    ASSERT_TRUE(step("1/1/70\r", "Invalid date format", file_prompt));

    // The private area: a wrong password leaves the caller where he was, the right one lets
    // him in, with the area's banner.
    ASSERT_TRUE(step("l", "Log", "Was: ", "/files/public", "New: "));
    ASSERT_TRUE(step("private\r", "Password: "));
    ASSERT_TRUE(step("guess\r", "Sorry, Invalid password.", file_prompt));
    ASSERT_TRUE(step("l", "Log", "Was: ", "/files/public", "New: "));
    ASSERT_TRUE(step("private\r", "Password: "));
    ASSERT_TRUE(step("kestrel\r", "The private area: the sysop's notes.", file_prompt));
    ASSERT_TRUE(step("d", "Directory: *.*"));
    ASSERT_TRUE(step("\r", "notes.txt", "The sysop's notes", file_prompt));
    // A directory that is not an area stays closed.
    ASSERT_TRUE(step("l", "New: "));
    ASSERT_TRUE(step("/etc\r", "Directory not open.", file_prompt));

    ASSERT_TRUE(step("z", "z?", file_prompt));
    ASSERT_TRUE(step("q", "Quit..", command_prompt));
    s_->send("bye\r");
    EXPECT_EQ(s_->wait_exit(), exit_status::exited(0));
    // Nothing the caller did changed the description files.
    EXPECT_EQ(sys_.read("files/public/@files"),
              "docs         Notes on the sample system\n"
              "hello.txt    A short hello from the sysop\n"
              "readme.txt   What the file areas hold and how to use them\n");
}

}  // namespace
}  // namespace kestle::testing
