// The telnet codec alone: what it offers, how it answers every request without loops, the
// window's size and the terminal's name, IAC and line ends both ways, and pieces cut anywhere.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "comm/telnet.h"

namespace kestle::comm {
namespace {

// Bytes written with the protocol's names, for readable cases.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}
std::string cmd(unsigned char verb, unsigned char opt) {
    return bytes({tn::iac, verb, opt});
}
std::string naws(int columns, int rows) {
    std::string s = bytes({tn::iac, tn::sb, tn::naws});
    for (int v : {columns >> 8, columns & 0xFF, rows >> 8, rows & 0xFF}) {
        s.push_back(static_cast<char>(v));
        if (v == tn::iac) s.push_back(static_cast<char>(v));  // a 255 inside is doubled
    }
    return s + bytes({tn::iac, tn::se});
}
std::string ttype_is(std::string_view name) {
    return bytes({tn::iac, tn::sb, tn::ttype, tn::ttype_is}) + std::string(name) +
           bytes({tn::iac, tn::se});
}
const std::string ttype_send = bytes({tn::iac, tn::sb, tn::ttype, tn::ttype_send, tn::iac, tn::se});

telnet_output decode(telnet_codec& c, std::string_view in) {
    telnet_output out;
    c.decode(in, out);
    return out;
}

// A codec that has made its opening offers.
telnet_codec opened() {
    telnet_codec c;
    (void)c.opening();
    return c;
}

TEST(telnet_codec, opens_by_offering_echo_and_go_ahead_and_asking_window_and_terminal) {
    telnet_codec c;
    EXPECT_EQ(c.opening(), cmd(tn::will, tn::echo) + cmd(tn::will, tn::sga) +
                               cmd(tn::do_, tn::naws) + cmd(tn::do_, tn::ttype));
    // Offered is not agreed: nothing is in force until the client answers.
    EXPECT_FALSE(c.ours(tn::echo));
    EXPECT_FALSE(c.theirs(tn::naws));
}

// One client message after the opening offers: the answer, and what is in force after it.
struct negotiation_case {
    const char* what;
    std::string client;
    std::string reply;
    unsigned char option;
    bool ours, theirs;
};

void PrintTo(const negotiation_case& k, std::ostream* os) {
    *os << k.what;
}

class telnet_negotiation : public ::testing::TestWithParam<negotiation_case> {};

TEST_P(telnet_negotiation, answers_as_the_options_stand) {
    const negotiation_case& k = GetParam();
    telnet_codec c = opened();
    telnet_output out = decode(c, k.client);
    EXPECT_EQ(out.replies, k.reply) << k.what;
    EXPECT_EQ(out.data, "") << k.what;
    EXPECT_EQ(c.ours(k.option), k.ours) << k.what;
    EXPECT_EQ(c.theirs(k.option), k.theirs) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    after_the_offers, telnet_negotiation,
    ::testing::Values(
        // Answers to our own offers and requests are not answered again.
        negotiation_case{"DO ECHO agrees to our offer", cmd(tn::do_, tn::echo), "", tn::echo, true,
                         false},
        negotiation_case{"DONT ECHO refuses it", cmd(tn::dont, tn::echo), "", tn::echo, false,
                         false},
        negotiation_case{"DO SGA", cmd(tn::do_, tn::sga), "", tn::sga, true, false},
        negotiation_case{"WILL NAWS", cmd(tn::will, tn::naws), "", tn::naws, false, true},
        negotiation_case{"WONT NAWS", cmd(tn::wont, tn::naws), "", tn::naws, false, false},
        negotiation_case{"WILL TTYPE is asked for the name", cmd(tn::will, tn::ttype), ttype_send,
                         tn::ttype, false, true},
        negotiation_case{"WONT TTYPE", cmd(tn::wont, tn::ttype), "", tn::ttype, false, false},
        // Agreed twice is agreed once.
        negotiation_case{"DO ECHO twice", cmd(tn::do_, tn::echo) + cmd(tn::do_, tn::echo), "",
                         tn::echo, true, false},
        negotiation_case{"WILL NAWS twice", cmd(tn::will, tn::naws) + cmd(tn::will, tn::naws), "",
                         tn::naws, false, true},
        // Switching off what is in force is agreed to, once.
        negotiation_case{"DONT ECHO after DO ECHO",
                         cmd(tn::do_, tn::echo) + cmd(tn::dont, tn::echo), cmd(tn::wont, tn::echo),
                         tn::echo, false, false},
        negotiation_case{"WONT NAWS after WILL NAWS",
                         cmd(tn::will, tn::naws) + cmd(tn::wont, tn::naws), cmd(tn::dont, tn::naws),
                         tn::naws, false, false},
        // Requests of the client's own.
        negotiation_case{"DO BINARY is agreed", cmd(tn::do_, tn::binary), cmd(tn::will, tn::binary),
                         tn::binary, true, false},
        negotiation_case{"WILL BINARY is agreed", cmd(tn::will, tn::binary),
                         cmd(tn::do_, tn::binary), tn::binary, false, true},
        negotiation_case{"WILL SGA is agreed", cmd(tn::will, tn::sga), cmd(tn::do_, tn::sga),
                         tn::sga, false, true},
        negotiation_case{"WILL ECHO is refused: it would echo our output back",
                         cmd(tn::will, tn::echo), cmd(tn::dont, tn::echo), tn::echo, false, false},
        negotiation_case{"WILL LINEMODE is refused", cmd(tn::will, tn::linemode),
                         cmd(tn::dont, tn::linemode), tn::linemode, false, false},
        negotiation_case{"DO LINEMODE is refused", cmd(tn::do_, tn::linemode),
                         cmd(tn::wont, tn::linemode), tn::linemode, false, false},
        negotiation_case{"DO NAWS is refused: the client has the window", cmd(tn::do_, tn::naws),
                         cmd(tn::wont, tn::naws), tn::naws, false, false},
        negotiation_case{"DO an unknown option", cmd(tn::do_, 200), cmd(tn::wont, 200), 200, false,
                         false},
        negotiation_case{"option 255 is an option like any", cmd(tn::will, 255), cmd(tn::dont, 255),
                         255, false, false},
        // Switching off what is off is no news, and is not answered.
        negotiation_case{"DONT an option never on", cmd(tn::dont, 200), "", 200, false, false},
        negotiation_case{"WONT an option never on", cmd(tn::wont, 200), "", 200, false, false}),
    [](const ::testing::TestParamInfo<negotiation_case>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name;
    });

// A peer as careless as can be: it answers every request it gets by agreeing (DO to WILL,
// WILL to DO) or refusing, whatever it said before. With a server that answered answers, the
// two would go on for ever.
std::string careless_answers(std::string_view from_server, bool agree) {
    std::string out;
    for (std::size_t i = 0; i + 2 < from_server.size(); ++i) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(from_server[k]); };
        if (b(i) != tn::iac) continue;
        unsigned char verb = b(i + 1), opt = b(i + 2);
        if (verb == tn::will) out += cmd(agree ? tn::do_ : tn::dont, opt);
        if (verb == tn::wont) out += cmd(tn::dont, opt);
        if (verb == tn::do_) out += cmd(agree ? tn::will : tn::wont, opt);
        if (verb == tn::dont) out += cmd(tn::wont, opt);
        if (verb == tn::will || verb == tn::wont || verb == tn::do_ || verb == tn::dont) i += 2;
    }
    return out;
}

