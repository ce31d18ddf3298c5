// The sharing layer: the retry policy of open_shared, the four-byte lock and its retries, the
// unlock report, and the environment words that turn the locks on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/logs.h"
#include "core/node.h"
#include "core/shared_files.h"
#include "system/platform/file_lock.h"
#include "system/sharing.h"
#include "system_fixture.h"

namespace kestle::testing {
namespace {

struct gave_up {};

// The node's side of the sharing layer, written down instead of carried out.
class recording_services final : public system::share_services {
  public:
    std::vector<std::string> events;
    std::function<void()> on_wait;

    void tell_caller(std::string_view text) override {
        events.push_back("say " + std::string(text));
    }
    void wait_hundredths(int h) override {
        events.push_back("wait " + std::to_string(h));
        if (on_wait) on_wait();
    }
    [[noreturn]] void give_up() override {
        events.push_back("give up");
        throw gave_up{};
    }
    void report_error(std::string_view what, std::string_view detail, int code) override {
        events.push_back("report " + std::string(what) + " / " + std::string(detail) + " / " +
                         std::to_string(code));
    }
};

// Twenty quiet tries, twenty more each told to the caller and followed by a second's wait, then
// the run gives up with the code.
std::vector<std::string> give_up_sequence(const std::string& retrying, int code) {
    std::vector<std::string> e;
    for (int i = 0; i < 20; ++i) {
        e.push_back("say " + retrying);
        e.push_back("wait 100");
    }
    e.push_back("say Temporary system malfunction " + std::to_string(code) + "..\n");
    e.push_back("give up");
    return e;
}

const std::string open_retrying = "File locked; retrying..\n";
const std::string lock_retrying = "File locked, retrying..\n";

// A second open file description of a file, holding or not holding the four-byte lock.
class other_run {
  public:
    explicit other_run(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
    ~other_run() {
        if (fd_ >= 0) ::close(fd_);
    }
    other_run(const other_run&) = delete;
    other_run& operator=(const other_run&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool lock() { return platform::try_lock_region(fd_); }
    bool unlock() { return platform::unlock_region(fd_); }

  private:
    int fd_;
};

class sharing_test : public system_fixture {
  protected:
    std::filesystem::path file(const std::string& name, std::string_view content = "") {
        auto p = t.root() / name;
        write_file(p, content);
        return p;
    }
    system::sharing_state on() {
        system::sharing_state s;
        s.share_active = true;
        return s;
    }
    recording_services svc;
};

// ---- open_shared -----------------------------------------------------------------------------

// Only a conflict with another run is retried; every other failure is "none" at once.
TEST_F(sharing_test, OpenFailureOtherThanAConflictIsNoneAtOnce) {
    std::filesystem::create_directory(t.root() / "a-directory");
    struct {
        std::string path;
        const char* mode;
    } const cases[] = {
        {(t.root() / "missing").string(), "r"},
        {(t.root() / "missing").string(), "rb"},
        {(t.root() / "missing").string(), "r+"},
        {(t.root() / "no/such/dir/file").string(), "a+"},
        {(t.root() / "a-directory").string(), "a+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        EXPECT_EQ(system::open_shared(svc, c.path, c.mode), nullptr);
        EXPECT_TRUE(svc.events.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(t.root() / "missing"));
}

TEST_F(sharing_test, OpenThatWorksNeedsNoRetry) {
    auto p = file("present", "abc");
    std::FILE* f = system::open_shared(svc, p.string(), "r");
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
    EXPECT_STREQ(buf, "abc");
    std::fclose(f);
    EXPECT_TRUE(svc.events.empty());
}

// Opening a running program for writing is refused by the system ("text file busy"): a sharing
// conflict that never ends.
TEST_F(sharing_test, OpenConflictIsRetriedThenGivesUp) {
    for (const char* mode : {"r+", "a", "r+b"}) {
        SCOPED_TRACE(mode);
        recording_services s;
        EXPECT_THROW(system::open_shared(s, "/proc/self/exe", mode), gave_up);
        EXPECT_EQ(s.events, give_up_sequence(open_retrying, 13));
    }
}

// A copy of a small program, run so that its file is busy until the test stops it.
class busy_program {
  public:
    explicit busy_program(const std::filesystem::path& copy) : path_(copy) {
        std::filesystem::copy_file("/bin/sleep", copy);
        std::string p = copy.string(), seconds = "30";
        char* argv[] = {p.data(), seconds.data(), nullptr};
        char* envp[] = {nullptr};
        if (posix_spawn(&pid_, p.c_str(), nullptr, nullptr, argv, envp) != 0) pid_ = -1;
    }
    ~busy_program() { stop(); }
    busy_program(const busy_program&) = delete;
    busy_program& operator=(const busy_program&) = delete;
    bool running() const { return pid_ > 0; }
    // Until the child has become the program its file is not yet busy. Looking must not open
    // the file for writing: that would make the start itself fail.
    bool wait_until_started() {
        std::string link = "/proc/" + std::to_string(pid_) + "/exe";
        std::error_code ec;
        auto program = std::filesystem::canonical(path_, ec);
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::read_symlink(link, ec) == program) return true;
            ::usleep(10'000);
        }
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

  private:
    std::filesystem::path path_;
    pid_t pid_ = -1;
};

// The conflict ends while the caller is being told about it: the next try opens the file.
TEST_F(sharing_test, OpenSucceedsOnceTheOtherRunLetsGo) {
    busy_program other(t.root() / "busy");
    ASSERT_TRUE(other.running());
    ASSERT_TRUE(other.wait_until_started());
    svc.on_wait = [&] { other.stop(); };
    std::FILE* f = system::open_shared(svc, (t.root() / "busy").string(), "r+");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(svc.events, (std::vector<std::string>{"say " + open_retrying, "wait 100"}));
}

// Through the node: the caller reads the messages, each wait is a second on the clock, and the
// run ends with the configured fail code.
TEST_F(sharing_test, NodeOpenConflictTerminatesWithTheFailCode) {
    n().cfg.fail = 77;
    t.open_echo_file();
    auto before = t.clock().monotonic_ms();
    auto ending = ending_of([&] { core::open_shared(n(), "/proc/self/exe", "r+"); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->what, core::run_ending::kind::terminate);
    EXPECT_EQ(ending->code, 77);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += open_retrying;
    expected += "Temporary system malfunction 13..\n";
    EXPECT_EQ(t.echo_text(), expected);
    EXPECT_EQ(t.clock().monotonic_ms() - before, 20 * 1000);
}

// ---- lock_shared / unlock_shared -------------------------------------------------------------

TEST_F(sharing_test, WithoutSharingLocksDoNothing) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder.lock());
    system::sharing_state off;
    std::FILE* f = std::fopen(p.c_str(), "a+");
    ASSERT_NE(f, nullptr);
    system::lock_shared(off, svc, f);
    system::unlock_shared(off, svc, f);
    std::fclose(f);
    EXPECT_TRUE(svc.events.empty());

    // It took no lock of its own: once the holder lets go, a third run gets it.
    ASSERT_TRUE(holder.unlock());
    other_run third(p);
    EXPECT_TRUE(third.lock());

    // Nor does a stream without a file behind it make an unlock fail.
    char buf[8];
    std::FILE* mem = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(mem, nullptr);
    system::unlock_shared(off, svc, mem);
    std::fclose(mem);
    EXPECT_TRUE(svc.events.empty());
}

// Open-file-description locks conflict even between two opens in one process, as between runs.
TEST_F(sharing_test, HeldLockIsRetriedThenGivesUp) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    std::FILE* f = std::fopen(p.c_str(), "a+");
    ASSERT_NE(f, nullptr);
    EXPECT_THROW(system::lock_shared(on(), svc, f), gave_up);
    std::fclose(f);
    EXPECT_EQ(svc.events, give_up_sequence(lock_retrying, 5));
}

TEST_F(sharing_test, LockFreedDuringTheWaitIsTaken) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    int waits = 0;
    svc.on_wait = [&] {
        if (++waits == 3) holder.unlock();
    };
    std::FILE* f = std::fopen(p.c_str(), "a+");
    ASSERT_NE(f, nullptr);
    system::lock_shared(on(), svc, f);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back("say " + lock_retrying);
        expected.push_back("wait 100");
    }
    EXPECT_EQ(svc.events, expected);
    // Now this stream holds it.
    other_run third(p);
    EXPECT_FALSE(third.lock());
    system::unlock_shared(on(), svc, f);
    EXPECT_TRUE(third.lock());
    std::fclose(f);
}

// The four bytes may lie beyond the end of the file: an empty file locks like any other.
TEST_F(sharing_test, EmptyFileLocks) {
    auto p = file("empty");
    std::FILE* f = std::fopen(p.c_str(), "a+");
    ASSERT_NE(f, nullptr);
    system::lock_shared(on(), svc, f);
    other_run other(p);
    EXPECT_FALSE(other.lock());
    system::unlock_shared(on(), svc, f);
    EXPECT_TRUE(other.lock());
    EXPECT_TRUE(other.unlock());
    std::fclose(f);
    EXPECT_TRUE(svc.events.empty());
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

// What was written before the lock, and during it, is in the file before the lock goes.
TEST_F(sharing_test, LockAndUnlockFlushTheStream) {
    auto p = file("log");
    std::FILE* f = std::fopen(p.c_str(), "a+");
    ASSERT_NE(f, nullptr);
    std::fputs("before\n", f);
    system::lock_shared(on(), svc, f);
    EXPECT_EQ(read_file(p), "before\n");
    std::fputs("during\n", f);
    system::unlock_shared(on(), svc, f);
    EXPECT_EQ(read_file(p), "before\nduring\n");
    std::fclose(f);
    EXPECT_TRUE(svc.events.empty());
}

// A stream without a descriptor cannot be unlocked: that is reported, not retried.
TEST_F(sharing_test, UnlockFailureIsReported) {
    char buf[8];
    std::FILE* mem = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(mem, nullptr);
    system::unlock_shared(on(), svc, mem);
    std::fclose(mem);
    EXPECT_EQ(svc.events,
              (std::vector<std::string>{"report unlock / huh? / " + std::to_string(EBADF)}));
}

TEST_F(sharing_test, NodeUnlockFailureGoesToTheCallerAndTheErrorsLog) {
    n().share.share_active = true;
    t.open_echo_file();
    char buf[8];
    std::FILE* mem = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(mem, nullptr);
    core::unlock_shared(n(), mem);
    std::fclose(mem);
    const std::string message = "unlock: " + std::string(std::strerror(EBADF)) + ", huh?";
    EXPECT_EQ(t.echo_text(), "\n" + message + "\n");
    EXPECT_EQ(log_text("errors"), std::string(sample_stamp) + " < con >    | " + message + "\n");
}

// A log line waits for the lock like any other update, and gives up the same way.
TEST_F(sharing_test, LogLineBehindAHeldLockEndsTheRun) {
    n().share.share_active = true;
    t.open_echo_file();
    auto p = file("kestle/admin/events", "old\n");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    auto ending = ending_of([&] { core::log_line(n(), "events", "new"); });
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->what, core::run_ending::kind::terminate);
    EXPECT_EQ(ending->code, n().cfg.fail);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += lock_retrying;
    expected += "Temporary system malfunction 5..\n";
    EXPECT_EQ(t.echo_text(), expected);
    EXPECT_EQ(log_text("events"), "old\n");
}

// ---- detect_multitasker ----------------------------------------------------------------------

struct environment_case {
    config::word_list words;
    bool sharing;
};

TEST_F(sharing_test, MultitaskWords) {
    const environment_case cases[] = {
        {{"dos"}, true},
        {{"DOS"}, true},
        {{"Dos", "windows"}, true},
        {{"desqview", "dos"}, true},
        {{"windows", "desqview"}, false},
        {{}, false},
        {{"dosshell"}, false},
        {{"do"}, false},
    };
    auto p = file("log");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.words)
            shown += w + " ";
        SCOPED_TRACE(shown);
        system::sharing_state s;
        system::detect_multitasker(s, c.words);
        EXPECT_EQ(s.share_active, c.sharing);
        // None of the other environments exists here.
        EXPECT_FALSE(s.desqview_active);
        EXPECT_FALSE(s.windows_active);
        EXPECT_FALSE(s.netware_active);
        EXPECT_EQ(system::network_login_name(s), std::nullopt);
        // The words decide whether a held lock is waited for.
        recording_services r;
        std::FILE* f = std::fopen(p.c_str(), "a+");
        ASSERT_NE(f, nullptr);
        bool waited = false;
        try {
            system::lock_shared(s, r, f);
        } catch (const gave_up&) {
            waited = true;
        }
        std::fclose(f);
        EXPECT_EQ(waited, c.sharing);
    }
}

}  // namespace
}  // namespace kestle::testing
