// The telnet line over a scripted connection: the offers at open, answers sent back through the
// connection, keys decoded, output encoded, binary mode, a client that negotiates nothing, a
// node whose pager follows the client's window, and which descriptors count as TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/telnet.h"
#include "comm/telnet_line.h"
#include "core/input.h"
#include "core/line.h"
#include "core/output.h"
#include "shell/text_display.h"
#include "support/files.h"
#include "support/test_node.h"
#include "system/platform/scripted_line.h"
#include "system/platform/sockets.h"

namespace kestle::testing {
namespace {

using comm::tn::iac;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}
std::string cmd(unsigned char verb, unsigned char opt) {
    return bytes({iac, verb, opt});
}
std::string naws(int columns, int rows) {
    return bytes({iac, comm::tn::sb, comm::tn::naws, columns >> 8, columns & 0xFF, rows >> 8,
                  rows & 0xFF, iac, comm::tn::se});
}
const std::string offers = cmd(comm::tn::will, comm::tn::echo) +
                           cmd(comm::tn::will, comm::tn::sga) + cmd(comm::tn::do_, comm::tn::naws) +
                           cmd(comm::tn::do_, comm::tn::ttype);

// A telnet line over a scripted connection that the test keeps a hand on.
struct wrapped {
    platform::scripted_line* inner;
    std::unique_ptr<platform::line_port> line;
};
wrapped telnet_over_script() {
    auto inner = std::make_unique<platform::scripted_line>();
    platform::scripted_line* raw = inner.get();
    return {raw, comm::make_telnet_line(std::move(inner))};
}

// Every key the line has for the caller now.
std::string keys_waiting(platform::line_port& line) {
    std::string keys;
    while (line.char_ready())
        keys.push_back(static_cast<char>(line.get_char()));
    return keys;
}

TEST(telnet_line, offers_its_options_once_at_the_first_open) {
    auto [inner, line] = telnet_over_script();
    line->open();
    EXPECT_EQ(inner->sent, offers);
    // Opened again after a program had the line: what was agreed stands, nothing is resent.
    line->close();
    line->open();
    EXPECT_EQ(inner->sent, offers);
    EXPECT_EQ(inner->opens, 2);
}

TEST(telnet_line, answers_go_back_through_the_connection_and_keys_come_through) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->sent.clear();
    inner->type(cmd(comm::tn::do_, comm::tn::echo) + cmd(comm::tn::will, comm::tn::ttype) +
                cmd(comm::tn::do_, comm::tn::linemode) + "hi" + std::string("\r\0", 2));
    EXPECT_EQ(line->peek_char(), 'h');
    EXPECT_EQ(keys_waiting(*line), "hi\r");
    EXPECT_EQ(inner->sent,
              bytes({iac, comm::tn::sb, comm::tn::ttype, comm::tn::ttype_send, iac, comm::tn::se}) +
                  cmd(comm::tn::wont, comm::tn::linemode));
    EXPECT_TRUE(inner->input.empty());
}

TEST(telnet_line, negotiation_alone_is_no_key) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->type(cmd(comm::tn::will, comm::tn::naws) + naws(100, 30));
    EXPECT_FALSE(line->char_ready());
    EXPECT_EQ(line->peek_char(), -1);
    EXPECT_TRUE(inner->input.empty()) << "taken and answered, not left waiting";
    EXPECT_EQ(line->window_rows(), 30);
    EXPECT_EQ(line->window_columns(), 100);
    platform::line_port::client_news news = line->take_client_news();
    EXPECT_TRUE(news.window);
    EXPECT_FALSE(news.terminal);
    EXPECT_FALSE(line->take_client_news().window);
    // get_char waits through negotiation for the next key, and -1 once the connection has none.
    inner->type(bytes({iac, comm::tn::nop}) + "k");
    EXPECT_EQ(line->get_char(), 'k');
    EXPECT_EQ(line->get_char(), -1);
}

