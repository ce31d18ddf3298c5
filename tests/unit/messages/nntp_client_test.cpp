// The NNTP client against servers that misbehave, which a real one cannot be made to do: a
// server of the test's own on loopback answers each command line as the case says. Greetings
// and refusals, lines too long, replies that make no sense, a connection cut in the middle of a
// reply, the debug lines (the password never among them), the login's conditions, the overview
// commands and the fall-backs for servers that lack a command.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forum_fixture.h"
#include "messages/forums.h"
#include "messages/news_source.h"
#include "messages/nntp.h"
#include "messages/nntp_replies.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

// What the server does with a command line: the bytes it sends back (nothing: it keeps silent),
// and whether it closes the connection after them.
struct answer {
    answer(std::string b = {}, bool c = false, std::string f = {})
        : bytes(std::move(b)), close(c), forever(std::move(f)) {}
    std::string bytes;
    bool close = false;
    std::string forever;  // sent after the bytes over and over, until the client goes
};
using responder = std::function<answer(const std::string& line)>;

// A server on a loopback port for one connection at a time: it sends the greeting, then gives
// each line it reads (without CR LF) to the responder. The lines are kept for the test.
class scripted_server {
  public:
    scripted_server(std::string greeting, responder r)
        : greeting_(std::move(greeting)), respond_(std::move(r)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0)
            return;
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    int port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> l(mutex_);
        return lines_;
    }
    int connections() const { return connections_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd) {
        if (!greeting_.empty()) (void)::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        std::string buffer;
        while (!stop_) {
            std::size_t lf = buffer.find('\n');
            if (lf == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char chunk[4096];
                ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard<std::mutex> l(mutex_);
                lines_.push_back(line);
            }
            answer a = respond_(line);
            std::size_t sent = 0;
            while (sent < a.bytes.size()) {
                ssize_t w = ::send(fd, a.bytes.data() + sent, a.bytes.size() - sent, MSG_NOSIGNAL);
                if (w <= 0) return;
                sent += static_cast<std::size_t>(w);
            }
            if (a.close) return;
            while (!a.forever.empty() && !stop_) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                if (::send(fd, a.forever.data(), a.forever.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <
                        0 &&
                    errno != EAGAIN)
                    return;
            }
        }
    }

    std::string greeting_;
    responder respond_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool starts(const std::string& line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// A small well-behaved group: articles 1 to 3, each "Subject: Number k".
answer good_server(const std::string& line) {
    if (line == "MODE READER") return {"200 reader here\r\n"};
    if (line == "CAPABILITIES") return {"101 list\r\nVERSION 2\r\nREADER\r\n.\r\n"};
    if (starts(line, "GROUP ")) return {"211 3 1 3 " + line.substr(6) + "\r\n"};
    if (starts(line, "ARTICLE ")) {
        std::string k = line.substr(8);
        return {"220 " + k + " <" + k + "@x>\r\nSubject: Number " + k + "\r\n\r\nBody " + k +
                "\r\n.\r\n"};
    }
    if (line == "QUIT") return {"205 bye\r\n", true};
    return {"500 What?\r\n"};
}

class nntp_client_test : public forum_fixture {
  protected:
    nntp_client_test() {
        put("system/forums", "DEFAULT /type=NNTP\nnews.test\n");
        messages::load_forums(n());
        n().cfg.nntp_timeout = 5;
        n().out.lines_per_page = 1000;
    }
    void use(const scripted_server& s) { n().cfg.nntp = "127.0.0.1:" + std::to_string(s.port()); }
    // Selects the forum and gives what the caller saw.
    std::string selecting(int expected = 1) {
        forget_shown();
        EXPECT_EQ(messages::select_forum(n(), "news.test"), expected);
        return shown();
    }
    const messages::news_ops& ops() { return *n().msg.forums.ops; }
    std::string password_file(const std::string& text, mode_t mode) {
        const std::string path = path_of("system/nntp.pass");
        write_file(path, text);
        ::chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(nntp_client_test, TheGreetingDecidesWhetherTheForumOpens) {
    struct greeting_case {
        const char* greeting;
        const char* mode_reader;  // the answer to MODE READER
        int opens;
        const char* says;
    };
    const greeting_case cases[] = {
        {"200 hello\r\n", "200 reader\r\n", 1, ""},
        {"200 transit\r\n", "201 no posting\r\n", 1,
         "NOTE: This machine does not have permission to post articles.\n"
         "      Please don't waste your time trying.\n\n"},
        {"201 no posting\r\n", "500 What?\r\n", 1,
         "NOTE: This machine does not have permission to post articles.\n"
         "      Please don't waste your time trying.\n\n"},
        {"502 go away\r\n", "", 0, "(error) No permission to use %s NNTP server\n"},
        {"200 transit\r\n", "502 not you\r\n", 0, "(error) No permission to use %s NNTP server\n"},
        {"400 too busy\r\n", "", 0, "(error) Unexpected server response: 400\n"},
        {"hello there\r\n", "", 0, "(error) The NNTP server's reply makes no sense.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        const std::string mode_reader = c.mode_reader;
        scripted_server s(c.greeting, [&](const std::string& line) -> answer {
            if (line == "MODE READER") return {mode_reader};
            return good_server(line);
        });
        use(s);
        std::string says = c.says;
        if (std::size_t at = says.find("%s"); at != std::string::npos)
            says.replace(at, 2, n().cfg.nntp);
        EXPECT_EQ(selecting(c.opens), says);
        EXPECT_EQ(n().msg.nntp.connected, c.opens == 1);
        // A refused connection is closed at once, never left half open.
        EXPECT_EQ(n().msg.nntp.connection.is_open(), c.opens == 1);
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, AServerThatCannotBeReachedIsTold) {
    struct reach_case {
        std::string setting;
        const char* says;
    };
    // A port nobody listens on: a listener made and closed again.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    const std::string closed = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    ::close(probe);
    const reach_case cases[] = {
        {"", "tcp: Could not resolve \"\"\n"},
        {"bad host:119", "tcp: Could not resolve \"bad host:119\"\n"},
        {"127.0.0.1:99999", "tcp: Could not resolve \"127.0.0.1:99999\"\n"},
        {"[::1", "tcp: Could not resolve \"[::1\"\n"},
        {closed, "TCP socket error.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        n().cfg.nntp = c.setting;
        EXPECT_EQ(selecting(0),
                  std::string(c.says) + "(error) Failure opening connection, code -1.\n");
    }
    forget_shown();
    EXPECT_EQ(messages::tcp_connect(n(), "127.0.0.1", "gopher"), -1);
    EXPECT_EQ(shown(), "tcp: Unknown service, gopher");
}

TEST_F(nntp_client_test, TheDebugLinesShowEveryStepAndLineButNeverThePassword) {
    scripted_server s("200 hello\r\n", [](const std::string& line) -> answer {
        if (starts(line, "AUTHINFO USER")) return {"381 more\r\n"};
        if (starts(line, "AUTHINFO PASS")) return {"281 welcome\r\n"};
        return good_server(line);
    });
    use(s);
    n().cfg.debug_tcp = n().cfg.debug_nntp = true;
    n().cfg.nntp_user = "reader";
    n().cfg.nntp_password_file = password_file("sekrit-word\n", 0600);
    n().cfg.nntp_plain_auth = 1;
    const std::string says = selecting();
    EXPECT_EQ(says.substr(0, says.find(">>>")),
              "sock_init\nresolve(127.0.0.1)\ntcp_open 7F000001\nsock_wait_established\n"
              "<<< /200 hello/\n");
    EXPECT_NE(says.find(">>> /MODE READER/\n<<< /200 reader here/\n"), std::string::npos) << says;
    EXPECT_NE(says.find(">>> /AUTHINFO PASS ********/\n<<< /281 welcome/\n"), std::string::npos)
        << says;
    EXPECT_EQ(says.find("sekrit"), std::string::npos) << says;
    EXPECT_NE(says.find(">>> /GROUP news.test/\n<<< /211 3 1 3 news.test/\n"), std::string::npos)
        << says;
    // The server got the password itself.
    std::vector<std::string> got = s.lines();
    EXPECT_NE(std::find(got.begin(), got.end(), "AUTHINFO PASS sekrit-word"), got.end());
}

TEST_F(nntp_client_test, TheLoginIsSentOnlyWhenItIsSafeAndTaken) {
    struct login_case {
        const char* name;
        int plain_allowed;
        mode_t file_mode;
        const char* pass_reply;
        int opens;
        const char* says;
        bool password_sent;
    };
    const login_case cases[] = {
        {"plain connection", 0, 0600, "281 ok\r\n", 0,
         "(error) The NNTP login is not sent over an unencrypted connection.\n", false},
        {"file others can read", 1, 0644, "281 ok\r\n", 0,
         "(error) The NNTP password file %s can be read by others: not used.\n", false},
        {"wrong password", 1, 0600, "481 Authentication failed\r\n", 0,
         "(error) Authentication failed\n", true},
        {"taken", 1, 0400, "281 ok\r\n", 1, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pass_reply = c.pass_reply;
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (starts(line, "AUTHINFO USER")) return {"381 more\r\n"};
            if (starts(line, "AUTHINFO PASS")) return {pass_reply};
            return good_server(line);
        });
        use(s);
        n().cfg.nntp_user = "reader";
        n().cfg.nntp_plain_auth = static_cast<std::int16_t>(c.plain_allowed);
        const std::string path = password_file("pw\n", c.file_mode);
        n().cfg.nntp_password_file = "nntp.pass";  // found in the system directory
        std::string says = c.says;
        if (std::size_t at = says.find("%s"); at != std::string::npos) says.replace(at, 2, path);
        EXPECT_EQ(selecting(c.opens), says);
        std::vector<std::string> got = s.lines();
        EXPECT_EQ(std::find(got.begin(), got.end(), "AUTHINFO PASS pw") != got.end(),
                  c.password_sent);
        messages::nntp_drop(n());
        ::chmod(path.c_str(), 0600);
    }
}

TEST_F(nntp_client_test, AHostileReplyCostsTheOperationAndNothingMore) {
    struct hostile_case {
        const char* name;
        answer article;  // what ARTICLE gets
        const char* says;
    };
    const std::string long_line(20000, 'x');
    const hostile_case cases[] = {
        {"line too long",
         {"220 1 <1@x>\r\nSubject: s\r\n\r\n" + long_line + "\r\n.\r\n"},
         "Subject: s\n\n(error) A line from the NNTP server was too long.\n"
         "readNNTP(): get_server failed\n"},
        {"cut off",
         {"220 1 <1@x>\r\nSubject: s\r\n\r\nhalf a", true},
         "Subject: s\n\n(error) Connection to NNTP server lost.\nreadNNTP(): get_server failed\n"},
        {"no sense", {"hello\r\n"}, "(error) The NNTP server's reply makes no sense.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const answer article = c.article;
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (starts(line, "ARTICLE")) return article;
            return good_server(line);
        });
        use(s);
        ASSERT_EQ(selecting(), "");
        forget_shown();
        (void)ops().news_read(n(), 1, nullptr);
        EXPECT_EQ(shown(), c.says);
        EXPECT_FALSE(n().msg.nntp.connected);
        // Every operation after it is told the connection is gone; the next selection makes a
        // new one.
        forget_shown();
        EXPECT_EQ(ops().news_stat(n(), 2, 1), 0);
        EXPECT_EQ(shown(), "(error) Connection to NNTP server lost.\n");
        EXPECT_EQ(selecting(), "");
        EXPECT_EQ(s.connections(), 2);
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, AServersArticleGoesThroughTheTerminalFilter) {
    scripted_server s("200 hello\r\n", [](const std::string& line) -> answer {
        if (starts(line, "ARTICLE"))
            return {
                "220 1 <1@x>\r\nSubject: \x1b]0;owned\x07Hi\r\n\r\n"
                "\x1b[1mbold\x1b[0m and \x1b]2;new title\x07 a title\r\n.\r\n"};
        return good_server(line);
    });
    use(s);
    ASSERT_EQ(selecting(), "");
    forget_shown();
    ASSERT_EQ(ops().news_read(n(), 1, nullptr), 1);
    const std::string said = shown();
    // Colour stays; a retitling never reaches the caller's terminal.
    EXPECT_NE(said.find("\x1b[1mbold\x1b[0m and "), std::string::npos) << said;
    EXPECT_EQ(said.find("\x1b]"), std::string::npos) << said;
    EXPECT_EQ(said.find("owned"), std::string::npos) << said;
}

// The copy of an article a followup quotes or a forward sends: one cut short, or that the disk
// cannot hold, is no article; a full disk is told as one, and the rest of an article that will
// not fit is not waited for without end.
TEST_F(nntp_client_test, ACopyCutShortIsNoArticle) {
    struct copy_case {
        const char* name;
        answer article;
        bool disk_full;
        const char* says;  // what the caller is told (the path of the copy follows)
    };
    const copy_case cases[] = {
        {"cut off",
         {"220 1 <1@x>\r\nSubject: s\r\n\r\nhalf", true},
         false,
         "(error) Connection to NNTP server lost.\nreadNNTP(): get_server failed\n"},
        {"disk full",
         {"220 1 <1@x>\r\nSubject: s\r\n\r\nbody\r\n.\r\n"},
         true,
         "\nreadnntp: Disk Full, "},
        {"disk full, no end",
         {"220 1 <1@x>\r\nSubject: s\r\n\r\n", false, "a line of an article without end\r\n"},
         true,
         "(error) The NNTP server did not answer within 1 seconds.\n"
         "readNNTP(): get_server failed\n\nreadnntp: Disk Full, "},
    };
    n().cfg.nntp_timeout = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const answer article = c.article;
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (starts(line, "ARTICLE")) return article;
            return good_server(line);
        });
        use(s);
        ASSERT_EQ(selecting(), "");
        const std::string path = (t.root() / "copy").string();
        forget_shown();
        if (c.disk_full)
            platform::faults::arm(
                {platform::faults::op::write, 1, platform::faults::action::fill_disk, ENOSPC});
        EXPECT_EQ(ops().news_read(n(), 1, &path), 0);
        platform::faults::disarm();
        // On a full disk the errors log cannot take the line either, and says so after it.
        const std::string said = shown();
        EXPECT_TRUE(said.starts_with(std::string(c.says) + (c.disk_full ? path + "\n" : "")))
            << said;
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, TheListingUsesTheOverviewWhereTheServerHasIt) {
    struct listing_case {
        const char* name;
        bool over;   // CAPABILITIES lists OVER
        bool xhdr;   // XHDR is known
        bool xover;  // XOVER is known
        const char* header;
        const char* sent;  // the listing command sent
        const char* says;
    };
    const char* overview =
        "224 overview\r\n1\tFirst\tme\td\t<1@x>\t\t10\t1\r\n"
        "2\t\tme\td\t<2@x>\t\t10\t1\r\n3\tThird\tyou\r\n.\r\n";
    const listing_case cases[] = {
        {"OVER", true, true, true, "Subject", "OVER 1-3", "1 First\n2 (none)\n3 Third\n"},
        {"OVER for From", true, true, true, "from", "OVER 1-3", "1 me\n2 me\n3 you\n"},
        {"not an overview field", true, true, true, "Newsgroups", "XHDR Newsgroups 1-3",
         "1 news.test\n"},
        {"XHDR", false, true, true, "Subject", "XHDR Subject 1-3", "1 news.test\n"},
        {"XOVER when XHDR is unknown", false, false, true, "Subject", "XOVER 1-3",
         "1 First\n2 (none)\n3 Third\n"},
        {"neither", false, false, false, "Subject", "XOVER 1-3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (line == "CAPABILITIES")
                return {std::string("101 list\r\nVERSION 2\r\nREADER\r\n") +
                        (c.over ? "OVER\r\n" : "") + ".\r\n"};
            if (starts(line, "OVER ") && c.over) return {overview};
            if (starts(line, "XOVER ") && c.xover) return {overview};
            if (starts(line, "XHDR ") && c.xhdr) return {"221 list\r\n1 news.test\r\n.\r\n"};
            return good_server(line);
        });
        use(s);
        ASSERT_EQ(selecting(), "");
        forget_shown();
        ops().news_list(n(), c.header, 1, 3);
        EXPECT_EQ(shown(), c.says);
        std::vector<std::string> got = s.lines();
        EXPECT_NE(std::find(got.begin(), got.end(), c.sent), got.end()) << got.back();
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, AListingTheCallerStopsIsStillReadToItsEnd) {
    std::string many = "221 list\r\n";
    for (int k = 1; k <= 50; ++k)
        many += std::to_string(k) + " Subject " + std::to_string(k) + "\r\n";
    many += ".\r\n";
    scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
        if (starts(line, "XHDR ")) return {many};
        return good_server(line);
    });
    use(s);
    ASSERT_EQ(selecting(), "");
    // The caller presses ctrl-C while the listing goes out.
    line_dropping_after("");
    t.line().type("\x03");
    forget_shown();
    ops().news_list(n(), "Subject", 1, 50);
    EXPECT_LT(count_of(shown(), "Subject "), 50) << shown();
    // The connection is in step: the next command gets its own answer.
    answers("");
    forget_shown();
    ASSERT_EQ(ops().news_read(n(), 2, nullptr), 1);
    EXPECT_NE(shown().find("Body 2"), std::string::npos) << shown();
}

// A server that never ends a reply: once the caller stopped the article or the listing, or for
// a reply never shown, the rest gets one wait and the connection is dropped after it; the call
// goes on.
TEST_F(nntp_client_test, AReplyThatNeverEndsIsGivenUpOnceNobodyWaitsForIt) {
    struct endless_case {
        const char* name;
        const char* command;  // what the server answers without end
        std::string head;     // its first lines
        bool caller_stops;    // the caller presses ctrl-C while it comes
        std::function<void(const messages::news_ops&)> run;
        const char* says_last;
    };
    const endless_case cases[] = {
        {"an article stopped", "ARTICLE", "220 1 <1@x>\r\nSubject: s\r\n\r\n", true,
         [&](const messages::news_ops& o) { (void)o.news_read(n(), 1, nullptr); },
         "readNNTP(): get_server failed\n"},
        {"a listing stopped", "XHDR", "221 list\r\n", true,
         [&](const messages::news_ops& o) { o.news_list(n(), "Subject", 1, 3); },
         "listNNTP(): get_server failed\n"},
        {"a head", "HEAD", "221 1 <1@x>\r\n", false,
         [&](const messages::news_ops& o) { o.news_peek(n(), 1); },
         "peekNNTP(): get_server failed\n"},
    };
    n().cfg.nntp_timeout = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string verb = std::string(c.command) + " ";
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (starts(line, verb)) return {c.head, false, "1 X-Filler: more and more\r\n"};
            return good_server(line);
        });
        use(s);
        ASSERT_EQ(selecting(), "");
        // The caller stays on the line after his ctrl-C.
        if (c.caller_stops) line_dropping_after("\x03").drop_carrier_when_empty = false;
        forget_shown();
        c.run(ops());
        const std::string said = shown();
        EXPECT_NE(said.find("(error) The NNTP server did not answer within 1 seconds.\n" +
                            std::string(c.says_last)),
                  std::string::npos)
            << said.substr(said.size() > 300 ? said.size() - 300 : 0);
        EXPECT_FALSE(n().msg.nntp.connected);
        // The forum opens again on a new connection.
        answers("");
        EXPECT_EQ(selecting(), "");
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, PostingStuffsTheArticleAndTellsARefusal) {
    struct post_case {
        const char* name;
        const char* post_reply;
        const char* end_reply;
        int result;
        const char* says;
    };
    const post_case cases[] = {
        {"taken", "340 go ahead\r\n", "240 thanks\r\n", 1, ""},
        {"refused at once", "440 Posting not allowed\r\n", "", -1, "(error) Posting not allowed\n"},
        {"refused after", "340 go ahead\r\n", "441 437 Bad header\r\n", -1,
         "(error) 437 Bad header\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool in_article = false;
        scripted_server s("200 hello\r\n", [&](const std::string& line) -> answer {
            if (in_article) {
                if (line != ".") return {};
                in_article = false;
                return {c.end_reply};
            }
            if (line == "POST") {
                in_article = std::string(c.post_reply).substr(0, 3) == "340";
                return {c.post_reply};
            }
            return good_server(line);
        });
        use(s);
        ASSERT_EQ(selecting(), "");
        const std::string path = (t.root() / "article").string();
        write_file(path, "Newsgroups: news.test\nSubject: s\n\n.\n..two\r\nplain\n");
        forget_shown();
        EXPECT_EQ(ops().news_post(n(), "news.test", path), c.result);
        EXPECT_EQ(shown(), c.says);
        if (c.result == 1) {
            std::vector<std::string> got = s.lines();
            auto post = std::find(got.begin(), got.end(), "POST");
            ASSERT_NE(post, got.end());
            const std::vector<std::string> expected = {
                "POST", "Newsgroups: news.test", "Subject: s", "", "..", "...two", "plain", "."};
            EXPECT_EQ(std::vector<std::string>(post, std::min(got.end(), post + 8)), expected);
        }
        messages::nntp_drop(n());
    }
}

TEST_F(nntp_client_test, WithoutRangesStatFallsBackToNextAndLast) {
    scripted_server s("200 hello\r\n", [](const std::string& line) -> answer {
        if (starts(line, "GROUP ")) return {"211 3 1 9 news.test\r\n"};
        if (starts(line, "STAT 5")) return {"223 5 <5@x>\r\n"};
        if (starts(line, "STAT ")) return {"423 No such article\r\n"};
        if (starts(line, "LISTGROUP")) return {"501 Syntax error\r\n"};
        if (line == "NEXT") return {"223 7 <7@x>\r\n"};
        if (line == "LAST") return {"223 2 <2@x>\r\n"};
        return good_server(line);
    });
    use(s);
    ASSERT_EQ(selecting(), "");
    EXPECT_EQ(ops().news_stat(n(), 5, 1), 5);
    EXPECT_EQ(ops().news_stat(n(), 6, 1), 7);
    EXPECT_EQ(n().msg.forums.current_article, 7);
    EXPECT_EQ(ops().news_stat(n(), 3, -1), 2);
    std::vector<std::string> got = s.lines();
    EXPECT_EQ(std::count(got.begin(), got.end(), std::string("LISTGROUP news.test 4-9")), 0)
        << "a refused range is not asked again";
}

// A server that offers TLS and then cannot start it (as one without a certificate of its own
// answers): where TLS is only wished for the forum opens in the clear, where it is required the
// server's reason is shown.
TEST_F(nntp_client_test, AServerThatCannotStartTlsIsUsedInTheClearOnlyWhenTlsIsNotRequired) {
    struct tls_case {
        const char* mode;
        int opens;
        const char* says;
    };
    const tls_case cases[] = {
        {"auto", 1, ""},
        {"starttls", 0, "(error) Error initializing TLS\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        scripted_server s("200 hello\r\n", [](const std::string& line) -> answer {
            if (line == "CAPABILITIES")
                return {"101 list\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n.\r\n"};
            if (line == "STARTTLS") return {"580 Error initializing TLS\r\n"};
            return good_server(line);
        });
        use(s);
        n().cfg.nntp_tls = c.mode;
        EXPECT_EQ(selecting(c.opens), c.says);
        std::vector<std::string> got = s.lines();
        EXPECT_NE(std::find(got.begin(), got.end(), "STARTTLS"), got.end());
        EXPECT_EQ(std::find(got.begin(), got.end(), "GROUP news.test") != got.end(), c.opens == 1);
        messages::nntp_drop(n());
    }
}

