// The attachable console: viewers on its socket see the status line and the live output as an
// ANSI screen, type keys that arrive decoded, can never hold the node up, and come and go while
// the console goes on; the socket is the system group's alone and tidied away.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "system/platform/attach_console.h"
#include "system/platform/key_decoder.h"
#include "system/platform/memory_console.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;
namespace scan = platform::scan;
using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ext(int scan_code) {
    return scan_code << 8;
}

// One viewer on the console's socket, as the attach tool would be.
class viewer {
  public:
    viewer(const fs::path& socket, char request) {
        auto c = platform::connect_to_console(socket.string());
        if (!c) {
            ADD_FAILURE() << c.error().text();
            return;
        }
        fd_ = *c;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (request) send(std::string(1, request));
    }
    ~viewer() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads what waits; false once the node has closed the connection.
    bool read() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                seen.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) closed = true;
            return !closed;
        }
    }
    int fd() const { return fd_; }
    std::string seen;
    bool closed = false;

  private:
    int fd_ = -1;
};

class attach_console_test : public ::testing::Test {
  protected:
    fs::path socket() const { return dir.path() / "node1.sock"; }

    void open(platform::attach_limits limits = {}) {
        auto listener = platform::listen_for_viewers(socket().string(), dir.path().string());
        ASSERT_TRUE(listener) << listener.error().text();
        auto memory = std::make_unique<platform::memory_console>();
        detached = memory.get();
        std::unique_ptr<platform::console> d = std::move(memory);
        auto made = platform::make_attachable_console(std::move(*listener), d, limits);
        ASSERT_TRUE(made) << made.error().text();
        ASSERT_EQ(d, nullptr);
        console = std::move(*made);
    }

    // Runs the console as the node's waits do (polling for keys, flushing) until the condition
    // holds; false after a generous wait.
    template <class F>
    bool run_until(F done, std::vector<viewer*> viewers = {}) {
        auto deadline = steady::now() + 5s;
        while (steady::now() < deadline) {
            for (int k; (k = console->poll_key()) >= 0;)
                keys.push_back(k);
            console->flush();
            for (auto* v : viewers)
                v->read();
            if (done()) return true;
            int fd = console->input_fd();
            pollfd p{fd, POLLIN, 0};
            (void)::poll(&p, 1, 10);
        }
        return done();
    }

    bool attached(viewer& v) {
        return run_until([&] { return v.seen.find("\x1b[2;25r") != std::string::npos; }, {&v});
    }

    temp_dir dir;
    platform::memory_console* detached = nullptr;
    std::unique_ptr<platform::console> console;
    std::vector<int> keys;
};

TEST_F(attach_console_test, a_viewer_gets_the_status_line_then_the_live_output) {
    open();
    console->show_status("12 Last caller: ada lovelace");
    console->write("before\r\n");
    EXPECT_FALSE(console->is_screen());
    EXPECT_FALSE(console->has_keyboard());

    viewer v(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(v)) << v.seen;
    EXPECT_TRUE(console->is_screen());
    EXPECT_TRUE(console->has_keyboard());
    // The setup: a clear screen, the status line in reverse on the top row padded to the
    // width, the rows below scrolling; nothing written before the viewer came.
    std::string status = "12 Last caller: ada lovelace";
    status.resize(80, ' ');
    EXPECT_EQ(v.seen.rfind("\x1b[2J", 0), 0u) << v.seen;
    EXPECT_NE(v.seen.find("\x1b[1;1H\x1b[7m" + status + "\x1b[m"), std::string::npos) << v.seen;
    EXPECT_EQ(v.seen.find("before"), std::string::npos);

    v.seen.clear();
    console->write("Login or NEW: ");
    console->flush();
    ASSERT_TRUE(run_until([&] { return v.seen == "Login or NEW: "; }, {&v})) << v.seen;
    // What the detached console showed is all there still.
    EXPECT_EQ(detached->screen, "before\r\nLogin or NEW: ");
    EXPECT_EQ(detached->status, "12 Last caller: ada lovelace");

    console->show_status("ada lovelace on at 38400");
    ASSERT_TRUE(run_until(
        [&] { return v.seen.find("ada lovelace on at 38400") != std::string::npos; }, {&v}));
}