TEST(telnet_line, a_client_that_negotiates_nothing_is_served_as_it_types) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->type("alice\nsecret\r\nbye\r\n");  // netcat's LF, a raw client's CR LF
    EXPECT_EQ(keys_waiting(*line), "alice\nsecret\rbye\r");
    EXPECT_EQ(line->window_rows(), 0) << "no size is made up";
    EXPECT_EQ(line->terminal_type(), "");
    // Output goes as ever; nothing waits for answers that never come.
    line->put_bytes("Login: ");
    line->flush();
    EXPECT_EQ(inner->sent, offers + "Login: ");
}

TEST(telnet_line, output_is_escaped_and_a_lone_carriage_return_goes_at_the_flush) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->sent.clear();
    line->put_char('a');
    line->put_char('\r');
    EXPECT_EQ(inner->sent, "a") << "held until what follows it is known";
    line->put_char('\n');
    line->put_bytes("\xff\r");
    line->flush();
    EXPECT_EQ(inner->sent, "a\r\n" + bytes({iac, iac}) + std::string("\r\0", 2));
}

TEST(telnet_line, an_answer_follows_the_output_before_it) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->sent.clear();
    line->put_char('\r');
    inner->type(cmd(comm::tn::do_, comm::tn::linemode));
    EXPECT_FALSE(line->char_ready());
    EXPECT_EQ(inner->sent, std::string("\r\0", 2) + cmd(comm::tn::wont, comm::tn::linemode));
}

TEST(telnet_line, set_binary_switches_both_ways_and_back) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->sent.clear();
    line->set_binary(true);
    EXPECT_EQ(inner->sent,
              cmd(comm::tn::will, comm::tn::binary) + cmd(comm::tn::do_, comm::tn::binary));
    inner->type(cmd(comm::tn::do_, comm::tn::binary) + cmd(comm::tn::will, comm::tn::binary) +
                std::string("\r\0", 2));
    EXPECT_EQ(keys_waiting(*line), std::string("\r\0", 2)) << "eight clean bits in";
    inner->sent.clear();
    line->put_bytes("\r\xff");
    line->flush();
    EXPECT_EQ(inner->sent, "\r" + bytes({iac, iac})) << "no CR NUL, IAC still doubled";

    inner->sent.clear();
    line->set_binary(false);
    EXPECT_EQ(inner->sent,
              cmd(comm::tn::wont, comm::tn::binary) + cmd(comm::tn::dont, comm::tn::binary));
    inner->type(cmd(comm::tn::dont, comm::tn::binary) + cmd(comm::tn::wont, comm::tn::binary) +
                std::string("\r\0", 2));
    EXPECT_EQ(keys_waiting(*line), "\r");
    inner->sent.clear();
    line->put_bytes("\r");
    line->flush();
    EXPECT_EQ(inner->sent, std::string("\r\0", 2));
}

TEST(telnet_line, keys_decoded_before_the_hang_up_are_still_read) {
    auto [inner, line] = telnet_over_script();
    line->open();
    inner->type("ab");
    EXPECT_TRUE(line->char_ready());
    inner->has_carrier = false;
    EXPECT_TRUE(line->carrier());
    EXPECT_EQ(keys_waiting(*line), "ab");
    EXPECT_FALSE(line->carrier());
}

// A caller's connection that answers one prompt at a time: each piece of it arrives only once
// the program waits after the piece before was used up, as a caller types at what he sees.
class answering_line final : public platform::line_port {
  public:
    explicit answering_line(platform::fake_clock& clock) : clock_(clock) {}
    std::string sent;
    void answer(std::string piece) { pieces_.push_back(std::move(piece)); }
    std::size_t unanswered() const { return pieces_.size(); }

    void open() override {}
    int set_speed(unsigned) override { return 1; }
    int get_char() override {
        if (!char_ready()) return -1;
        int c = static_cast<unsigned char>(pieces_.front()[0]);
        pieces_.front().erase(0, 1);
        if (pieces_.front().empty()) {
            pieces_.pop_front();
            used_up_at_ = clock_.waits();
        }
        return c;
    }
    void put_char(unsigned char b) override { sent.push_back(static_cast<char>(b)); }
    void dtr_on() override {}
    void dtr_off() override {}
    bool carrier() override { return true; }
    bool char_ready() override { return !pieces_.empty() && clock_.waits() > used_up_at_; }
    int peek_char() override {
        return char_ready() ? static_cast<unsigned char>(pieces_.front()[0]) : -1;
    }
    void close() override {}