TEST(telnet_codec, goes_quiet_against_a_peer_that_answers_everything) {
    for (bool agree : {true, false}) {
        telnet_codec c;
        std::string to_client = c.opening();
        // The peer also offers and asks for everything the server knows, and then some.
        std::string to_server;
        for (unsigned char opt : {tn::echo, tn::sga, tn::binary, tn::naws, tn::ttype, tn::linemode})
            to_server += cmd(tn::will, opt) + cmd(tn::do_, opt);
        int rounds = 0;
        while (!to_client.empty() || !to_server.empty()) {
            ASSERT_LT(++rounds, 10) << "the negotiation does not end (agree " << agree << ")";
            to_server += careless_answers(to_client, agree);
            telnet_output out = decode(c, to_server);
            to_server.clear();
            // Only the name request is no option message: the peer leaves it unanswered.
            std::string replies = out.replies;
            for (std::size_t at; (at = replies.find(ttype_send)) != std::string::npos;)
                replies.erase(at, ttype_send.size());
            to_client = replies;
        }
        EXPECT_EQ(c.ours(tn::echo), agree);
        EXPECT_EQ(c.ours(tn::sga), agree);
        EXPECT_EQ(c.theirs(tn::naws), agree);
        EXPECT_FALSE(c.theirs(tn::echo));
        EXPECT_FALSE(c.theirs(tn::linemode));
        EXPECT_FALSE(c.ours(tn::linemode));
    }
}

