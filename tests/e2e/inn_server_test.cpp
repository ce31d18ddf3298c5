// The private INN of the spool and news-client tests: articles put on the wire as NNTP wants
// them, a server that takes them and refuses a second copy, readers who may post, only read or
// nothing, TLS from the start or after STARTTLS, AUTHINFO, a reader's nnrpd killed in the middle
// of an article, and nothing of it left running once it is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

#include "support/inn_server.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

// The first two tests check plain text functions and need no server; the others start an
// inn_server of their own with the options they want, feed it articles or connect readers, and
// judge by reply codes, exceptions and process ids. A reader reaches nnrpd through innd's port or
// through a stand-alone listener, and connect_reader hides the difference so that one table of
// expectations serves both. Processes are looked up in /proc, since they are mostly not children
// of the test.
TEST(inn_wire, articles_go_out_dot_stuffed_with_cr_lf) {
    // In the second row "." goes out as ".." and "..x" as "...x": a line that begins with a dot
    // gets one more, however many it has, so that only the closing line is a lone dot.
    struct row {
        const char* article;
        const char* wire;
    } rows[] = {
        {"A: b\n\nbody\n", "A: b\r\n\r\nbody\r\n.\r\n"},
        {"A: b\n\n.\n..x\n.y\n", "A: b\r\n\r\n..\r\n...x\r\n..y\r\n.\r\n"},
        {"A: b\r\n\r\nline\r\n", "A: b\r\n\r\nline\r\n.\r\n"},        // CR LF is one line end
        {"A: b\n\nno line end", "A: b\r\n\r\nno line end\r\n.\r\n"},  // the last line still ends
        {"A: b\n\n", "A: b\r\n\r\n.\r\n"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_wire(r.article), r.wire) << r.article;
}

// The header's name matches in any case and a comment after the id is dropped. The first blank
// line ends the search, and an id without angle brackets counts as none, which gives an empty
// string.
TEST(inn_wire, the_message_id_comes_from_the_header_block_only) {
    struct row {
        const char* article;
        const char* id;
    } rows[] = {
        {"Subject: s\nMessage-ID: <a@b>\n\nbody\n", "<a@b>"},
        {"message-id:   <c@d> (comment)\n\n", "<c@d>"},
        {"Subject: s\n\nMessage-ID: <in@body>\n", ""},
        {"Message-ID: no brackets\n\n", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(message_id_of(r.article), r.id) << r.article;
}

// Only the id and the subject vary; the group is fixed, so kestle.test has to be made before such
// an article is fed.
std::string article(const std::string& id, const std::string& subject) {
    return "Path: tester!not-for-mail\nFrom: tester@example.org\nNewsgroups: kestle.test\n"
           "Subject: " +
           subject + "\nMessage-ID: " + id + "\nDate: Mon, 22 Dec 2025 10:00:00 +0000\n\nbody\n";
}

// The processes of innd's group other than innd: the nnrpd of each reader.
std::vector<pid_t> readers_of(pid_t innd) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // atoi gives 0 for the entries of /proc that are not processes, and the test for a
        // positive pid drops them. A process that has gone since the listing makes getpgid return
        // -1, which matches no group.
        pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        if (pid > 0 && pid != innd && ::getpgid(pid) == innd) found.push_back(pid);
    }
    return found;
}

TEST(inn_server, takes_articles_in_order_and_refuses_a_second_copy) {
    KESTLE_NEED_INN();
    inn_server inn;
    inn.newgroup("kestle.test");
    // The third article has the first one's id under another subject: the id alone makes it a
    // copy, so two of three are taken and the refusal names it.
    feed_result r = inn.feed({article("<one@t>", "first"), article("<two@t>", "second"),
                              article("<one@t>", "first again")});
    EXPECT_EQ(r.offered, 3);
    EXPECT_EQ(r.accepted, 2);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].rfind("439 <one@t>", 0), 0u) << r.refused[0];

    // Both articles must be filed before the reader asks, as the marks and the range 1-2 below
    // count on them.
    nntp_group g = inn.wait_for("kestle.test", 2);
    EXPECT_EQ(g.low, 1);
    EXPECT_EQ(g.high, 2);
    nntp_client c = inn.reader();
    c.group("kestle.test");
    auto subjects = c.xhdr("Subject", "1-2");
    EXPECT_EQ(subjects, (std::vector<std::pair<long, std::string>>{{1, "first"}, {2, "second"}}));
    // group and article turn a refusal into an exception, while command hands the code back to be
    // compared.
    EXPECT_THROW(c.group("no.such.group"), inn_error);
    EXPECT_THROW(c.article(9), inn_error);
}