  private:
    platform::fake_clock& clock_;
    std::deque<std::string> pieces_;
    int used_up_at_ = -1;
};

class telnet_node : public ::testing::Test {
  protected:
    telnet_node() {
        auto inner = std::make_unique<answering_line>(t.clock());
        caller = inner.get();
        t.go_remote(comm::make_telnet_line(std::move(inner)), 38400);
        t.n().line.port->open();
        // The client agrees to tell its window and its terminal's name.
        caller->answer(cmd(comm::tn::will, comm::tn::naws) + cmd(comm::tn::will, comm::tn::ttype));
    }
    node& n() { return t.n(); }
    // A line typed at the call's prompt.
    void read_a_line() { core::prompt_and_read(n(), "? "); }

    test_node t;
    answering_line* caller;
};

// The lines after which the pager asked, in what was sent to the caller.
std::vector<int> pages_asked(const std::string& sent) {
    std::vector<int> after;
    int line = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\n') ++line;
        if (sent.compare(i, 6, "[more]") == 0) after.push_back(line);
    }
    return after;
}

TEST_F(telnet_node, the_pager_follows_the_window_the_client_tells) {
    t.log_in("alice");  // a record without a page length of its own
    caller->answer(naws(80, 8) + "x\r");
    read_a_line();
    EXPECT_EQ(n().out.lines_per_page, 4)
        << "eight rows less the prompt, the typed line and the status";

    // The window shrinks while the text is shown: the next page is of the new size.
    std::string text;
    for (int i = 1; i <= 11; ++i)
        text += "line " + std::to_string(i) + "\n";
    write_file(t.root() / "kestle" / "shown", text);
    caller->answer(naws(80, 6) + "y");
    for (int page = 3; page <= 5; ++page)
        caller->answer("y");
    caller->sent.clear();
    EXPECT_FALSE(
        ending_of([&] { shell::show_file(n(), (t.root() / "kestle" / "shown").string()); }));
    EXPECT_EQ(n().out.lines_per_page, 2);
    EXPECT_EQ(pages_asked(caller->sent), (std::vector<int>{4, 6, 8, 10}));
    EXPECT_EQ(caller->unanswered(), 0u);
}

TEST_F(telnet_node, the_caller_s_own_page_length_is_not_overridden) {
    users::user_record u;
    u.name = "bob";
    u.page_length = 30;
    n().call.current_user = u;
    core::set_page_length(n());
    caller->answer(naws(80, 8) + "x\r");
    read_a_line();
    EXPECT_EQ(n().out.lines_per_page, 30);
}

TEST_F(telnet_node, the_terminal_named_goes_to_the_console_and_changes_nothing_else) {
    t.log_in("alice");
    n().out.ansi_terminal = 0;
    caller->answer(bytes({iac, comm::tn::sb, comm::tn::ttype, comm::tn::ttype_is}) + "VT100" +
                   bytes({iac, comm::tn::se}) + "x\r");
    read_a_line();
    EXPECT_EQ(n().line.port->terminal_type(), "vt100");
    EXPECT_NE(t.console().screen.find("[terminal vt100]"), std::string::npos);
    EXPECT_EQ(n().out.ansi_terminal, 0) << "the caller's record says what the terminal is";
    EXPECT_EQ(n().in.line_buffer, "x");
}

TEST_F(telnet_node, a_line_ended_with_cr_nul_or_cr_lf_is_one_line) {
    caller->answer(std::string("one\r\0", 5));
    caller->answer("two\r\n");
    caller->answer("three\r");
    read_a_line();
    EXPECT_EQ(n().in.line_buffer, "one");
    read_a_line();
    EXPECT_EQ(n().in.line_buffer, "two");
    read_a_line();
    EXPECT_EQ(n().in.line_buffer, "three");
    // The echo's line ends reach the client as CR LF, and the prompt's own nothing else.
    EXPECT_EQ(caller->sent.find(std::string("\r\0", 2)), std::string::npos);
    EXPECT_NE(caller->sent.find("one\r\n"), std::string::npos);
}