TEST(telnet_codec, binary_is_switched_on_and_off_both_ways) {
    telnet_codec c = opened();
    std::string req;
    c.set_binary(true, req);
    EXPECT_EQ(req, cmd(tn::will, tn::binary) + cmd(tn::do_, tn::binary));
    EXPECT_EQ(decode(c, cmd(tn::do_, tn::binary) + cmd(tn::will, tn::binary)).replies, "");
    EXPECT_TRUE(c.ours(tn::binary));
    EXPECT_TRUE(c.theirs(tn::binary));
    req.clear();
    c.set_binary(true, req);
    EXPECT_EQ(req, "") << "asked again while in force";
    c.set_binary(false, req);
    EXPECT_EQ(req, cmd(tn::wont, tn::binary) + cmd(tn::dont, tn::binary));
    EXPECT_EQ(decode(c, cmd(tn::dont, tn::binary) + cmd(tn::wont, tn::binary)).replies, "");
    EXPECT_FALSE(c.ours(tn::binary));
    EXPECT_FALSE(c.theirs(tn::binary));
}

TEST(telnet_codec, binary_refused_by_the_client_stays_off_without_asking_again) {
    telnet_codec c = opened();
    std::string req;
    c.set_binary(true, req);
    EXPECT_EQ(decode(c, cmd(tn::dont, tn::binary) + cmd(tn::wont, tn::binary)).replies, "");
    EXPECT_FALSE(c.ours(tn::binary));
    EXPECT_FALSE(c.theirs(tn::binary));
}

TEST(telnet_codec, a_change_of_mind_waits_for_the_answer_to_the_first_request) {
    telnet_codec c = opened();
    std::string req;
    c.set_binary(true, req);
    req.clear();
    c.set_binary(false, req);  // before the client answered
    EXPECT_EQ(req, "") << "nothing more goes out while the first request is open";
    // The client agrees to the first: the second goes out now, and is agreed in turn.
    EXPECT_EQ(decode(c, cmd(tn::do_, tn::binary) + cmd(tn::will, tn::binary)).replies,
              cmd(tn::wont, tn::binary) + cmd(tn::dont, tn::binary));
    EXPECT_EQ(decode(c, cmd(tn::dont, tn::binary) + cmd(tn::wont, tn::binary)).replies, "");
    EXPECT_FALSE(c.ours(tn::binary));
    EXPECT_FALSE(c.theirs(tn::binary));
}

TEST(telnet_codec, naws_gives_the_window_and_tells_each_change_once) {
    telnet_codec c = opened();
    (void)decode(c, cmd(tn::will, tn::naws));
    EXPECT_FALSE(c.take_window_change());
    (void)decode(c, naws(80, 24));
    EXPECT_EQ(c.columns(), 80);
    EXPECT_EQ(c.rows(), 24);
    EXPECT_TRUE(c.take_window_change());
    EXPECT_FALSE(c.take_window_change());
    (void)decode(c, naws(80, 24));
    EXPECT_FALSE(c.take_window_change()) << "the same size again is no change";
    (void)decode(c, naws(255, 300));  // 255 is sent doubled
    EXPECT_EQ(c.columns(), 255);
    EXPECT_EQ(c.rows(), 300);
    EXPECT_TRUE(c.take_window_change());
}

