// kestle-sample-news, the sample's news server: its line, the group it serves and posts taken,
// its stop by SIGTERM, Ctrl-C or the end of its input with nothing of it left running, a
// directory of the sysop's kept, and the starts it refuses with their messages.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/inn_server.h"

// POSIX leaves this declaration to the program; the constructor below copies the list for the
// child.
extern char** environ;

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* group_name = "kestle.test";

// The program with its standard input and output on pipes of ours, standard error in a file;
// stopped by its pid (SIGTERM, then SIGKILL) if the test has not ended it.
class sample_news {
  public:
    explicit sample_news(const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {}) {
        int in[2], out[2];
        // Close-on-exec matters for more than tidiness: if the program inherited the write end of
        // its own input, close_input() would not bring it the end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv_s{KESTLE_SAMPLE_NEWS_PROGRAM};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e)
            env_s.emplace_back(*e);
        env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
        // The pointers are taken once both string vectors are complete. A vector that grows moves
        // its strings, and a short string keeps its bytes inside the object, so earlier pointers
        // would dangle.
        std::vector<char*> argv, envp;
        for (auto& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_s)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string errors = (scratch_.path() / "stderr").string();
        pid_ = ::fork();
        // Everything that allocates was done before the fork; the child just opens, duplicates and
        // executes. If execve fails it ends with 127, which wait_exit() reports like any other
        // status.
        if (pid_ == 0) {
            int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err >= 0) ::dup2(err, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~sample_news() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // The long wait lets the program take down the processes it started itself. SIGKILL
            // cannot be caught, so after it the program has no chance to do that.
            if (!wait_exit(20s)) {
                ::kill(pid_, SIGKILL);
                wait_exit(5s);
            }
        }
        close_input();
        if (output_ >= 0) ::close(output_);
    }
    sample_news(const sample_news&) = delete;
    sample_news& operator=(const sample_news&) = delete;

