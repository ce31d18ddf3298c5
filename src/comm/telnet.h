// The telnet protocol as bytes: commands and option negotiation stripped from what the client
// sends (and answered), and what goes to the client escaped as the network virtual terminal
// wants it. No I/O here: the telnet line feeds it and sends what it gives back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestle::comm {

// The protocol's command bytes and the options this system knows by name.
namespace tn {
inline constexpr unsigned char se = 240;    // end of subnegotiation
inline constexpr unsigned char nop = 241;   // no operation
inline constexpr unsigned char dm = 242;    // data mark (the end of an urgent stretch)
inline constexpr unsigned char brk = 243;   // break
inline constexpr unsigned char ip = 244;    // interrupt process
inline constexpr unsigned char ao = 245;    // abort output
inline constexpr unsigned char ayt = 246;   // are you there
inline constexpr unsigned char ec = 247;    // erase character
inline constexpr unsigned char el = 248;    // erase line
inline constexpr unsigned char ga = 249;    // go ahead
inline constexpr unsigned char sb = 250;    // start of subnegotiation
inline constexpr unsigned char will = 251;  // the sender will use an option
inline constexpr unsigned char wont = 252;
inline constexpr unsigned char do_ = 253;  // the sender wants the other side to use an option
inline constexpr unsigned char dont = 254;
inline constexpr unsigned char iac = 255;  // interpret as command

inline constexpr unsigned char binary = 0;
inline constexpr unsigned char echo = 1;
inline constexpr unsigned char sga = 3;  // suppress go ahead
inline constexpr unsigned char ttype = 24;
inline constexpr unsigned char naws = 31;
inline constexpr unsigned char linemode = 34;

inline constexpr unsigned char ttype_is = 0;
inline constexpr unsigned char ttype_send = 1;
}  // namespace tn

// What the client's bytes came to.
struct telnet_output {
    std::string data;     // the caller's keys, in order
    std::string replies;  // to send back to the client, before anything else is sent
};

class telnet_codec {
  public:
    // The longest terminal name kept; the protocol allows no more.
    static constexpr std::size_t terminal_name_limit = 40;

    // What the server says first: it will echo and suppress go-ahead (character at a time, no
    // local echo at the client), and asks for the window's size and the terminal's name. A
    // client that negotiates nothing simply never answers; nothing waits for it.
    std::string opening();

    // Takes bytes as they came from the client, in pieces of any size: a command or a
    // subnegotiation cut between two pieces is finished by the next one.
    void decode(std::string_view bytes, telnet_output& out);

    // What the call sends, escaped: 0xFF doubled, and outside binary mode a carriage return
    // that no line feed follows sent as CR NUL. A carriage return at the end is held back until
    // the next byte or end_of_output shows what follows it.
    void encode(std::string_view bytes, std::string& out);
    // The output stops for now (the line is flushed): a carriage return held back goes.
    void end_of_output(std::string& out);

    // Eight clean bits both ways, or back to the network virtual terminal; the requests go
    // into out.
    void set_binary(bool on, std::string& out);

    // The client's window as it last told it (0 while unknown) and its terminal's name ("" while
    // unknown; kept only in printable characters).
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    const std::string& terminal_type() const { return terminal_; }
    // True once after each change of the window's size, and of the terminal's name.
    bool take_window_change() { return std::exchange(window_changed_, false); }
    bool take_terminal_change() { return std::exchange(terminal_changed_, false); }

    // Whether an option is in force: on our side (we WILL) or on the client's (it WILL).
    bool ours(unsigned char option) const { return sides_[option].us == state::yes; }
    bool theirs(unsigned char option) const { return sides_[option].him == state::yes; }
    // Whether the client turned down an option we offered (it said DONT to our WILL): for ECHO,
    // its terminal shows what it types itself.
    bool declined(unsigned char option) const {
        return offered_[option] && sides_[option].us == state::no;
    }

  private:
    // The option states of a negotiation that never loops: a request is sent only to change
    // what is in force, an answer is never answered, and a change of mind while a request is
    // out waits in the queue for its answer.
    enum class state : std::uint8_t { no, yes, want_no, want_yes };
    struct side {
        state us = state::no, him = state::no;
        bool us_queued = false, him_queued = false;  // the opposite is wanted once answered
    };
    enum class phase : std::uint8_t { data, command, option, subneg, subneg_command };

    void command(unsigned char byte, telnet_output& out);
    void option(unsigned char verb, unsigned char opt, telnet_output& out);
    void received_will(unsigned char opt, std::string& replies);
    void received_wont(unsigned char opt, std::string& replies);
    void received_do(unsigned char opt, std::string& replies);
    void received_dont(unsigned char opt, std::string& replies);
    void ask_him(unsigned char opt, bool on, std::string& out);
    void ask_us(unsigned char opt, bool on, std::string& out);
    void him_enabled(unsigned char opt, std::string& replies);
    void subnegotiation_done();
    void data_byte(unsigned char byte, telnet_output& out);

    std::array<side, 256> sides_{};
    std::array<bool, 256> offered_{};  // options we asked to do ourselves
    phase phase_ = phase::data;
    unsigned char verb_ = 0;  // the WILL, WONT, DO or DONT waiting for its option
    std::string subneg_;      // a subnegotiation's bytes so far, IAC IAC already undone
    bool subneg_overflow_ = false;
    bool after_cr_in_ = false;  // the last data byte from the client was a carriage return
    bool held_cr_out_ = false;  // a carriage return to the client waits for what follows
    int rows_ = 0, columns_ = 0;
    std::string terminal_;
    bool window_changed_ = false, terminal_changed_ = false;
};

}  // namespace kestle::comm
