// The console's terminal through the real program: what the screen looks like when a run ends,
// fatal signals, a window that changes size, core dumps, files that are pipes or devices, and
// a system tree the running user cannot read or write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";

bool log_in(pty_session& s, const std::string& name) {
    if (!s.wait_for(login_prompt)) return false;
    s.send(name + "\r");
    return s.wait_for(command_prompt);
}

// The row of the screen where the text is, -1 when it is not there.
int row_of(const screen& sc, std::string_view text) {
    auto at = sc.find(text);
    return at ? at->row : -1;
}

// However a run ends, the last thing said stays on the screen above the cursor, where the
// shell's prompt comes next, and the status row is gone.
TEST(run_endings, leave_the_last_words_above_the_cursor) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        const char* then;  // typed at the command prompt after logging in as bob; "" for none
        int sig;           // sent instead, when not 0
        const char* last_words;
        int code;
    } rows[] = {
        {"invalid option", {"frob"}, nullptr, 0, "[invalid option, frob]", 0},
        {"bye", {"local"}, "bye\r", 0, "Thanks for calling", 0},
        {"sigterm", {"local"}, "", SIGTERM, "[terminated by signal]", 0},
        {"refused login", {"online", "nosuchuser"}, nullptr, 0, "Sorry, that did not work.", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_system sys;
        pty_session s(sys.kestle(r.args));
        if (r.then) {
            ASSERT_TRUE(log_in(s, "bob"));
            if (r.sig)
                s.send_signal(r.sig);
            else
                s.send(r.then);
        }
        EXPECT_EQ(s.wait_exit(), exit_status::exited(r.code));
        const screen& sc = s.display();
        int words = row_of(sc, r.last_words);
        ASSERT_GE(words, 0) << s.report();
        EXPECT_GT(sc.cursor().row, words) << s.report();
        EXPECT_EQ(sc.cursor().column, 0);
        EXPECT_FALSE(sc.contains("Last caller")) << s.report();
        EXPECT_FALSE(sc.reverse_at(0, 79)) << s.report();
    }
}

// Every signal that ends the program puts the terminal back first; the program still ends by
// that signal, as it would have.
TEST(fatal_signals, put_the_terminal_back_and_end_the_run_by_the_signal) {
    for (int sig : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(sig));
        sample_system sys;
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "bob"));
        auto raw = s.current_mode();
        ASSERT_TRUE(raw);
        ASSERT_FALSE(raw->c_lflag & ICANON);
        s.send_signal(sig);
        EXPECT_EQ(s.wait_exit(), exit_status::signalled(sig));
        auto mode = s.current_mode();
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->c_lflag, s.initial_mode().c_lflag);
        EXPECT_EQ(mode->c_iflag, s.initial_mode().c_iflag);
        EXPECT_EQ(mode->c_oflag, s.initial_mode().c_oflag);
        std::string out = s.output();
        std::size_t reset = out.rfind("\x1b[r");
        ASSERT_NE(reset, std::string::npos);
        EXPECT_EQ(out.find("\x1b[2;", reset), std::string::npos) << visible(out.substr(reset));
        EXPECT_FALSE(s.display().contains("Last caller")) << s.report();
    }
}

// A text of numbered lines under help, for the pager.
void put_long_topic(const sample_system& sys) {
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += "numbered line " + std::to_string(i) + "\n";
    sys.write("kestle/help/long", text);
}

// What came between the typed line and the pager's prompt.
std::string page_after(pty_session& s, const std::string& line) {
    std::size_t mark = s.output().size();
    s.send(line + "\r");
    EXPECT_TRUE(s.wait_for_next(" more "));
    return s.output().substr(mark);
}

