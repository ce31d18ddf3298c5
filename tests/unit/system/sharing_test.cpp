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
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ending.h"
#include "core/logs.h"
#include "core/shared_files.h"
#include "node/node.h"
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
    // The wait is written down and not waited: one try for the lock, and the time passes.
    platform::lock_wait wait_for_lock(int fd, int timeout_ms) override {
        platform::lock_wait w = platform::lock_region(fd, 0);
        if (w.outcome != platform::lock_outcome::locked) {
            events.push_back("lock wait " + std::to_string(timeout_ms));
            if (on_wait) on_wait();
        }
        return w;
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

// A lock is waited for a second at a time, each second told to the caller; after twenty, one last
// try and the run gives up with the code.
std::vector<std::string> lock_give_up_sequence(const std::string& retrying, int code) {
    std::vector<std::string> e;
    for (int i = 0; i < 20; ++i) {
        e.push_back("lock wait 1000");
        e.push_back("say " + retrying);
    }
    e.push_back("lock wait 0");
    e.push_back("say Temporary system malfunction " + std::to_string(code) + "..\n");
    e.push_back("give up");
    return e;
}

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
    bool lock() { return platform::lock_region(fd_, 0).outcome == platform::lock_outcome::locked; }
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
    using mode = platform::open_mode;
    struct {
        std::string path;
        platform::open_mode mode;
        int error;
    } const cases[] = {
        {(t.root() / "missing").string(), mode::read, ENOENT},
        {(t.root() / "missing").string(), mode::update, ENOENT},
        {(t.root() / "no/such/dir/file").string(), mode::append, ENOENT},
        {(t.root() / "a-directory").string(), mode::append, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::result<platform::file> f = system::open_shared(svc, c.path, c.mode);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().error, c.error);
        EXPECT_EQ(f.error().path, c.path);
        EXPECT_TRUE(svc.events.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(t.root() / "missing"));
}

TEST_F(sharing_test, OpenThatWorksNeedsNoRetry) {
    auto p = file("present", "abc");
    platform::result<platform::file> f =
        system::open_shared(svc, p.string(), platform::open_mode::read);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f->read_all(), "abc");
    EXPECT_TRUE(svc.events.empty());
}

// Opening a running program for writing is refused by the system ("text file busy"): a sharing
// conflict that never ends.
TEST_F(sharing_test, OpenConflictIsRetriedThenGivesUp) {
    for (platform::open_mode mode : {platform::open_mode::update, platform::open_mode::append}) {
        SCOPED_TRACE(static_cast<int>(mode));
        recording_services s;
        EXPECT_THROW((void)system::open_shared(s, "/proc/self/exe", mode), gave_up);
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
    platform::result<platform::file> f =
        system::open_shared(svc, (t.root() / "busy").string(), platform::open_mode::update);
    ASSERT_TRUE(f);
    EXPECT_EQ(svc.events, (std::vector<std::string>{"say " + open_retrying, "wait 100"}));
}

// Through the node: the caller reads the messages, each wait is a second on the clock, and the
// run ends with the configured fail code.
TEST_F(sharing_test, NodeOpenConflictTerminatesWithTheFailCode) {
    n().cfg.fail = 77;
    t.open_echo_file();
    auto before = t.clock().monotonic_ms();
    auto ending = ending_of(
        [&] { (void)core::open_shared(n(), "/proc/self/exe", platform::open_mode::update); });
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

// ---- shared_lock -----------------------------------------------------------------------------

platform::file open_for_append(const std::filesystem::path& p) {
    auto f = platform::file::open(p.string(), platform::open_mode::append);
    if (!f) throw std::runtime_error(f.error().text());
    return std::move(*f);
}

TEST_F(sharing_test, WithoutSharingLocksDoNothing) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder.lock());
    system::sharing_state off;
    platform::file f = open_for_append(p);
    {
        system::shared_lock lock(off, svc, f);
        lock.release();
    }
    EXPECT_TRUE(svc.events.empty());

    // It took no lock of its own: once the holder lets go, a third run gets it.
    ASSERT_TRUE(holder.unlock());
    other_run third(p);
    EXPECT_TRUE(third.lock());

    // Nor does a file that is not open make a release fail.
    platform::file closed;
    system::shared_lock nothing(off, svc, closed);
    nothing.release();
    EXPECT_TRUE(svc.events.empty());
}