TEST_F(attach_console_test, screen_operations_reach_the_viewer_as_ansi) {
    open();
    viewer v(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(v));
    struct op_case {
        const char* name;
        void (*act)(platform::console&);
        std::string bytes;
        int column;
    };
    const op_case cases[] = {
        {"clear", [](platform::console& c) { c.clear(); }, "\x1b[m\x1b[2;1H\x1b[J\x1b[0m", 0},
        {"attribute", [](platform::console& c) { c.set_attribute(0x1F); }, "\x1b[0;1;37;44m", 0},
        {"move", [](platform::console& c) { c.move_cursor(9, 3); }, "\x1b[4;10H", 9},
        {"frame", [](platform::console& c) { c.write_cp437(205); }, "\u2550", 10},
        {"window", [](platform::console& c) { c.clear_window(1, 2, 3, 3, 0x70); },
         "\x1b"
         "7\x1b[0;30;47m\x1b[3;2H   \x1b[4;2H   \x1b"
         "8\x1b[0;1;37;44m",
         10},
        {"text wraps at the edge", [](platform::console& c) { c.write(std::string(70, 'x')); },
         std::string(70, 'x'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.seen.clear();
        c.act(*console);
        console->flush();
        EXPECT_TRUE(run_until([&] { return v.seen.size() >= c.bytes.size(); }, {&v}));
        EXPECT_EQ(v.seen, c.bytes);
        EXPECT_EQ(console->column(), c.column);
    }
}

TEST_F(attach_console_test, keys_from_a_viewer_arrive_decoded) {
    open();
    viewer v(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(v));
    struct key_case {
        const char* name;
        std::string bytes;
        std::vector<int> keys;
    };
    const key_case cases[] = {
        {"plain characters", "guest", {'g', 'u', 'e', 's', 't'}},
        {"carriage return", "\r", {'\r'}},
        {"F1", "\x1bOP", {ext(scan::f1)}},
        {"F10", "\x1b[21~", {ext(scan::f10)}},
        {"Alt-C",
         "\x1b"
         "c",
         {ext(0x2E)}},
        {"Alt-H", "\x1bh", {ext(0x23)}},
        {"End", "\x1b[F", {ext(scan::end)}},
        {"End, VT220", "\x1b[4~", {ext(scan::end)}},
        {"Home", "\x1b[H", {ext(scan::home)}},
        {"Home, VT220", "\x1b[1~", {ext(scan::home)}},
        // An escape that nothing follows is the Escape key, once the wait for more is over.
        {"escape alone", "\x1b", {27}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys.clear();
        v.send(c.bytes);
        EXPECT_TRUE(run_until([&] { return keys.size() >= c.keys.size(); }));
        EXPECT_EQ(keys, c.keys);
    }
    // peek leaves the key waiting.
    v.send("z");
    int peeked = -1;
    for (int i = 0; i < 500 && peeked < 0; ++i) {
        pollfd p{console->input_fd(), POLLIN, 0};
        (void)::poll(&p, 1, 10);
        peeked = console->peek_key();
    }
    EXPECT_EQ(peeked, 'z');
    EXPECT_EQ(console->peek_key(), 'z');
    EXPECT_EQ(console->poll_key(), 'z');
    EXPECT_EQ(console->poll_key(), -1);
}

// Whatever an attached viewer sends, the console goes on: junk becomes keys or nothing, and
// the viewer keeps watching.
TEST_F(attach_console_test, junk_from_a_viewer_is_only_keys) {
    open();
    viewer v(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(v));
    std::string junk;
    unsigned seed = 12345;
    while (junk.size() < 256 * 1024) {
        seed = seed * 1103515245 + 12345;
        junk.push_back(static_cast<char>(seed >> 16));
        if (junk.size() % 4096 == 0) junk += "\x1b[" + std::string(100, '1');  // overlong
    }
    std::size_t sent = 0;
    ASSERT_TRUE(run_until([&] {
        if (sent < junk.size()) {
            ssize_t n =
                ::send(v.fd(), junk.data() + sent, junk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        return sent == junk.size();
    }));
    keys.clear();
    v.send("\x1b[0mZ");  // whatever was half read ends; then one plain key
    ASSERT_TRUE(run_until([&] { return !keys.empty() && keys.back() == 'Z'; }, {&v}));
    EXPECT_TRUE(console->is_screen());
    v.seen.clear();
    console->write("still here");
    console->flush();
    EXPECT_TRUE(run_until([&] { return v.seen.find("still here") != std::string::npos; }, {&v}));
}

TEST_F(attach_console_test, a_viewer_who_never_reads_does_not_hold_up_the_writes) {
    open();
    viewer v(socket(), platform::attach_request::attach);
    ASSERT_TRUE(run_until([&] { return console->is_screen(); }));
    // Megabytes through the console while the viewer reads nothing: every write returns, and
    // the viewer who fell that far behind is let go.
    const std::string block(1024, 'a');
    for (int i = 0; i < 4096; ++i) {
        console->write(block);
        if (i % 16 == 0) {
            console->flush();
            (void)console->poll_key();
        }
    }
    console->flush();
    EXPECT_FALSE(console->is_screen());
    EXPECT_FALSE(console->has_keyboard());
    EXPECT_EQ(detached->screen.size(), 4096u * 1024u);
    // Its connection was closed: what it finally reads ends.
    EXPECT_TRUE(run_until([&] { return v.closed; }, {&v}));
    // A new viewer is served as before.
    viewer again(socket(), platform::attach_request::attach);
    EXPECT_TRUE(attached(again));
}

TEST_F(attach_console_test, two_viewers_see_the_same_and_detaching_leaves_the_console_running) {
    open();
    viewer a(socket(), platform::attach_request::attach);
    viewer b(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(a));
    ASSERT_TRUE(attached(b));
    a.seen.clear();
    b.seen.clear();
    console->write("to both\r\n");
    console->flush();
    ASSERT_TRUE(
        run_until([&] { return a.seen == "to both\r\n" && b.seen == "to both\r\n"; }, {&a, &b}));
    // Keys of both come in.
    a.send("x");
    b.send("y");
    ASSERT_TRUE(run_until([&] { return keys.size() == 2; }));

    a.close();
    ASSERT_TRUE(run_until([&] { return console->poll_key() < 0 && console->is_screen(); }));
    b.seen.clear();
    console->write("to b\r\n");
    console->flush();
    ASSERT_TRUE(run_until([&] { return b.seen == "to b\r\n"; }, {&b}));

    b.close();
    ASSERT_TRUE(run_until([&] { return !console->is_screen(); }));
    EXPECT_FALSE(console->has_keyboard());
    EXPECT_FALSE(console->keyboard_closed());  // a viewer may come back at any time
    console->write("nobody watching\r\n");
    console->flush();
    EXPECT_NE(detached->screen.find("nobody watching"), std::string::npos);
}

TEST_F(attach_console_test, a_list_request_gets_the_status_line_and_the_end) {
    open();
    console->show_status("7 Last caller: grace hopper");
    viewer v(socket(), platform::attach_request::list);
    ASSERT_TRUE(run_until([&] { return v.closed; }, {&v}));
    EXPECT_EQ(v.seen, "7 Last caller: grace hopper\n");
    EXPECT_FALSE(console->is_screen());  // asking is not watching
}

TEST_F(attach_console_test, a_connection_without_a_good_request_is_closed) {
    platform::attach_limits limits;
    limits.request_wait_ms = 100;
    open(limits);
    viewer junk(socket(), 0);
    junk.send("\x1b[2Jjunk");
    viewer silent(socket(), 0);
    ASSERT_TRUE(run_until([&] { return junk.closed && silent.closed; }, {&junk, &silent}));
    EXPECT_EQ(junk.seen, "");
    EXPECT_EQ(silent.seen, "");
    EXPECT_TRUE(keys.empty());  // the junk typed no keys
    EXPECT_FALSE(console->is_screen());
}

TEST_F(attach_console_test, more_viewers_than_served_are_turned_away) {
    platform::attach_limits limits;
    limits.viewers = 2;
    open(limits);
    viewer a(socket(), platform::attach_request::attach),
        b(socket(), platform::attach_request::attach);
    ASSERT_TRUE(attached(a));
    ASSERT_TRUE(attached(b));
    viewer c(socket(), platform::attach_request::attach);
    ASSERT_TRUE(run_until([&] { return c.closed; }, {&c}));
    EXPECT_EQ(c.seen, "");
    a.close();
    viewer d(socket(), platform::attach_request::attach);
    EXPECT_TRUE(attached(d));
}

TEST_F(attach_console_test, the_socket_is_the_groups_alone_and_goes_with_the_console) {
    open();
    struct stat st {};
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    struct stat tree {};
    ASSERT_EQ(::stat(dir.path().c_str(), &tree), 0);
    EXPECT_EQ(st.st_gid, tree.st_gid);
    console.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
}

// A group other than the process's own, that the process may give its files: any group for
// root, else one of its supplementary groups; 0 when there is none.
gid_t another_group() {
    if (::geteuid() == 0) return ::getegid() == 4242 ? 4243 : 4242;
    gid_t groups[64];
    int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] != ::getegid()) return groups[i];
    return 0;
}

TEST_F(attach_console_test, the_socket_takes_the_group_of_the_tree) {
    gid_t other = another_group();
    if (other == 0) GTEST_SKIP() << "no second group to give the tree";
    ASSERT_EQ(::chown(dir.path().c_str(), static_cast<uid_t>(-1), other), 0);
    open();
    struct stat st {};
    ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// A socket file as a node killed outright leaves it: bound, and closed without removing it.
void leave_dead_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST_F(attach_console_test, what_was_at_the_path_before) {
    struct before_case {
        const char* name;
        void (*make)(const fs::path&);
        int error;  // 0: the console is made
        bool file_kept;
    };
    const before_case cases[] = {
        {"nothing", [](const fs::path&) {}, 0, false},
        {"a dead node's socket", leave_dead_socket, 0, false},
        {"a plain file", [](const fs::path& p) { write_file(p, "keep me\n"); }, EEXIST, true},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, EEXIST, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(socket());
        c.make(socket());
        auto l = platform::listen_for_viewers(socket().string(), dir.path().string());
        if (c.error == 0) {
            ASSERT_TRUE(l) << l.error().text();
            viewer v(socket(), 0);  // it answers
            EXPECT_GE(v.fd(), 0);
        } else {
            ASSERT_FALSE(l);
            EXPECT_EQ(l.error().error, c.error);
        }
        if (c.file_kept) {
            auto kept = fs::symlink_status(socket()).type();
            EXPECT_NE(kept, fs::file_type::socket);
            EXPECT_NE(kept, fs::file_type::not_found);
        }
    }
    fs::remove_all(socket());
    write_file(socket(), "keep me\n");
    ASSERT_FALSE(platform::listen_for_viewers(socket().string(), dir.path().string()));
    EXPECT_EQ(read_file(socket()), "keep me\n");
}

TEST_F(attach_console_test, a_live_nodes_socket_is_left_to_it) {
    open();
    auto second = platform::listen_for_viewers(socket().string(), dir.path().string());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().error, EADDRINUSE);
    viewer v(socket(), platform::attach_request::attach);
    EXPECT_TRUE(attached(v));  // the first node still serves
}

// A node too busy to accept (its queue of connections full) is alive all the same; the check
// does not wait for it.
TEST_F(attach_console_test, a_busy_nodes_socket_is_left_to_it) {
    open();
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        auto c = platform::connect_to_console(socket().string());
        if (!c) {
            EXPECT_EQ(c.error().error, EAGAIN);
            break;
        }
        queued.push_back(*c);
    }
    auto second = platform::listen_for_viewers(socket().string(), dir.path().string());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().error, EADDRINUSE);
    EXPECT_EQ(fs::symlink_status(socket()).type(), fs::file_type::socket);
    for (int fd : queued)
        ::close(fd);
}

TEST_F(attach_console_test, a_replaced_socket_is_not_removed_by_the_old_console) {
    open();
    // Somebody removed ours and another node made its own at the path.
    ASSERT_EQ(::unlink(socket().c_str()), 0);
    auto other = platform::listen_for_viewers(socket().string(), dir.path().string());
    ASSERT_TRUE(other);
    console.reset();
    EXPECT_EQ(fs::symlink_status(socket()).type(), fs::file_type::socket);
}

TEST(viewer_allowed, root_the_nodes_user_and_the_group) {
    const gid_t group = 500;
    const gid_t some[] = {20, 500, 30}, others[] = {20, 30};
    struct allow_case {
        const char* name;
        uid_t uid;
        gid_t gid;
        const gid_t* groups;
        int count;
        bool allowed;
    };
    const uid_t stranger = ::geteuid() == 54321 ? 54322 : 54321;
    const allow_case cases[] = {
        {"root", 0, 1, nullptr, 0, true},
        {"the node's own user", ::geteuid(), 1, nullptr, 0, true},
        {"the group as primary group", stranger, group, others, 2, true},
        {"the group among the others", stranger, 20, some, 3, true},
        {"a stranger", stranger, 20, others, 2, false},
        {"a stranger without groups", stranger, 20, nullptr, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::viewer_allowed(c.uid, c.gid, c.groups, c.count, group), c.allowed)
            << c.name;
}

// A process of another user who reaches the socket anyway (its mode opened up by hand) gets
// nothing: the peer's credentials are checked too.
TEST_F(attach_console_test, a_stranger_who_reaches_the_socket_is_refused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    open();
    ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 0 when refused, 1 when the node answered, 2 when the test could not be set up.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        auto c = platform::connect_to_console(socket().string());
        if (!c) ::_exit(2);
        // The node may have closed before the request goes: that is a refusal too.
        char a = platform::attach_request::attach;
        (void)::send(*c, &a, 1, MSG_NOSIGNAL);
        char buf[64];
        ssize_t n = ::read(*c, buf, sizeof buf);
        ::_exit(n > 0 ? 1 : 0);
    }
    int status = 0;
    bool ended = run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        (void)::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(console->is_screen());
}

}  // namespace
}  // namespace kestle::testing