TEST(telnet_codec, naws_that_is_malformed_or_not_agreed_is_dropped) {
    telnet_codec c = opened();
    EXPECT_EQ(decode(c, naws(100, 50)).data, "");
    EXPECT_EQ(c.rows(), 0) << "sent before the client agreed to tell it";
    (void)decode(c, cmd(tn::will, tn::naws));
    std::string short_one = bytes({tn::iac, tn::sb, tn::naws, 0, 80, 0, tn::iac, tn::se});
    EXPECT_EQ(decode(c, short_one).data, "");
    EXPECT_EQ(c.rows(), 0);
    // Longer than any subnegotiation this system reads: dropped whole, and the data after it
    // is data again.
    std::string flood = bytes({tn::iac, tn::sb, tn::naws}) + std::string(2000, 'x') +
                        bytes({tn::iac, tn::se}) + "ok";
    EXPECT_EQ(decode(c, flood).data, "ok");
    EXPECT_EQ(c.rows(), 0);
    EXPECT_FALSE(c.take_window_change());
    // A client that forgot to double the 255 of a width: the value is read as it meant it,
    // and none of it becomes keys.
    std::string undoubled = bytes({tn::iac, tn::sb, tn::naws, 0, 255, 0, 24, tn::iac, tn::se});
    EXPECT_EQ(decode(c, undoubled).data, "");
    EXPECT_EQ(c.columns(), 255);
    EXPECT_EQ(c.rows(), 24);
}

TEST(telnet_codec, terminal_name_is_kept_printable_lower_case_and_short) {
    struct name_case {
        std::string sent, kept;
    };
    const std::vector<name_case> cases = {
        {"XTERM-256COLOR", "xterm-256color"},
        {"VT100", "vt100"},
        {"AN\x1b[2JSI", "an[2jsi"},  // an escape sequence cannot reach the sysop's screen
        {std::string(60, 'A'), std::string(40, 'a')},
        {"", ""},
    };
    for (const auto& k : cases) {
        telnet_codec c = opened();
        (void)decode(c, cmd(tn::will, tn::ttype));
        (void)decode(c, ttype_is(k.sent));
        EXPECT_EQ(c.terminal_type(), k.kept) << k.sent;
        EXPECT_EQ(c.take_terminal_change(), !k.kept.empty()) << k.sent;
    }
}

TEST(telnet_codec, terminal_name_needs_the_option_agreed) {
    telnet_codec c = opened();
    (void)decode(c, ttype_is("XTERM"));
    EXPECT_EQ(c.terminal_type(), "");
}

TEST(telnet_codec, iac_iac_is_a_data_byte_255_both_ways) {
    telnet_codec c = opened();
    EXPECT_EQ(decode(c, "a" + bytes({tn::iac, tn::iac}) + "b").data,
              "a\xff"
              "b");
    std::string out;
    c.encode(
        "a\xff"
        "b",
        out);
    EXPECT_EQ(out, "a" + bytes({tn::iac, tn::iac}) + "b");
    // Still doubled in binary mode.
    (void)decode(c, cmd(tn::do_, tn::binary));
    out.clear();
    c.encode("\xff", out);
    EXPECT_EQ(out, bytes({tn::iac, tn::iac}));
}

TEST(telnet_codec, commands_become_keys_or_answers_and_leave_no_bytes) {
    struct command_case {
        std::string in, data, replies;
    };
    const std::vector<command_case> cases = {
        {"a" + bytes({tn::iac, tn::nop}) + "b", "ab", ""},
        {bytes({tn::iac, tn::ga, tn::iac, tn::dm, tn::iac, tn::brk, tn::iac, tn::ao}), "", ""},
        {bytes({tn::iac, tn::ip}), "\x03", ""},
        {"ab" + bytes({tn::iac, tn::ec}), "ab\b", ""},
        {"ab" + bytes({tn::iac, tn::el}), "ab\x18", ""},
        {bytes({tn::iac, tn::ayt}), "", "\r\n[Yes]\r\n"},
        {bytes({tn::iac, tn::se}) + "x", "x", ""},  // a stray end of subnegotiation
        // A subnegotiation that another command cuts short: dropped, the command kept.
        {bytes({tn::iac, tn::sb, tn::ttype, tn::ttype_is, 'X', tn::iac, tn::ip}) + "y", "\x03y",
         ""},
    };
    for (const auto& k : cases) {
        telnet_codec c = opened();
        telnet_output out = decode(c, k.in);
        EXPECT_EQ(out.data, k.data);
        EXPECT_EQ(out.replies, k.replies);
    }
}