    pid_t pid() const { return pid_; }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        // Marks the end as closed, so that the destructor's call after a test's own does not close
        // a number that has been given out again.
        input_ = -1;
    }
    // The next line of its standard output (without the line end), or nothing when none
    // comes in time or the output ends.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 30s) {
        auto deadline = clock_type::now() + timeout;
        for (;;) {
            // Lines already held are given out before the pipe or the clock is looked at. If one
            // read brings "a\nb\n", this call returns "a" and the next returns "b" without
            // reading.
            if (std::size_t end = out_.find('\n'); end != std::string::npos) {
                std::string line = out_.substr(0, end);
                out_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
            pollfd p{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buf[1024];
            ssize_t n = ::read(output_, buf, sizeof buf);
            // At the end of the output an unfinished line stays in out_ and is not returned, so a
            // caller gets whole lines or nothing.
            if (n <= 0) return std::nullopt;
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Waits for its end; its status is kept.
    bool wait_exit(std::chrono::milliseconds timeout) {
        // Polls every 10 ms. When the program has already been waited for, pid_ is -1, the loop is
        // skipped and the answer is true, with the status from before.
        auto deadline = clock_type::now() + timeout;
        while (pid_ > 0) {
            pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            if (r == pid_ || r < 0) {
                // The pid may be reused from now on, so the destructor must not signal it. pid()
                // gives -1 after this too, which is why the tests look up the program's
                // descendants before they stop it.
                pid_ = -1;
                return true;
            }
            if (clock_type::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS; it means something
    // once wait_exit() has returned true.
    int status() const { return status_; }
    std::string errors() const { return read_file(scratch_.path() / "stderr"); }

  private:
    temp_dir scratch_{"kestle-sample-news-test"};
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    int status_ = -1;
    std::string out_;
};

// A port of 127.0.0.1 that nothing listens on just now.
int free_port() {
    // The address is zeroed, so bind is asked for port 0 and the kernel picks a free one, which
    // getsockname then reports. The socket is closed before the return, so the port is not
    // reserved for the caller.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    ::close(fd);
    return ntohs(a.sin_port);
}

struct proc_entry {
    pid_t pid, ppid;
    char state;
    std::string comm;
};

// A snapshot of /proc, where the directories with all-digit names are the processes. They come and
// go during the walk, so an entry whose stat cannot be taken apart is skipped, and an error from
// the iterator ends the walk instead of throwing.
std::vector<proc_entry> processes() {
    std::vector<proc_entry> all;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        std::string stat = read_file(it->path() / "stat");
        // The first opening and the last closing bracket enclose the name whatever it holds: "812
        // (a) b) S 811" gives the name "a) b".
        std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        proc_entry p{static_cast<pid_t>(std::stol(name)), 0, 0,
                     stat.substr(open + 1, close - open - 1)};
        long ppid = 0;
        // Parsing goes on behind the closing bracket: in the example above " S 811" gives the
        // state S and the parent 811.
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &p.state, &ppid) != 2) continue;
        p.ppid = static_cast<pid_t>(ppid);
        all.push_back(p);
    }
    return all;
}

// Every process below this one (its children, theirs, ...).
std::vector<proc_entry> descendants(pid_t root) {
    std::vector<proc_entry> all = processes(), found;
    // parents is a work list that grows while it is walked, hence the index in place of iterators.
    // With 11 below 10 and 12 below 11, the root 10 finds 11, which is added and then finds 12.
    // The root itself is not in the result.
    std::vector<pid_t> parents{root};
    for (std::size_t i = 0; i < parents.size(); ++i)
        for (const proc_entry& p : all)
            if (p.ppid == parents[i]) {
                found.push_back(p);
                parents.push_back(p.pid);
            }
    return found;
}

// Gone, or a zombie that nobody has reaped yet: both have ended.
bool running(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    // The state letter stands two places after the last bracket: "812 (innd) Z 1" has Z there and
    // counts as ended. With no stat to read there is no bracket, and the answer is false as well.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The tree of the server: innd's inn.conf is <tree>/etc/inn.conf.
fs::path tree_of(pid_t innd) {
    std::string env = read_file("/proc/" + std::to_string(innd) + "/environ");
    // The environment is a run of entries, each ended by a zero byte; every step moves to the byte
    // after the next one.
    for (std::size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
        // 8 is the length of "INNCONF=". From "INNCONF=/tmp/t/etc/inn.conf" the value is cut out,
        // and dropping the file name and then etc leaves /tmp/t.
        if (env.compare(at, 8, "INNCONF=") == 0)
            return fs::path(env.substr(at + 8, env.find('\0', at) - at - 8))
                .parent_path()
                .parent_path();
        // A last entry without its zero byte must end the loop here: npos + 1 wraps to 0 and the
        // search would begin again from the front.
        if (env.find('\0', at) == std::string::npos) break;
    }
    return {};
}

// In the order of the article numbers 1 to 5, as expect_sample_group() compares the whole list at
// once.
const std::vector<std::string> sample_subjects = {
    "Welcome to kestle.test", "How do I quote in a reply?", "Re: How do I quote in a reply?",
    "Testing, testing", "Re: Testing, testing"};

// What a caller of the sample finds: the group with its five articles, in order, of 2026, the
// answer threaded under its question; and a post of his own taken.
void expect_sample_group(int port) {
    // Needs a server that has taken no posts yet, since it expects exactly five articles and adds
    // a sixth; a second call on the same server would fail. A failed ASSERT leaves this function
    // but not the test that called it.
    nntp_client c(port);
    // 200 says that posting is allowed; a server that is read-only for this caller answers 201.
    ASSERT_EQ(c.command("MODE READER").code, 200) << "readers may post";
    nntp_group g = c.group(group_name);
    EXPECT_EQ(g.count, 5);
    EXPECT_EQ(g.low, 1);
    EXPECT_EQ(g.high, 5);
    std::vector<std::string> subjects;
    for (const auto& [number, value] : c.xhdr("Subject", "1-5"))
        subjects.push_back(value);
    EXPECT_EQ(subjects, sample_subjects);
    for (const auto& [number, value] : c.xhdr("Date", "1-5"))
        EXPECT_NE(value.find(" 2026 "), std::string::npos) << number << ": " << value;
    // Article 3 is the first "Re:" in sample_subjects; its References header is what lets a reader
    // place it under the question.
    std::vector<std::string> answer = c.head(3);
    EXPECT_NE(std::find(answer.begin(), answer.end(), "References: <quoting.1@example.org>"),
              answer.end());

    // Posting takes two steps: 340 invites the article, and 240 comes after it has been sent and
    // accepted. Sending without the 340 would have the article's lines read as commands.
    ASSERT_EQ(c.command("POST").code, 340);
    c.send(
        to_wire("From: caller@kestle.example\nNewsgroups: kestle.test\nSubject: Mine\n\n"
                "Posted in the test.\n"));
    std::string reply = c.read_line();
    EXPECT_EQ(reply.substr(0, 4), "240 ") << reply;
    // The post took the next number after 5, so it was filed in the group and not merely accepted.
    EXPECT_EQ(c.group(group_name).high, 6);
}

enum class stop_by { sigterm, sigint, end_of_input };

struct stop_case {
    const char* name;
    stop_by how;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const stop_case& c, std::ostream* os) {
    *os << c.name;
}

class sample_news_stop : public ::testing::TestWithParam<stop_case> {};

TEST_P(sample_news_stop, serves_the_group_and_leaves_nothing_running) {
    KESTLE_NEED_INN();
    int port = free_port();
    sample_news p({"--port", std::to_string(port)});
    ASSERT_GT(p.pid(), 0);
    // The line is awaited before the first connection is made. On a failure the program's standard
    // error goes into the message, as it may tell why no line came.
    std::optional<std::string> line = p.read_line();
    ASSERT_TRUE(line) << p.errors();
    // regex_match must cover the whole line, so extra text before or after fails too. The version
    // has to begin with a digit and may go on with anything but a space or a closing bracket.
    EXPECT_TRUE(std::regex_match(
        *line, std::regex("News server for the sample on 127\\.0\\.0\\.1:" + std::to_string(port) +
                          " \\(INN [0-9][^ )]*\\); stop it with "
                          "Ctrl-C\\.")))
        << *line;

    expect_sample_group(port);

    // Taken while all of it runs: once the program has ended, its pid is gone and the parent links
    // that lead to its descendants are lost. innd below points into this vector, which must
    // therefore stay unchanged.
    std::vector<proc_entry> started = descendants(p.pid());
    auto innd = std::find_if(started.begin(), started.end(),
                             [](const proc_entry& e) { return e.comm == "innd"; });
    ASSERT_NE(innd, started.end());
    // Has to be read before the stop, since the environment under /proc goes away with innd.
    fs::path tree = tree_of(innd->pid);
    ASSERT_FALSE(tree.empty());
    // Shows that the path found is the tree really in use; otherwise the check at the end that it
    // no longer exists would pass for any wrong path.
    EXPECT_TRUE(fs::exists(tree / "spool/articles/kestle/test/1"));

    switch (GetParam().how) {
        case stop_by::sigterm:
            ::kill(p.pid(), SIGTERM);
            break;
        // At a terminal Ctrl-C reaches the whole foreground group. Here the signal goes to the
        // program alone, so ending its children is left to it.
        case stop_by::sigint:
            ::kill(p.pid(), SIGINT);
            break;
        // Our descriptor is the write end of the program's input pipe, so closing it is what the
        // program sees as the end of input.
        case stop_by::end_of_input:
            p.close_input();
            break;
    }
    ASSERT_TRUE(p.wait_exit(30s));
    EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << p.status() << "\n"
                                                                       << p.errors();
    // The pipe keeps what was written before the exit, so the line can still be read now. The line
    // about the start was taken above, which makes this the second one.
    EXPECT_EQ(p.read_line(5s), "News server stopped.");
    EXPECT_FALSE(running(innd->pid));
    for (const proc_entry& e : started)
        EXPECT_FALSE(running(e.pid)) << e.comm << " " << e.pid << " still runs";
    EXPECT_FALSE(fs::exists(tree)) << "the temporary tree is removed";
}

// The last argument names the cases, so they show as sigterm, ctrl_c and end_of_input instead of
// 0, 1 and 2. GoogleTest wants such names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(each_way, sample_news_stop,
                         ::testing::Values(stop_case{"sigterm", stop_by::sigterm},
                                           stop_case{"ctrl_c", stop_by::sigint},
                                           stop_case{"end_of_input", stop_by::end_of_input}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server gone from under it is no clean stop: the program says so and ends with 1, taking
// what was left of INN with it.
TEST(sample_news, an_innd_that_ends_by_itself_ends_it_with_a_failure) {
    KESTLE_NEED_INN();
    int port = free_port();
    sample_news p({"--port", std::to_string(port)});
    ASSERT_TRUE(p.read_line()) << p.errors();
    // The session is opened before the processes are listed and stays open during the kill, so any
    // process that serves this reader is in the list and has to be gone at the end as well.
    nntp_client reader(port);
    ASSERT_EQ(reader.command("MODE READER").code, 200);
    std::vector<proc_entry> started = descendants(p.pid());
    auto innd = std::find_if(started.begin(), started.end(),
                             [](const proc_entry& e) { return e.comm == "innd"; });
    ASSERT_NE(innd, started.end());
    ::kill(innd->pid, SIGKILL);
    // Nothing has signalled the program itself: it must notice the loss of innd and end within the
    // time given.
    ASSERT_TRUE(p.wait_exit(30s));
    EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 1) << p.status();
    EXPECT_NE(p.errors().find("kestle-sample-news: innd ended by itself"), std::string::npos)
        << p.errors();
    for (const proc_entry& e : started)
        EXPECT_FALSE(running(e.pid)) << e.comm << " " << e.pid << " still runs";
}

TEST(sample_news, a_directory_given_keeps_the_tree_and_serves_once) {
    KESTLE_NEED_INN();
    temp_dir scratch("kestle-sample-news-dir");
    // Open to innd, which runs as news when root starts it.
    fs::permissions(scratch.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    // Does not exist yet: the first start has to make it, and the second one finds it filled.
    fs::path tree = scratch.path() / "news";
    int port = free_port();
    {
        sample_news p({"--port", std::to_string(port), "--dir", tree.string()});
        std::optional<std::string> line = p.read_line();
        ASSERT_TRUE(line) << p.errors();
        std::vector<proc_entry> started = descendants(p.pid());
        auto innd = std::find_if(started.begin(), started.end(),
                                 [](const proc_entry& e) { return e.comm == "innd"; });
        ASSERT_NE(innd, started.end());
        // The server works in the very directory that was given, not in a temporary one copied
        // there afterwards.
        EXPECT_EQ(tree_of(innd->pid), tree);
        ::kill(p.pid(), SIGTERM);
        ASSERT_TRUE(p.wait_exit(30s));
        EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == 0) << p.errors();
        EXPECT_FALSE(running(innd->pid));
    }
    // The sysop's directory holds the server's articles still.
    EXPECT_NE(read_file(tree / "spool/articles/kestle/test/1").find("Welcome to kestle.test"),
              std::string::npos);
    // A second server is not mixed into it.
    sample_news again({"--port", std::to_string(port), "--dir", tree.string()});
    // No signal is sent, so the second program has to end by itself. The first has ended and given
    // up the port, and the message checked below ties the refusal to the directory.
    ASSERT_TRUE(again.wait_exit(30s));
    EXPECT_TRUE(WIFEXITED(again.status()) && WEXITSTATUS(again.status()) == 1);
    EXPECT_NE(again.errors().find(tree.string() + " is not empty"), std::string::npos)
        << again.errors();
}

TEST(sample_news, refuses_the_starts_it_cannot_make_with_a_message) {
    // Held for the taken port's case; the directories' cases name it too, so that a check that
    // let them through would still serve nothing.
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening makes the port really taken; the number, chosen by the kernel, goes into both the
    // arguments and the expected message.
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::string taken_port = std::to_string(ntohs(a.sin_port));
    temp_dir scratch("kestle-sample-news-refused");
    // This file and the next are read again at the end, to show that the refused starts left the
    // contents alone.
    write_file(scratch.path() / "full/something", "the sysop's\n");
    write_file(scratch.path() / "a-file", "not a directory\n");
    // The scratch directory is its owner's alone: root's innd, which runs as news, cannot enter
    // it.
    fs::path closed = scratch.path() / "news";

    // One refused start for each row. In the table a bad argument ends with 2 and a start that
    // fails later with 1; message need only occur somewhere in standard error.
    struct row {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool needs_inn;  // the reason lies past the check that INN can run
        // For the case that depends on innd running as news, which happens when root starts it;
        // other users skip the row.
        bool root_only;
        int code;
        std::string message;
    } rows[] = {
        {"INN missing",
         {},
         {"KESTLE_INN_BIN=/nonexistent"},
         false,
         false,
         1,
         "INN cannot run here: /nonexistent/innd is missing (install Debian's inn2)"},
        {"port out of range", {"--port", "65536"}, {}, false, false, 2, "not a port: \"65536\""},
        {"port not a number", {"--port=11x9"}, {}, false, false, 2, "not a port: \"11x9\""},
        {"port missing", {"--port"}, {}, false, false, 2, "--port wants a value"},
        {"unknown argument", {"--verbose"}, {}, false, false, 2, "unknown argument \"--verbose\""},
        {"port taken",
         {"--port", taken_port},
         {},
         true,
         false,
         1,
         "the news server did not start: 127.0.0.1:" + taken_port +
             " is in use by another program"},
        {"directory not empty",
         {"--port", taken_port, "--dir", (scratch.path() / "full").string()},
         {},
         true,
         false,
         1,
         (scratch.path() / "full").string() + " is not empty"},
        {"directory a file",
         {"--port", taken_port, "--dir", (scratch.path() / "a-file").string()},
         {},
         true,
         false,
         1,
         (scratch.path() / "a-file").string() + " is not a directory"},
        {"directory news cannot reach",
         {"--port", std::to_string(free_port()), "--dir", closed.string()},
         {},
         true,
         true,
         1,
         "innd runs as the user news, who may not enter " + scratch.path().string() +
             ": give a directory that news can reach"},
    };
    bool have_inn = inn_unavailable().empty();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A row that needs INN is passed over where it cannot run, unless INN is required, which
        // makes the gap a failure. ADD_FAILURE lets the remaining rows run all the same.
        if (r.needs_inn && !have_inn) {
            if (inn_required()) ADD_FAILURE() << "INN is required here but " << inn_unavailable();
            continue;
        }
        if (r.root_only && ::geteuid() != 0) continue;
        sample_news p(r.args, r.env);
        // A start that is wrongly accepted keeps running and fails here after 30 seconds. The
        // ASSERT ends the whole test, so the later rows are not tried, and the destructor stops
        // the program.
        ASSERT_TRUE(p.wait_exit(30s));
        EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == r.code) << p.status();
        EXPECT_NE(p.errors().find(r.message), std::string::npos) << p.errors();
        // Checked after the exit, when a line written earlier would still be waiting in the pipe.
        EXPECT_EQ(p.read_line(1s), std::nullopt) << "nothing was served";
    }
    EXPECT_EQ(read_file(scratch.path() / "full/something"), "the sysop's\n");
    EXPECT_EQ(read_file(scratch.path() / "a-file"), "not a directory\n");
    EXPECT_FALSE(fs::exists(closed)) << "a failed start takes back the directory it made";
    ::close(taken);
}

}  // namespace
}  // namespace kestle::testing
