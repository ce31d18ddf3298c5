// The file layer: the owning file and its checked reads and writes, the append that takes back
// what it could not finish, the replace that leaves the old content or the new, the line
// reader, kinds of names, and the fault double that makes all of it fail on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "system/platform/descriptor_io.h"
#include "system/platform/fault_injection.h"
#include "system/platform/files.h"
#include "system/platform/temporary_directory.h"

namespace kestle::platform {
namespace {

class files_test : public ::testing::Test {
  protected:
    ~files_test() override { faults::disarm(); }
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    void put(const std::string& name, std::string_view text) {
        ASSERT_TRUE(replace_file(at(name), text));
    }
    std::string content(const std::string& name) const {
        result<std::string> r = read_file(at(name));
        return r ? *r : "<unreadable>";
    }
    std::vector<std::string> names() const {
        auto l = list_directory(dir.path());
        std::vector<std::string> v = l ? *l : std::vector<std::string>{};
        std::sort(v.begin(), v.end());
        return v;
    }
    temporary_directory dir{"kestle-files-test"};
};

TEST_F(files_test, OpenIsCloseOnExecAndFailuresSayWhatAndWhere) {
    put("a", "abc");
    result<file> f = file::open(at("a"), open_mode::read);
    ASSERT_TRUE(f);
    EXPECT_TRUE(fcntl(f->descriptor(), F_GETFD) & FD_CLOEXEC);

    result<file> missing = file::open(at("nothing"), open_mode::read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().operation, "open");
    EXPECT_EQ(missing.error().path, at("nothing"));
    EXPECT_EQ(missing.error().error, ENOENT);
    EXPECT_EQ(missing.error().text(), "open " + at("nothing") + ": No such file or directory");

    EXPECT_FALSE(file::open(at("a"), open_mode::create_new));
    EXPECT_EQ(file::open(at("a"), open_mode::create_new).error().error, EEXIST);
}

TEST_F(files_test, ReadsAndWritesAtOffsets) {
    put("f", "0123456789");
    result<file> f = file::open(at("f"), open_mode::update);
    ASSERT_TRUE(f);
    char buf[4] = {};
    ASSERT_TRUE(f->read_exact_at(3, buf, 4));
    EXPECT_EQ(std::string(buf, 4), "3456");
    // Past the end: fewer bytes, and an exact read is a failure of its own kind.
    result<std::size_t> n = f->read_at(8, buf, 4);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    platform::status short_read = f->read_exact_at(8, buf, 4);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().error, 0);
    EXPECT_NE(short_read.error().text().find("ends early"), std::string::npos);

    ASSERT_TRUE(f->write_at(12, "xy"));
    EXPECT_EQ(*f->size(), 14);
    ASSERT_TRUE(f->truncate(5));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(content("f"), "01234");
}

// An append that the disk cuts short is taken back out: the file keeps only whole texts.
TEST_F(files_test, FailedAppendIsCutBackToTheOldLength) {
    put("log", "first line\n");
    for (faults::action what : {faults::action::fail, faults::action::fill_disk}) {
        SCOPED_TRACE(static_cast<int>(what));
        result<file> f = file::open(at("log"), open_mode::append);
        ASSERT_TRUE(f);
        faults::arm({faults::op::write, 1, what, ENOSPC});
        platform::status s = f->append("a second line that does not fit\n");
        faults::disarm();
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().disk_full());
        EXPECT_EQ(content("log"), "first line\n");
    }
    result<file> f = file::open(at("log"), open_mode::append);
    ASSERT_TRUE(f->append("second\n"));
    EXPECT_EQ(content("log"), "first line\nsecond\n");
}