// The pager's page follows the caller's window when the caller's record sets no page length.
TEST(window_size, sets_the_page_of_the_pager) {
    sample_system sys;
    put_long_topic(sys);
    pty_options small;
    small.rows = 14;
    pty_session s(sys.kestle({"local"}), small);
    ASSERT_TRUE(log_in(s, "bob"));
    std::string page = page_after(s, "help long");
    EXPECT_NE(page.find("numbered line 10\r\n"), std::string::npos) << visible(page);
    EXPECT_EQ(page.find("numbered line 11\r\n"), std::string::npos) << visible(page);
    s.send("q");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// The window changes size during the call: the scroll region and the status row follow it at
// once, and so does the pager.
TEST(window_size, is_followed_when_it_changes) {
    sample_system sys;
    put_long_topic(sys);
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(log_in(s, "bob"));
    s.resize(12, 100);
    ASSERT_TRUE(s.wait_for("\x1b[2;12r"));
    s.pump(200ms);
    EXPECT_TRUE(s.display().reverse_at(0, 0)) << s.report();
    std::string page = page_after(s, "help long");
    EXPECT_NE(page.find("numbered line 8\r\n"), std::string::npos) << visible(page);
    EXPECT_EQ(page.find("numbered line 9\r\n"), std::string::npos) << visible(page);
    // The status row is still the top row after the page scrolled under it.
    EXPECT_TRUE(s.display().reverse_at(0, 0)) << s.report();
    s.send("q");
    ASSERT_TRUE(s.wait_for_next(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// A running node leaves no core dump: what callers type (passwords) is in its memory.
TEST(core_dumps, are_off_in_a_running_node) {
    sample_system sys;
    pty_session s(sys.kestle({"local"}));
    ASSERT_TRUE(s.wait_for(login_prompt));
    std::ifstream limits("/proc/" + std::to_string(s.pid()) + "/limits");
    std::string line, core;
    while (std::getline(limits, line))
        if (line.rfind("Max core file size", 0) == 0) core = line;
    EXPECT_TRUE(std::regex_search(core, std::regex("^Max core file size +0 +0 +bytes"))) << core;
    s.send("bob\r");
    ASSERT_TRUE(s.wait_for(command_prompt));
    s.send("bye\r");
    EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
}

// A pipe or a device where a text, a menu, a topic or a personal start-up file is expected is
// not opened (no reader ever holds the pipe) and the call goes on as if it showed nothing.
TEST(special_files, are_neither_opened_nor_shown) {
    struct row {
        const char* name;
        const char* relative;  // under the system's root
        const char* typed;     // after logging in as bob
        bool device;           // /dev/null instead of a pipe
    } rows[] = {
        {"welcome text", "kestle/text/welcome", "", false},
        {"main menu", "kestle/menus/main", "?\r", false},
        {"topic", "kestle/help/x", "help x\r", false},
        {"topic that is a device", "kestle/help/x", "help x\r", true},
        {"personal start-up file", "user/bob/kestle", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_system sys;
        fs::path path = sys.root() / r.relative;
        fs::create_directories(path.parent_path());
        if (fs::exists(path)) fs::remove(path);
        if (r.device)
            fs::create_symlink("/dev/null", path);
        else
            ASSERT_EQ(mkfifo(path.c_str(), 0660), 0);
        pty_session s(sys.kestle({"local"}));
        ASSERT_TRUE(log_in(s, "bob"));
        if (*r.typed) {
            std::size_t prompts = s.count(command_prompt);
            s.send(r.typed);
            ASSERT_TRUE(s.wait_for_count(command_prompt, prompts + 1));
        }
        EXPECT_EQ(s.output().find("No information on that topic."), std::string::npos);
        if (!r.device) {
            // Nobody has the pipe open for reading: a writer that will not wait is refused.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, ENXIO);
            if (fd >= 0) ::close(fd);
        }
        s.send("bye\r");
        EXPECT_EQ(s.wait_exit(), exit_status::exited(0));
    }
}

// The channel file must be a plain file: a directory or a pipe there is an error reading it.
TEST(special_files, as_the_channel_file_stop_the_start) {
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "directory");
        sample_system sys;
        fs::path data = sys.kestle_dir() / "system/data";
        fs::remove(data);
        if (pipe)
            ASSERT_EQ(mkfifo(data.c_str(), 0660), 0);
        else
            fs::create_directory(data);
        pty_session s(sys.kestle({"local"}));
        EXPECT_TRUE(s.wait_for("kestle -- error reading " + data.string() + " file"));
        EXPECT_TRUE(s.wait_for("kestle -- " + data.string() + ": not a plain file"));
        EXPECT_EQ(s.wait_exit(), exit_status::exited(100));
    }
}

// The program run as a user that the system tree is closed to (as sshd or inetd may run it):
// the console says which file and why, and so does the errors log where it can be written.
TEST(foreign_user, is_told_which_file_it_cannot_use_and_why) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv";
    passwd* pw = getpwuid(65534);
    std::string who = pw ? pw->pw_name : "65534";

    enum class tree { closed, static_only, read_only };
    struct row {
        const char* name;
        tree open;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // "@K@" is the kestle directory, "@S@" the static file
        bool logged;                     // the errors log has the reason
    } rows[] = {
        {"static file closed",
         tree::closed,
         {"local"},
         {"Environment variable KESTLE must point to configuration file",
          "kestle -- @S@: Permission denied (running as " + who + ")"},
         false},
        {"system tree closed",
         tree::static_only,
         {"local"},
         {"Cannot locate startup files -- check configuration",
          "File in question -- @K@/system/data",
          "kestle -- @K@/system/data: Permission denied (running as " + who + ")"},
         false},
        {"tree read-only",
         tree::read_only,
         {"local"},
         {"File in question -- @K@/system/data",
          "kestle -- @K@/system/data: Permission denied (running as " + who + ")"},
         true},
        {"tree read-only, handed-over line",
         tree::read_only,
         {"online", "9600"},
         {"kestle -- @K@/system/data: Permission denied (running as " + who + ")"},
         true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sample_system sys;
        auto open_to_others = [](const fs::path& p, fs::perms what) {
            fs::permissions(p, what, fs::perm_options::add);
        };
        if (r.open != tree::closed) {
            for (fs::path p = sys.root(); p != p.root_path(); p = p.parent_path())
                open_to_others(p, fs::perms::others_exec);
            open_to_others(sys.static_file(), fs::perms::others_read);
        }
        if (r.open == tree::read_only) {
            for (const auto& e : fs::recursive_directory_iterator(sys.root()))
                open_to_others(e.path(), e.is_directory()
                                             ? fs::perms::others_read | fs::perms::others_exec
                                             : fs::perms::others_read);
            open_to_others(sys.kestle_dir() / "admin", fs::perms::others_all);
        }
        program p{setpriv,
                  {"--reuid=65534", "--regid=65534", "--clear-groups", kestle_program()},
                  {{"KESTLE", sys.static_file().string()}}};
        p.args.insert(p.args.end(), r.args.begin(), r.args.end());
        bool handed_over = r.args.size() > 1;
        auto console = sys.scratch("console");
        pty_options o;
        if (handed_over) o.stderr_into_file(console.string());
        pty_session s(p, o);
        EXPECT_EQ(s.wait_exit(), exit_status::exited(100));
        std::string shown = handed_over ? read_file(console) : s.output();
        for (std::string line : r.lines) {
            for (auto [mark, path] : {std::pair{"@K@", sys.kestle_dir().string()},
                                      std::pair{"@S@", sys.static_file().string()}})
                if (auto at = line.find(mark); at != std::string::npos) line.replace(at, 3, path);
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << visible(shown);
        }
        EXPECT_EQ(s.output().find(login_prompt), std::string::npos);
        if (r.logged) {
            std::string errors = sys.read("kestle/admin/errors");
            EXPECT_NE(errors.find("startup: Permission denied, " +
                                  (sys.kestle_dir() / "system/data").string()),
                      std::string::npos)
                << errors;
        }
    }
}

}  // namespace
}  // namespace kestle::testing