TEST(nntp_replies, TheServerSettingAndTheRepliesAreRead) {
    struct setting_case {
        const char* setting;
        bool valid;
        const char* host;
        int port;  // 0: none given
    };
    const setting_case settings[] = {
        {"news.example", true, "news.example", 0},
        {"news.example:1119", true, "news.example", 1119},
        {"[::1]:563", true, "::1", 563},
        {"::1", true, "::1", 0},
        {" 127.0.0.1 ", true, "127.0.0.1", 0},
        {"host:0", false, "host", 0},
        {"host:x", false, "host", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
        {"a b", false, "", 0},
    };
    for (const auto& c : settings) {
        SCOPED_TRACE(c.setting);
        messages::server_name s = messages::parse_server_setting(c.setting);
        EXPECT_EQ(s.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(s.host, c.host);
            EXPECT_EQ(s.port.value_or(0), c.port);
        }
    }
    struct status_case {
        const char* line;
        int status;
    };
    const status_case statuses[] = {{"200 hi", 200}, {"211", 211}, {"2000 x", -1},
                                    {"20 x", -1},    {"abc", -1},  {"", -1}};
    for (const auto& c : statuses)
        EXPECT_EQ(messages::reply_status(c.line), c.status) << c.line;
    EXPECT_EQ(messages::parse_group_reply("211 5 3 12 a.b").low, 3);
    EXPECT_EQ(messages::parse_group_reply("211 5 3 12 a.b").high, 12);
    EXPECT_EQ(messages::parse_group_reply("411 No such group").high, 0);
    EXPECT_EQ(messages::parse_group_reply("211 1 1 99999999999 a").high, 0);
    EXPECT_EQ(messages::service_port("NNTP").value_or(0), 119);
    EXPECT_EQ(messages::service_port("nntps").value_or(0), 563);
    EXPECT_FALSE(messages::service_port("gopher"));
}

}  // namespace
}  // namespace kestle::testing