// Open-file-description locks conflict even between two opens in one process, as between runs.
TEST_F(sharing_test, HeldLockIsWaitedForThenGivesUp) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    platform::file f = open_for_append(p);
    EXPECT_THROW(system::shared_lock(on(), svc, f), gave_up);
    EXPECT_EQ(svc.events, lock_give_up_sequence(lock_retrying, 5));
}

TEST_F(sharing_test, LockFreedDuringTheWaitIsTaken) {
    auto p = file("log", "data\n");
    other_run holder(p);
    ASSERT_TRUE(holder.lock());
    int waits = 0;
    svc.on_wait = [&] {
        if (++waits == 3) holder.unlock();
    };
    platform::file f = open_for_append(p);
    system::shared_lock lock(on(), svc, f);
    // Three seconds waited and told; the next look finds the lock free.
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back("lock wait 1000");
        expected.push_back("say " + lock_retrying);
    }
    EXPECT_EQ(svc.events, expected);
    // Now this file holds it.
    other_run third(p);
    EXPECT_FALSE(third.lock());
    lock.release();
    EXPECT_TRUE(third.lock());
}

// A real wait sleeps in the kernel and ends the moment the holder lets go, well within a second.
TEST_F(sharing_test, KernelWaitEndsWhenTheHolderLetsGo) {
    auto p = file("log", "data\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        other_run holder(p);
        if (!holder.lock()) _exit(1);
        ::usleep(300'000);
        _exit(holder.unlock() ? 0 : 1);
    }
    // The child takes the lock first.
    platform::file f = open_for_append(p);
    for (int i = 0; i < 500 && platform::lock_region(f.descriptor(), 0).outcome ==
                                   platform::lock_outcome::locked;
         ++i) {
        (void)platform::unlock_region(f.descriptor());
        ::usleep(1000);
    }
    platform::lock_wait w = platform::lock_region(f.descriptor(), 5000);
    EXPECT_EQ(w.outcome, platform::lock_outcome::locked);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A lock that stays held is given up at the deadline.
    other_run holder(p);
    ASSERT_FALSE(holder.lock());
    (void)platform::unlock_region(f.descriptor());
    ASSERT_TRUE(holder.lock());
    EXPECT_EQ(platform::lock_region(f.descriptor(), 50).outcome, platform::lock_outcome::timed_out);
}

// The four bytes may lie beyond the end of the file: an empty file locks like any other.
TEST_F(sharing_test, EmptyFileLocks) {
    auto p = file("empty");
    platform::file f = open_for_append(p);
    system::shared_lock lock(on(), svc, f);
    other_run other(p);
    EXPECT_FALSE(other.lock());
    lock.release();
    EXPECT_TRUE(other.lock());
    EXPECT_TRUE(other.unlock());
    EXPECT_TRUE(svc.events.empty());
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
}

// A call that ends by unwinding while it holds a lock lets the lock go on the way out.
TEST_F(sharing_test, UnwindingLetsTheLockGo) {
    auto p = file("log");
    platform::file f = open_for_append(p);
    try {
        system::shared_lock lock(on(), svc, f);
        throw core::run_ending{core::run_ending::kind::hang_up, {}, 0};
    } catch (const core::run_ending&) {
    }
    other_run other(p);
    EXPECT_TRUE(other.lock());
    EXPECT_TRUE(svc.events.empty());
}

// A lock whose file is gone cannot be let go: that is reported, not retried.
TEST_F(sharing_test, UnlockFailureIsReported) {
    auto p = file("log");
    platform::file f = open_for_append(p);
    system::shared_lock lock(on(), svc, f);
    ASSERT_TRUE(f.close());
    lock.release();
    EXPECT_EQ(svc.events,
              (std::vector<std::string>{"report unlock / huh? / " + std::to_string(EBADF)}));
}

TEST_F(sharing_test, NodeUnlockFailureGoesToTheCallerAndTheErrorsLog) {
    n().share.share_active = true;
    t.open_echo_file();
    auto p = file("log");
    platform::file f = open_for_append(p);
    core::shared_lock lock(n(), f);
    ASSERT_TRUE(f.close());
    lock.release();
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
        platform::file f = open_for_append(p);
        bool waited = false;
        try {
            system::shared_lock lock(s, r, f);
        } catch (const gave_up&) {
            waited = true;
        }
        EXPECT_EQ(waited, c.sharing);
    }
}

}  // namespace
}  // namespace kestle::testing