// Whatever step of a replace fails, the file holds its old content and nothing is left beside
// it; a replace that goes through keeps the file's permissions.
TEST_F(files_test, ReplaceLeavesTheOldContentOrTheNew) {
    put("data", "old content\n");
    ASSERT_EQ(::chmod(at("data").c_str(), 0640), 0);
    struct step {
        faults::op which;
        faults::action what;
        int error;
    } const steps[] = {
        {faults::op::write, faults::action::fail, EIO},
        {faults::op::write, faults::action::fill_disk, ENOSPC},
        {faults::op::fsync, faults::action::fail, EIO},
        {faults::op::rename, faults::action::fail, EXDEV},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(static_cast<int>(st.which));
        faults::arm({st.which, 1, st.what, st.error});
        platform::status s = replace_file(at("data"), std::string(10000, 'n'));
        faults::disarm();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().error, st.error);
        EXPECT_EQ(content("data"), "old content\n");
        EXPECT_EQ(names(), std::vector<std::string>{"data"});
    }
    // The directory's fsync comes after the rename: the new content is in place.
    faults::arm({faults::op::fsync, 2, faults::action::fail, EIO});
    EXPECT_FALSE(replace_file(at("data"), "new\n"));
    faults::disarm();
    EXPECT_EQ(content("data"), "new\n");

    ASSERT_TRUE(replace_file(at("data"), "newer\n"));
    EXPECT_EQ(content("data"), "newer\n");
    struct stat st {};
    ASSERT_EQ(::stat(at("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"data"});
}

TEST_F(files_test, AReplaceKilledBeforeItsRenameLeavesOnlyAHiddenName) {
    put("7", "article seven\n");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        faults::arm({faults::op::rename, 1, faults::action::kill, 0});
        (void)replace_file(at("7"), "half of something new\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(content("7"), "article seven\n");
    // What is left beside it begins with a dot: a spool reading names as numbers skips it.
    std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".7.new", 0), 0u) << left[0];
    EXPECT_EQ(left[1], "7");
}

// A new file goes under a name only while nothing has that name: whatever another program put
// there first (a file, a directory, a link, dangling or not) stays as it was, and the failure
// says the name is taken.
TEST_F(files_test, PublishingANewFileNeverReplacesWhatHasTheName) {
    ASSERT_TRUE(publish_new_file(at("4"), "the new article\n"));
    EXPECT_EQ(content("4"), "the new article\n");
    put("target", "somebody's own file\n");
    ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(::symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0700), 0);
    for (const char* taken : {"4", "link", "dangling", "dir"}) {
        SCOPED_TRACE(taken);
        platform::status s = publish_new_file(at(taken), "written over\n");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().error, EEXIST);
    }
    EXPECT_EQ(content("4"), "the new article\n");
    EXPECT_EQ(content("target"), "somebody's own file\n");
    EXPECT_FALSE(exists(at("nowhere")));
    EXPECT_EQ(names(), (std::vector<std::string>{"4", "dangling", "dir", "link", "target"}));
}

// Whatever step fails, nothing is left under the name or beside it.
TEST_F(files_test, APublishThatFailsLeavesNothing) {
    struct step {
        faults::op which;
        int nth;
        faults::action what;
        int error;
    } const steps[] = {
        {faults::op::write, 1, faults::action::fail, EIO},
        {faults::op::write, 1, faults::action::fill_disk, ENOSPC},
        {faults::op::fsync, 1, faults::action::fail, EIO},
        {faults::op::rename, 1, faults::action::fail, EIO},
        // The file is under its name by then; only the directory's fsync is left.
        {faults::op::fsync, 2, faults::action::fail, EIO},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(static_cast<int>(st.which) * 10 + st.nth);
        faults::arm({st.which, st.nth, st.what, st.error});
        platform::status s = publish_new_file(at("5"), std::string(10000, 'n'));
        faults::disarm();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().error, st.error);
        EXPECT_TRUE(names().empty());
    }
    mode_t old = ::umask(0);
    ASSERT_TRUE(publish_new_file(at("5"), "x", 0600));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(at("5").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);  // the name beside it is gone
}