TEST(inn_server, leaves_no_process_and_no_file_behind) {
    KESTLE_NEED_INN();
    pid_t innd = -1;
    fs::path root;
    {
        // The inner block lets the destructor run before the last check: the processes must be
        // gone after stop, the directory only after the server object is. The pid and the root are
        // copied out for that.
        inn_server inn;
        innd = inn.pid();
        root = inn.root();
        ASSERT_GT(innd, 0);
        nntp_client c = inn.reader();
        EXPECT_EQ(c.command("DATE").code, 111);
        EXPECT_FALSE(readers_of(innd).empty()) << "the reader's nnrpd is in innd's group";
        // The reader is still connected when the server goes: its nnrpd goes with it.
        inn.stop();
        // Signal 0 sends nothing and only asks whether the target exists. A zombie still counts as
        // existing, so innd must have been reaped too. The negative pid below asks for the whole
        // group, and ESRCH tells an empty group from a refused permission.
        EXPECT_NE(::kill(innd, 0), 0);
        EXPECT_TRUE(readers_of(innd).empty());
        EXPECT_NE(::kill(-innd, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_FALSE(fs::exists(root));
}

// Whether the process runs: gone and a zombie that nobody has reaped yet are both ended.
bool running(pid_t pid) {
    // The state letter follows the command name, which stands in parentheses and may hold some
    // itself, hence the search for the last one. In "42 (nnrpd) S 1" it is at 9 and the state at
    // 11. Text without a parenthesis counts as ended.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits a few seconds for the process to end.
bool ends(pid_t pid) {
    // Polls, because waitpid works only for a process's own children and the ones asked about here
    // belong to the server.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Compares whole lines, so a capability with arguments after its name does not match the bare
// name.
bool has_line(const nntp_reply& r, const std::string& line) {
    return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

// What a reader connection has reached: innd's port (MODE READER then hands it to nnrpd) or a
// stand-alone listener, where nnrpd greets at once.
enum class path { innd, listener };
const char* name_of(path p) {
    return p == path::innd ? "through innd" : "stand-alone";
}

// A plain reader on that path; its reply to MODE READER (innd's) or its greeting (listener's).
nntp_client connect_reader(inn_server& inn, path p, nntp_reply* answer) {
    // innd greets with 200 whatever its readers may do, so what depends on their access comes only
    // in the reply to MODE READER. The listener gives it in its greeting. Either way the answer
    // then holds the code that the callers compare.
    if (p == path::innd) {
        nntp_client c(inn.port());
        EXPECT_EQ(c.greeting().code, 200) << c.greeting().status;  // innd's own, to a peer
        *answer = c.command("MODE READER");
        return c;
    }
    nntp_client c(inn.start_reader_listener());
    *answer = c.greeting();
    return c;
}

TEST(inn_readers, are_greeted_by_what_they_may_do_on_both_paths) {
    KESTLE_NEED_INN();
    struct row {
        reader_access access;
        int greeting;
        int post;  // the answer to POST, 0 when the connection is gone
    } rows[] = {
        {reader_access::post, 200, 340},
        {reader_access::read_only, 201, 440},
        {reader_access::refused, 502, 0},
    };
    // The access is an option of the server's start, so each row has a server of its own, and both
    // paths are tried on it.
    for (const auto& r : rows) {
        inn_options o;
        o.readers = r.access;
        inn_server inn(o);
        for (path p : {path::innd, path::listener}) {
            SCOPED_TRACE(std::string(name_of(p)) + ", greeting " + std::to_string(r.greeting));
            nntp_reply answer;
            nntp_client c = connect_reader(inn, p, &answer);
            EXPECT_EQ(answer.code, r.greeting) << answer.status;
            // The 502 has been read as the answer already; that the connection is gone shows only
            // at the next command, which throws.
            if (r.post == 0) {
                // nnrpd says why and hangs up.
                EXPECT_THROW(c.command("POST"), inn_error);
                continue;
            }
            // The control group is there without a newgroup, so reading can be tried with no
            // article fed.
            EXPECT_EQ(c.group("control").low, 1);
            nntp_reply post = c.command("POST");
            EXPECT_EQ(post.code, r.post) << post.status;
            // After 340 the server takes every line as article text up to a lone dot, so the
            // posting has to be finished here. The dot at once makes it empty, and it is refused.
            if (post.code == 340) {
                EXPECT_EQ(c.command(".").code, 441);  // an empty article
            }
        }
    }
}

TEST(inn_readers, wait_for_sees_the_articles_of_a_server_whose_readers_may_not_read) {
    KESTLE_NEED_INN();
    // Two ways of shutting readers out: turning them away, and asking for a login first. wait_for
    // must count the article in both cases, so that tests of such servers can still wait for what
    // they fed.
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "readers refused" : "readers must log in");
        inn_options o;
        if (refused)
            o.readers = reader_access::refused;
        else
            o.authentication = true;
        inn_server inn(o);
        inn.newgroup("kestle.test");
        ASSERT_EQ(inn.feed({make_article("<w@t>", "kestle.test", "s", "b\n")}).accepted, 1);
        EXPECT_EQ(inn.wait_for("kestle.test", 1).count, 1);
        // Its look-up is not a reader's.
        EXPECT_TRUE(inn.reader_pids().empty());
    }
}

// The body lines of a plain article, as a reader gets them back.
std::vector<std::string> lines_of(const std::string& text) {
    // Expects text whose last line ends in a newline: "a\nb\n" gives "a" and "b" and no empty
    // third line. An empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(inn_articles, big_ones_and_dot_lines_come_back_as_fed) {
    KESTLE_NEED_INN();
    // How the server stores an article must make no difference to a reader, so the same articles
    // go through both ways of storing.
    for (bool wireformat : {true, false}) {
        SCOPED_TRACE(wireformat ? "stored as on the wire" : "stored as plain text");
        inn_options o;
        o.wireformat = wireformat;
        inn_server inn(o);
        inn.newgroup("kestle.test");
        const std::string big = big_body(2 * 1024 * 1024);
        const std::string dots = ".\n..\n..x\n.y\n. \nend\n";
        feed_result fed = inn.feed({make_article("<big@t>", "kestle.test", "big", big),
                                    make_article("<dots@t>", "kestle.test", "dots", dots)});
        ASSERT_EQ(fed.accepted, 2) << (fed.refused.empty() ? "" : fed.refused[0]);
        inn.wait_for("kestle.test", 2);

        nntp_client c = inn.reader();
        c.group("kestle.test");
        std::vector<std::string> body = c.body(1);
        EXPECT_GE(big.size(), 2u * 1024 * 1024);
        // Compared as a bool, so that a failure prints the two line counts and not the lines
        // themselves.
        EXPECT_TRUE(body == lines_of(big)) << body.size() << " lines, not " << lines_of(big).size();
        EXPECT_EQ(c.body(2), lines_of(dots));
        std::vector<std::string> article = c.article(2);
        // The body has six lines, so the last six of the whole article must be just these,
        // whatever headers the server put before them. The check for six keeps the iterator below
        // inside the vector.
        ASSERT_GE(article.size(), 6u);
        EXPECT_TRUE(std::equal(article.end() - 6, article.end(), lines_of(dots).begin()));

        // On the wire every line that begins with a dot has one more.
        c.send("BODY 2\r\n");
        EXPECT_EQ(c.read_line().substr(0, 4), "222 ");
        std::vector<std::string> wire;
        // read_line leaves the added dots on, which body takes off. A body line of one dot arrives
        // as ".." and so cannot be taken for the end.
        for (std::string l = c.read_line(); l != "."; l = c.read_line())
            wire.push_back(l);
        EXPECT_EQ(wire, (std::vector<std::string>{"..", "...", "...x", "..y", ".. ", "end"}));
    }
}

// nnrpd's reader pids that are there now and were not before.
std::vector<pid_t> new_readers(const std::vector<pid_t>& before, const std::vector<pid_t>& now) {
    // set_difference needs both lists in rising order. From 10, 12 before and 10, 12, 15 now it
    // leaves 15.
    std::vector<pid_t> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    return added;
}

// The most a socket's send buffer grows to: loopback's large segments let it take megabytes,
// which the kernel still delivers after the process that wrote them is killed.
std::size_t largest_send_buffer() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    // The file holds the least, the initial and the largest size, and the third is wanted. If it
    // cannot be read, 4 MiB stands in.
    std::size_t low = 0, initial = 0, most = 0;
    in >> low >> initial >> most;
    return in ? most : std::size_t(4) << 20;
}

TEST(inn_readers, killing_a_readers_nnrpd_in_the_middle_of_an_article_closes_its_connection) {
    KESTLE_NEED_INN();
    inn_server inn;
    inn.newgroup("kestle.test");
    // Long enough that nnrpd still holds some of it, whatever its socket has taken.
    std::size_t size = std::max<std::size_t>(2 << 20, 2 * largest_send_buffer() + (1 << 20));
    // With a largest send buffer of 4 MiB the article is 9 MiB: twice the buffer and one more. The
    // floor of 2 MiB counts only where the buffer is very small.
    ASSERT_EQ(inn.feed({make_article("<big@t>", "kestle.test", "big", big_body(size))}).accepted,
              1);
    inn.wait_for("kestle.test", 1);
    int listener = inn.start_reader_listener();
    for (path p : {path::innd, path::listener}) {
        SCOPED_TRACE(name_of(p));
        // Taken before connecting, so that the nnrpd of this connection can be told from any other
        // that is there already.
        std::vector<pid_t> before = inn.reader_pids();
        nntp_connection_options small;
        // Most of the article stays with the server, which waits for the reader to take it.
        small.receive_buffer = 16 * 1024;
        nntp_client c(p == path::innd ? inn.port() : listener, small);
        if (p == path::innd) {
            ASSERT_EQ(c.command("MODE READER").code, 200);
        }
        // An answer to GROUP shows that the nnrpd is up and serving before the pids are read
        // again.
        c.group("kestle.test");
        std::vector<pid_t> mine = new_readers(before, inn.reader_pids());
        ASSERT_EQ(mine.size(), 1u) << "one nnrpd for the one new connection";

        c.send("ARTICLE 1\r\n");
        EXPECT_EQ(c.read_line().substr(0, 4), "220 ");
        // A hundred lines taken first put the kill inside the article and not before its start.
        for (int i = 0; i < 100; ++i)
            c.read_line();
        ASSERT_EQ(::kill(mine[0], SIGKILL), 0);
        long lines = 0;
        bool closed = false;
        // What was sent before the kill still arrives, so some lines come first. A lone dot would
        // mean that the whole article got through, and the test fails then; the way out it wants
        // is the exception.
        try {
            for (std::string l = c.read_line(); l != "."; l = c.read_line())
                ++lines;
        } catch (const inn_error& e) {
            // Only an error that speaks of a closed connection counts, so another inn_error does
            // not pass for it.
            closed = std::string(e.what()).find("closed") != std::string::npos;
            EXPECT_TRUE(closed) << e.what();
        }
        EXPECT_TRUE(closed) << "the whole article came, " << lines << " lines after the kill";
        EXPECT_LT(static_cast<std::size_t>(lines), size / 62) << "not the whole article";
        EXPECT_TRUE(ends(mine[0]));
        auto left = inn.reader_pids();
        EXPECT_EQ(std::count(left.begin(), left.end(), mine[0]), 0);
    }
}

// Runs a program with what it reads on its standard input, for at most ten seconds; its exit
// status (-1 when it was killed for its time) and what it wrote on its outputs.
struct run_result {
    // Stays -1 also when the pipes or the fork fail. A program that cannot be executed gives 127,
    // from the child.
    int status = -1;
    std::string out;
};
// Standard output and standard error share one pipe, so both end up in the one text. The first
// argument must be the program's path, as execv does not search PATH.
run_result run_with_input(std::vector<std::string> argv, const std::string& input) {
    int in[2], out[2];
    // Close-on-exec drops the original pipe ends in the program, while the copies dup2 makes on 0,
    // 1 and 2 stay open. Without it the program would hold the write end of its own input and
    // never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    // The pointers lead into argv, which is this function's own copy and is not changed after
    // this. The null pointer ends the list for execv.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    run_result r;
    // The program's two ends are closed already, so only the two of this side are left to close.
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return r;
    }
    // The input is small: it fits the pipe, and its end is the program's end of input.
    [[maybe_unused]] ssize_t w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    // Each poll gets only what is left of the ten seconds, so a program that keeps writing cannot
    // stretch them. The end of the output leaves the loop early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        r.out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // A program past its time is killed first, or waitpid could wait for it without end. Ended by
    // a signal, it has no exit status, and the result is -1.
    if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(inn_tls, the_tls_listener_is_trusted_through_its_ca_only) {
    KESTLE_NEED_INN_TLS();
    inn_options o;
    o.tls = true;
    inn_server inn(o);
    int port = inn.start_reader_listener(true);
    // The refused rows are wrong in one thing each: the CA in the third, the name in the fourth.
    // That shows that both are checked.
    struct row {
        std::filesystem::path ca;
        const char* host;
        const char* refusal;  // nullptr: taken
    } rows[] = {
        {inn.tls_ca_file(), "127.0.0.1", nullptr},
        {inn.tls_ca_file(), "localhost", nullptr},
        {inn.other_ca_file(), "127.0.0.1", "certificate refused"},
        {inn.tls_ca_file(), "news.kestle.invalid", "certificate refused"},  // not its name
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.ca.filename().string() + " for " + r.host);
        nntp_connection_options co;
        co.tls_ca_file = r.ca;
        co.tls_host = r.host;
        if (r.refusal) {
            // The handshake belongs to the constructor, so a refused certificate comes as an
            // exception before there is a client. The text is checked too, so that a failure of
            // another kind does not pass.
            try {
                nntp_client c(port, co);
                ADD_FAILURE() << "taken: " << c.greeting().status;
            } catch (const inn_error& e) {
                EXPECT_NE(std::string(e.what()).find(r.refusal), std::string::npos) << e.what();
            }
            continue;
        }
        nntp_client c(port, co);
        EXPECT_TRUE(c.encrypted());
        EXPECT_EQ(c.greeting().code, 200) << c.greeting().status;
        nntp_reply caps = c.data_command("CAPABILITIES");
        EXPECT_EQ(caps.code, 101);
        EXPECT_FALSE(has_line(caps, "STARTTLS")) << "no STARTTLS under TLS";
        EXPECT_EQ(c.group("control").low, 1);
    }

    // OpenSSL's own client agrees: the server's CA verifies it, the other CA does not.
    std::optional<std::string> openssl = find_program("openssl");
    ASSERT_TRUE(openssl);
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "s_client with the server's CA" : "s_client with the other CA");
        // By default s_client goes on after a failed verification; -verify_return_error makes it
        // give up, which the exit status then shows. -quiet also keeps it reading after its input
        // has ended, so the answers still come, and QUIT lets the server close the connection.
        run_result r =
            run_with_input({*openssl, "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                            "-CAfile", (right ? inn.tls_ca_file() : inn.other_ca_file()).string(),
                            "-verify_ip", "127.0.0.1", "-verify_return_error", "-quiet"},
                           "DATE\r\nQUIT\r\n");
        if (right) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("200 kestle-inn"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\n111 "), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.status, 0) << r.out;
            // No greeting in the output means that the client gave up before any news traffic.
            EXPECT_EQ(r.out.find("200 kestle-inn"), std::string::npos) << r.out;
        }
    }
}