TEST(telnet_codec, line_ends_from_the_client_are_one_carriage_return) {
    struct line_end_case {
        std::string in, data;
    };
    const std::vector<line_end_case> cases = {
        {std::string("name\r\0", 6), "name\r"},
        {"name\r\n", "name\r"},
        {"name\n", "name\n"},  // a raw client's LF is the caller's own Enter
        {"\r\r\n", "\r\r"},
        {std::string("\r\0\r\0", 4), "\r\r"},
        {"\rx", "\rx"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // a NUL of its own is data
        {"\r" + bytes({tn::iac, tn::nop}) + "\n", "\r"},
    };
    for (const auto& k : cases) {
        telnet_codec c = opened();
        EXPECT_EQ(decode(c, k.in).data, k.data) << testing::PrintToString(k.in);
    }
}

TEST(telnet_codec, in_binary_mode_the_client_s_bytes_are_as_they_came) {
    telnet_codec c = opened();
    (void)decode(c, cmd(tn::will, tn::binary));
    EXPECT_EQ(decode(c, std::string("\r\0\r\n", 4)).data, std::string("\r\0\r\n", 4));
}

TEST(telnet_codec, a_lone_carriage_return_to_the_client_is_cr_nul) {
    struct output_case {
        std::vector<std::string> pieces;  // encoded one after another
        std::string sent;                 // with end_of_output after the last
    };
    const std::vector<output_case> cases = {
        {{"a\r\nb"}, "a\r\nb"},
        {{"\r      \r"}, std::string("\r\0      \r\0", 10)},
        {{"a\r", "\nb"}, "a\r\nb"},  // the line feed came in the next piece
        {{"a\r"}, std::string("a\r\0", 3)},
        {{"\r\r\n"}, std::string("\r\0\r\n", 4)},
        {{"\n"}, "\n"},
    };
    for (const auto& k : cases) {
        telnet_codec c = opened();
        std::string out;
        for (const auto& p : k.pieces)
            c.encode(p, out);
        c.end_of_output(out);
        EXPECT_EQ(out, k.sent) << testing::PrintToString(k.pieces);
    }
}

TEST(telnet_codec, no_cr_nul_in_binary_mode_and_none_held_across_the_switch) {
    telnet_codec c = opened();
    std::string out;
    c.encode("a\r", out);
    c.set_binary(true, out);
    EXPECT_EQ(out, std::string("a\r\0", 3) + cmd(tn::will, tn::binary) + cmd(tn::do_, tn::binary));
    (void)decode(c, cmd(tn::do_, tn::binary));
    out.clear();
    c.encode("x\ry", out);
    c.end_of_output(out);
    EXPECT_EQ(out, "x\ry");
}

// Everything a client sends in one stream: negotiation, both subnegotiations, doubled IACs,
// line ends and plain keys.
std::string busy_client_stream() {
    return cmd(tn::do_, tn::echo) + cmd(tn::will, tn::naws) + naws(255, 40) + "ab" +
           cmd(tn::will, tn::ttype) + ttype_is("XTERM") + std::string("c\r\0d", 4) +
           bytes({tn::iac, tn::iac}) + "\r\n" + cmd(tn::will, tn::linemode) +
           bytes({tn::iac, tn::ayt}) + "e";
}

struct decoded_whole {
    std::string data, replies, terminal;
    int rows, columns;
    bool operator==(const decoded_whole&) const = default;
};

decoded_whole decode_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
    telnet_codec c = opened();
    telnet_output out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        c.decode(std::string_view(stream).substr(from, cut - from), out);
        from = cut;
    }
    c.decode(std::string_view(stream).substr(from), out);
    return {out.data, out.replies, c.terminal_type(), c.rows(), c.columns()};
}

TEST(telnet_codec, a_stream_cut_anywhere_decodes_as_the_whole) {
    const std::string stream = busy_client_stream();
    const decoded_whole whole = decode_in_pieces(stream, {});
    EXPECT_EQ(whole.data, "abc\rd\xff\re");
    EXPECT_EQ(whole.replies, ttype_send + cmd(tn::dont, tn::linemode) + "\r\n[Yes]\r\n");
    EXPECT_EQ(whole.terminal, "xterm");
    EXPECT_EQ(whole.columns, 255);
    EXPECT_EQ(whole.rows, 40);
    // Every place of one cut, then the stream a byte at a time.
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        EXPECT_EQ(decode_in_pieces(stream, {cut}), whole) << "cut at " << cut;
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < stream.size(); ++i)
        every.push_back(i);
    EXPECT_EQ(decode_in_pieces(stream, every), whole);
}

}  // namespace
}  // namespace kestle::comm