TEST_F(files_test, NewFilesAreForOwnerAndGroupOnly) {
    mode_t old = ::umask(0);
    ASSERT_TRUE(replace_file(at("made"), "x"));
    result<file> f = file::open(at("appended"), open_mode::append);
    ::umask(old);
    ASSERT_TRUE(f);
    for (const char* name : {"made", "appended"}) {
        struct stat st {};
        ASSERT_EQ(::stat(at(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
    }
}

TEST_F(files_test, FaultPlanCountsAndPicksTheNthCall) {
    faults::count_only();
    put("a", "1");
    EXPECT_EQ(faults::calls(faults::op::write), 1);
    EXPECT_EQ(faults::calls(faults::op::fsync), 2);  // the file, then its directory
    EXPECT_EQ(faults::calls(faults::op::rename), 1);
    // The third write fails; the two before it went through.
    result<file> f = file::open(at("b"), open_mode::create);
    faults::arm({faults::op::write, 3, faults::action::fail, EIO});
    EXPECT_TRUE(f->write_at(0, "a"));
    EXPECT_TRUE(f->write_at(1, "b"));
    EXPECT_FALSE(f->write_at(2, "c"));
    EXPECT_TRUE(f->write_at(2, "d"));
    faults::disarm();
    EXPECT_EQ(content("b"), "abd");
}

struct piece_case {
    std::string text;
    std::size_t max;
    std::vector<std::string> pieces;
};

TEST_F(files_test, LineReaderGivesPiecesAsTheLibraryDoes) {
    const piece_case cases[] = {
        {"one\ntwo\n", 80, {"one\n", "two\n"}},
        {"no end", 80, {"no end"}},
        {"abcdefgh\nx\n", 4, {"abcd", "efgh", "\n", "x\n"}},
        {"cr lf\r\nnext\r\n", 80, {"cr lf\r\n", "next\r\n"}},
        {"", 80, {}},
        {"\n\n", 80, {"\n", "\n"}},
        {std::string(5000, 'z') + "\nend",
         4096,
         {std::string(4096, 'z'), std::string(904, 'z') + "\n", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        put("t", c.text);
        result<file> f = file::open(at("t"), open_mode::read);
        line_reader r(*f);
        std::vector<std::string> got;
        std::string piece;
        while (r.next_piece(piece, c.max))
            got.push_back(piece);
        EXPECT_EQ(got, c.pieces);
        EXPECT_FALSE(r.failed());
    }
}

TEST_F(files_test, LineReaderGivesWholeLinesAndGoesBack) {
    put("t", "first\r\n" + std::string(200, 'l') + "\nthird");
    result<file> f = file::open(at("t"), open_mode::read);
    line_reader r(*f);
    std::string line;
    ASSERT_TRUE(r.next_line(line, 84));
    EXPECT_EQ(line, "first");
    std::int64_t second = r.position();
    ASSERT_TRUE(r.next_line(line, 84));
    EXPECT_EQ(line, std::string(84, 'l'));  // the rest of a long line is passed over
    ASSERT_TRUE(r.next_line(line, 84));
    EXPECT_EQ(line, "third");
    EXPECT_FALSE(r.next_line(line, 84));
    r.seek(second);
    ASSERT_TRUE(r.next_line(line, 300));
    EXPECT_EQ(line, std::string(200, 'l'));
}

TEST_F(files_test, KindsOfNames) {
    put("plain", "x");
    ASSERT_TRUE(make_directories(at("a/b/c")));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(at("plain").c_str(), at("link").c_str()), 0);
    EXPECT_EQ(kind_of(at("plain")), file_kind::regular);
    EXPECT_EQ(kind_of(at("link")), file_kind::regular);
    EXPECT_EQ(kind_of(at("a/b")), file_kind::directory);
    EXPECT_EQ(kind_of(at("pipe")), file_kind::fifo);
    EXPECT_EQ(kind_of("/dev/null"), file_kind::character_device);
    EXPECT_EQ(kind_of(at("missing")), file_kind::missing);

    EXPECT_EQ(*remove_empty_directory(at("a/b")), false);  // it holds c
    EXPECT_EQ(*remove_empty_directory(at("a/b/c")), true);
    EXPECT_FALSE(exists(at("a/b/c")));
    EXPECT_FALSE(remove_empty_directory(at("a/nothing")));
}

TEST_F(files_test, PathsAreMadeAbsoluteAndSplit) {
    EXPECT_EQ(absolute_path("/a/./b/../c//d/"), "/a/c/d");
    EXPECT_EQ(absolute_path("/"), "/");
    EXPECT_EQ(absolute_path("x"), absolute_path(current_directory() + "/x"));
    EXPECT_EQ(parent_directory("/a/b/c"), "/a/b");
    EXPECT_EQ(parent_directory("/a"), "/");
    EXPECT_EQ(parent_directory("name"), ".");
}

// A reader that never reads: the writer waits for room no longer than it was told to.
TEST(descriptor_io, FullPipeTimesOut) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    set_nonblocking(p[1], true);
    std::string lots(1 << 20, 'x');
    write_options o;
    o.wait_ms = 100;
    write_outcome w = write_all(p[1], lots, o);
    EXPECT_TRUE(w.timed_out);
    EXPECT_GT(w.written, 0u);
    EXPECT_LT(w.written, lots.size());
    ::close(p[1]);
    // A reader that has gone is an error, not a wait.
    ::close(p[0]);
    int q[2];
    ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
    ::close(q[0]);
    signal(SIGPIPE, SIG_IGN);
    w = write_all(q[1], "abc", o);
    EXPECT_EQ(w.error, EPIPE);
    ::close(q[1]);
}

}  // namespace
}  // namespace kestle::platform