TEST(inn_tls, plain_readers_are_offered_starttls_on_both_paths) {
    KESTLE_NEED_INN_TLS();
    inn_options o;
    o.tls = true;
    inn_server inn(o);
    for (path p : {path::innd, path::listener}) {
        // A new connection for each CA, since the failed handshake below leaves its connection
        // unusable.
        for (bool right : {true, false}) {
            SCOPED_TRACE(std::string(name_of(p)) + (right ? ", server's CA" : ", other CA"));
            nntp_reply answer;
            nntp_client c = connect_reader(inn, p, &answer);
            ASSERT_EQ(answer.code, 200) << answer.status;
            EXPECT_TRUE(has_line(c.data_command("CAPABILITIES"), "STARTTLS"));
            if (!right) {
                // A refused certificate must not fall back to plain text: the client does not
                // count as encrypted, and the next command throws instead of going out in the
                // clear.
                EXPECT_THROW(c.start_tls(inn.other_ca_file()), inn_error);
                EXPECT_FALSE(c.encrypted());
                EXPECT_THROW(c.command("DATE"), inn_error);
                continue;
            }
            c.start_tls(inn.tls_ca_file());
            EXPECT_TRUE(c.encrypted());
            // Asked anew, because what the server offers changes once TLS is on.
            nntp_reply caps = c.data_command("CAPABILITIES");
            EXPECT_FALSE(has_line(caps, "STARTTLS"));
            EXPECT_EQ(c.command("STARTTLS").code, 502);  // once only
            EXPECT_EQ(c.group("control").low, 1);
        }
    }
}