// A client that turned the echo down shows the caller's keys itself: they are not sent back
// (nor is the Enter that ends the line), while the console still sees them.
TEST_F(telnet_node, a_client_that_declines_our_echo_gets_none) {
    caller->answer(cmd(comm::tn::dont, comm::tn::echo) + "date\r");
    caller->sent.clear();
    read_a_line();
    EXPECT_EQ(n().in.line_buffer, "date");
    EXPECT_EQ(caller->sent.find("date"), std::string::npos) << caller->sent;
    EXPECT_EQ(caller->sent.find("\r\n"), std::string::npos) << caller->sent;
    EXPECT_NE(t.console().screen.find("date"), std::string::npos);

    // One that never answered the offer is echoed as before.
    test_node other;
    auto inner = std::make_unique<answering_line>(other.clock());
    answering_line* quiet = inner.get();
    other.go_remote(comm::make_telnet_line(std::move(inner)), 38400);
    other.n().line.port->open();
    quiet->answer("date\r");
    core::prompt_and_read(other.n(), "? ");
    EXPECT_NE(quiet->sent.find("date\r\n"), std::string::npos) << quiet->sent;
}

// A connected TCP pair on loopback: the listener's accepted end and the client's.
struct tcp_pair {
    int accepted = -1, client = -1;
    ~tcp_pair() {
        if (accepted >= 0) ::close(accepted);
        if (client >= 0) ::close(client);
    }
};
bool connect_on_loopback(int family, tcp_pair& p) {
    int listener = ::socket(family, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_storage addr{};
    socklen_t len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    }
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (ok) {
        p.client = ::socket(family, SOCK_STREAM, 0);
        ok = p.client >= 0 && ::connect(p.client, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    if (ok) p.accepted = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return ok && p.accepted >= 0;
}

TEST(is_tcp_socket, tells_a_tcp_connection_from_other_descriptors) {
    tcp_pair v4;
    ASSERT_TRUE(connect_on_loopback(AF_INET, v4));
    EXPECT_TRUE(platform::is_tcp_socket(v4.accepted));
    EXPECT_TRUE(platform::is_tcp_socket(v4.client));
    tcp_pair v6;
    if (connect_on_loopback(AF_INET6, v6)) {
        EXPECT_TRUE(platform::is_tcp_socket(v6.accepted));
    }

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(platform::is_tcp_socket(pair[0])) << "a Unix socket";
    ::close(pair[0]);
    ::close(pair[1]);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    EXPECT_FALSE(platform::is_tcp_socket(udp)) << "not a stream";
    ::close(udp);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_FALSE(platform::is_tcp_socket(pipe_ends[0])) << "a pipe";
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_FALSE(platform::is_tcp_socket(-1));
}

TEST(set_no_delay, small_writes_go_at_once_and_urgent_data_stays_in_the_stream) {
    tcp_pair v4;
    ASSERT_TRUE(connect_on_loopback(AF_INET, v4));
    ASSERT_TRUE(platform::set_no_delay(v4.accepted));
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(v4.accepted, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    // A Synch: the urgent byte stays in the stream, so the command around it is read whole.
    ASSERT_TRUE(platform::set_urgent_inline(v4.accepted));
    const char synch[] = {'\xff', '\xf4', '\xff', '\xf2'};
    ASSERT_EQ(send(v4.client, synch, sizeof synch, MSG_OOB), 4);
    ASSERT_EQ(send(v4.client, "date", 4, 0), 4);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 8; ++i) {
        char buf[16];
        ssize_t n = recv(v4.accepted, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        else
            usleep(10000);
    }
    EXPECT_EQ(got, std::string(synch, 4) + "date");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_FALSE(platform::set_no_delay(pipe_ends[0]));
    EXPECT_FALSE(platform::set_urgent_inline(pipe_ends[0]));
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace kestle::testing
