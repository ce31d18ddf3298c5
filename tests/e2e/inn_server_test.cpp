// The private INN of the spool tests: articles put on the wire as NNTP wants them, a server that
// takes them and refuses a second copy, and nothing of it left running once it is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/inn_server.h"

namespace kestle::testing {
namespace {

namespace fs = std::filesystem;

TEST(inn_wire, articles_go_out_dot_stuffed_with_cr_lf) {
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

std::string article(const std::string& id, const std::string& subject) {
    return "Path: tester!not-for-mail\nFrom: tester@example.org\nNewsgroups: kestle.test\n"
           "Subject: " +
           subject + "\nMessage-ID: " + id + "\nDate: Mon, 22 Dec 2025 10:00:00 +0000\n\nbody\n";
}

// The processes of innd's group other than innd: the nnrpd of each reader.
std::vector<pid_t> readers_of(pid_t innd) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        if (pid > 0 && pid != innd && ::getpgid(pid) == innd) found.push_back(pid);
    }
    return found;
}

TEST(inn_server, takes_articles_in_order_and_refuses_a_second_copy) {
    KESTLE_NEED_INN();
    inn_server inn;
    inn.newgroup("kestle.test");
    feed_result r = inn.feed({article("<one@t>", "first"), article("<two@t>", "second"),
                              article("<one@t>", "first again")});
    EXPECT_EQ(r.offered, 3);
    EXPECT_EQ(r.accepted, 2);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].rfind("439 <one@t>", 0), 0u) << r.refused[0];

    nntp_group g = inn.wait_for("kestle.test", 2);
    EXPECT_EQ(g.low, 1);
    EXPECT_EQ(g.high, 2);
    nntp_client c = inn.reader();
    c.group("kestle.test");
    auto subjects = c.xhdr("Subject", "1-2");
    EXPECT_EQ(subjects, (std::vector<std::pair<long, std::string>>{{1, "first"}, {2, "second"}}));
    EXPECT_THROW(c.group("no.such.group"), inn_error);
    EXPECT_THROW(c.article(9), inn_error);
}

TEST(inn_server, leaves_no_process_and_no_file_behind) {
    KESTLE_NEED_INN();
    pid_t innd = -1;
    fs::path root;
    {
        inn_server inn;
        innd = inn.pid();
        root = inn.root();
        ASSERT_GT(innd, 0);
        nntp_client c = inn.reader();
        EXPECT_EQ(c.command("DATE").code, 111);
        EXPECT_FALSE(readers_of(innd).empty()) << "the reader's nnrpd is in innd's group";
        // The reader is still connected when the server goes: its nnrpd goes with it.
        inn.stop();
        EXPECT_NE(::kill(innd, 0), 0);
        EXPECT_TRUE(readers_of(innd).empty());
        EXPECT_NE(::kill(-innd, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace kestle::testing