TEST(inn_authinfo, readers_log_in_with_their_password_only) {
    KESTLE_NEED_INN_TLS();
    // Once with passwords taken on a plain connection, and once with a server that wants TLS
    // before it looks at any.
    for (bool plain : {true, false}) {
        inn_options o;
        o.tls = true;
        o.authentication = true;
        o.plain_authentication = plain;
        inn_server inn(o);
        inn.add_reader_user("reader", "right pass");
        inn.add_reader_user("other", "other's");
        for (path p : {path::innd, path::listener}) {
            SCOPED_TRACE(std::string(name_of(p)) + (plain ? ", plain" : ", TLS wanted"));
            nntp_reply answer;
            nntp_client c = connect_reader(inn, p, &answer);
            ASSERT_EQ(answer.code, 200) << answer.status;
            EXPECT_EQ(c.command("GROUP control").code, 480);
            if (!plain) {
                // The password is the right one, so the 483 can only be for the missing TLS. The
                // reader is still not logged in after it, as the next line checks.
                EXPECT_EQ(c.authenticate("reader", "right pass").code, 483);
                EXPECT_EQ(c.command("GROUP control").code, 480);
                c.start_tls(inn.tls_ca_file());
            }
            // The good pair comes last, because the rows share a connection and it is logged in
            // from then on. Before it come a wrong password, a blank too many, another user's
            // password and an unknown name.
            struct row {
                const char* user;
                const char* password;
                int code;
            } rows[] = {
                {"reader", "wrong pass", 481}, {"reader", "right pass ", 481},
                {"other", "right pass", 481},  {"nobody", "right pass", 481},
                {"reader", "right pass", 281},
            };
            for (const auto& r : rows) {
                nntp_reply a = c.authenticate(r.user, r.password);
                EXPECT_EQ(a.code, r.code) << r.user << " / " << r.password << ": " << a.status;
                // A refused login must leave the groups closed, and the connection open for the
                // next try.
                if (a.code != 281) {
                    EXPECT_EQ(c.command("GROUP control").code, 480);
                }
            }
            EXPECT_EQ(c.group("control").low, 1);
        }
    }
}

TEST(inn_authinfo, a_readers_name_or_password_that_would_break_the_file_is_refused) {
    KESTLE_NEED_INN();
    inn_options o;
    o.authentication = true;
    inn_server inn(o);
    // A line break in a password, as in "p\nother:x", would add a second reader to the file, and a
    // colon in a name would shift where the password begins. A colon in the password is taken, as
    // the end of the test shows.
    struct row {
        std::string name, password;
    } rows[] = {
        {"", "p"}, {"a:b", "p"}, {"a b", "p"}, {"a\nb", "p"}, {"a", "p\nother:x"}, {"a", "p\r"},
    };
    for (const auto& r : rows)
        EXPECT_THROW(inn.add_reader_user(r.name, r.password), inn_error) << r.name;
    std::ifstream in(inn.root() / "etc/readers.passwd");
    // The refusal must come before anything is written: after six bad pairs the file is still
    // empty.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "");
    inn.add_reader_user("a", "p:with colon");
    nntp_client c = inn.reader();
    EXPECT_EQ(c.authenticate("a", "p:with colon").code, 281);
}

TEST(inn_server, stops_its_listeners_and_their_readers_too) {
    KESTLE_NEED_INN();
    inn_server inn;
    int port = inn.start_reader_listener();
    // One reader on the listener and one by way of reader, which makes the two nnrpd counted
    // below.
    nntp_client a(port), b = inn.reader();
    std::vector<pid_t> readers = inn.reader_pids();
    EXPECT_EQ(readers.size(), 2u);
    inn.stop();
    // Asked at once and without waiting, as ends would: stop may return only when the readers have
    // ended.
    for (pid_t r : readers)
        EXPECT_FALSE(running(r)) << r;
    EXPECT_THROW(nntp_client(port, std::chrono::milliseconds(500)), inn_error);
}

TEST(inn_server, a_test_that_dies_leaves_no_listener_behind) {
    KESTLE_NEED_INN();
    // A child makes the server and a listener with a reader, tells their pids, and ends without
    // stopping anything: the watchdog must.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The dying test is played by a child, so that this process lives on to see what becomes of
    // the server.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        try {
            // Made with new and never deleted, so no destructor stops anything. The _exit at the
            // end runs neither destructors nor exit handlers, much as when a test is killed.
            auto* inn = new inn_server();
            int port = inn->start_reader_listener();
            auto* c = new nntp_client(port);
            (void)c;
            std::vector<pid_t> pids = inn->reader_pids();
            pids.push_back(inn->pid());
            for (pid_t p : pids)
                [[maybe_unused]] ssize_t w = ::write(fds[1], &p, sizeof p);
        } catch (const inn_error&) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<pid_t> pids;
    pid_t p;
    // This side closed its own write end above, or the loop would never see the end of the pipe.
    // The pids come as raw pid_t values, so anything shorter ends it too.
    while (::read(fds[0], &p, sizeof p) == static_cast<ssize_t>(sizeof p))
        pids.push_back(p);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child keeps an inn_error to itself, so a server or reader that did not start shows only
    // here, as a pid too few.
    ASSERT_EQ(pids.size(), 2u) << "the listener's reader and innd";
    // Nobody waits for the clean-up after the child's end, so each process gets some time to go.
    for (pid_t q : pids)
        EXPECT_TRUE(ends(q)) << q;
}

}  // namespace
}  // namespace kestle::testing
