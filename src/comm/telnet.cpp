// The telnet decoder and encoder: commands, option negotiation that never loops, the window's
// size and the terminal's name, and the line ends of the network virtual terminal.
#include "comm/telnet.h"

#include <cctype>

namespace kestle::comm {
namespace {

// A subnegotiation longer than this is nobody's window size or terminal name: it is dropped.
constexpr std::size_t subneg_limit = 512;

void send_option(std::string& out, unsigned char verb, unsigned char opt) {
    out.push_back(static_cast<char>(tn::iac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(opt));
}

// What this side does when the client asks: echo its keys (so that it does not echo them
// itself), suppress go-ahead, and send eight clean bits.
bool we_do(unsigned char opt) {
    return opt == tn::echo || opt == tn::sga || opt == tn::binary;
}

// What the client may do: tell its window and terminal, suppress go-ahead, send eight bits.
// Its echo would send our own output back to us, and line mode would take the line editing
// away from the call.
bool they_may(unsigned char opt) {
    return opt == tn::naws || opt == tn::ttype || opt == tn::sga || opt == tn::binary;
}

}  // namespace

std::string telnet_codec::opening() {
    std::string out;
    ask_us(tn::echo, true, out);
    ask_us(tn::sga, true, out);
    ask_him(tn::naws, true, out);
    ask_him(tn::ttype, true, out);
    return out;
}

void telnet_codec::decode(std::string_view bytes, telnet_output& out) {
    for (unsigned char b : bytes) {
        switch (phase_) {
            case phase::data:
                if (b == tn::iac)
                    phase_ = phase::command;
                else
                    data_byte(b, out);
                break;
            case phase::command:
                phase_ = phase::data;
                command(b, out);
                break;
            case phase::option:
                phase_ = phase::data;
                option(verb_, b, out);
                break;
            case phase::subneg:
                if (b == tn::iac) {
                    phase_ = phase::subneg_command;
                } else if (subneg_.size() < subneg_limit) {
                    subneg_.push_back(static_cast<char>(b));
                } else {
                    subneg_overflow_ = true;
                }
                break;
            case phase::subneg_command:
                if (b == tn::iac) {
                    // A doubled IAC inside a subnegotiation is a 255 of its value.
                    phase_ = phase::subneg;
                    if (subneg_.size() < subneg_limit)
                        subneg_.push_back(static_cast<char>(b));
                    else
                        subneg_overflow_ = true;
                } else if (b == tn::se) {
                    phase_ = phase::data;
                    subnegotiation_done();
                } else if (b < tn::se) {
                    // Not a command at all: a client that forgot to double a 255 in a value
                    // (a window 255 wide, say). The 255 and this byte are both the value's.
                    phase_ = phase::subneg;
                    for (unsigned char v : {static_cast<unsigned char>(tn::iac), b}) {
                        if (subneg_.size() < subneg_limit)
                            subneg_.push_back(static_cast<char>(v));
                        else
                            subneg_overflow_ = true;
                    }
                } else {
                    // Any other command ends a subnegotiation that the client never closed:
                    // what was in it is dropped, and the command counts as itself.
                    phase_ = phase::data;
                    subneg_.clear();
                    command(b, out);
                }
                break;
        }
    }
}

void telnet_codec::data_byte(unsigned char b, telnet_output& out) {
    if (!theirs(tn::binary)) {
        // The client ends a line with CR LF, or sends CR NUL for a carriage return alone: both
        // are the one Enter the call reads as a carriage return.
        bool rest_of_line_end = after_cr_in_ && (b == 0 || b == '\n');
        after_cr_in_ = b == '\r';
        if (rest_of_line_end) return;
    }
    out.data.push_back(static_cast<char>(b));
}

void telnet_codec::command(unsigned char b, telnet_output& out) {
    switch (b) {
        case tn::iac:
            data_byte(b, out);
            break;
        case tn::will:
        case tn::wont:
        case tn::do_:
        case tn::dont:
            verb_ = b;
            phase_ = phase::option;
            break;
        case tn::sb:
            subneg_.clear();
            subneg_overflow_ = false;
            phase_ = phase::subneg;
            break;
        case tn::ayt:
            out.replies += "\r\n[Yes]\r\n";
            break;
        // A client that keeps its own interrupt and editing keys sends them as commands: they
        // become the keys the call knows for them (ctrl-C stops output, backspace, ctrl-X).
        case tn::ip:
            data_byte(3, out);
            break;
        case tn::ec:
            data_byte(8, out);
            break;
        case tn::el:
            data_byte(24, out);
            break;
        default:
            // NOP, data mark, go-ahead, break, abort output and a stray SE change nothing.
            break;
    }
}

void telnet_codec::option(unsigned char verb, unsigned char opt, telnet_output& out) {
    switch (verb) {
        case tn::will:
            received_will(opt, out.replies);
            break;
        case tn::wont:
            received_wont(opt, out.replies);
            break;
        case tn::do_:
            received_do(opt, out.replies);
            break;
        default:
            received_dont(opt, out.replies);
            break;
    }
}

void telnet_codec::received_will(unsigned char opt, std::string& replies) {
    side& s = sides_[opt];
    switch (s.him) {
        case state::no:
            if (they_may(opt)) {
                s.him = state::yes;
                send_option(replies, tn::do_, opt);
                him_enabled(opt, replies);
            } else {
                send_option(replies, tn::dont, opt);
            }
            break;
        case state::yes:
            break;
        case state::want_no:
            // A WILL that answers our DONT: the client gets it wrong, and is taken at its word
            // only when we changed our mind meanwhile.
            s.him = s.him_queued ? state::yes : state::no;
            if (s.him_queued) him_enabled(opt, replies);
            s.him_queued = false;
            break;
        case state::want_yes:
            if (s.him_queued) {
                s.him = state::want_no;
                s.him_queued = false;
                send_option(replies, tn::dont, opt);
            } else {
                s.him = state::yes;
                him_enabled(opt, replies);
            }
            break;
    }
}

void telnet_codec::received_wont(unsigned char opt, std::string& replies) {
    side& s = sides_[opt];
    switch (s.him) {
        case state::no:
            break;
        case state::yes:
            s.him = state::no;
            send_option(replies, tn::dont, opt);
            break;
        case state::want_no:
            if (s.him_queued) {
                s.him = state::want_yes;
                s.him_queued = false;
                send_option(replies, tn::do_, opt);
            } else {
                s.him = state::no;
            }
            break;
        case state::want_yes:
            s.him = state::no;
            s.him_queued = false;
            break;
    }
}

void telnet_codec::received_do(unsigned char opt, std::string& replies) {
    side& s = sides_[opt];
    switch (s.us) {
        case state::no:
            if (we_do(opt)) {
                s.us = state::yes;
                send_option(replies, tn::will, opt);
            } else {
                send_option(replies, tn::wont, opt);
            }
            break;
        case state::yes:
            break;
        case state::want_no:
            s.us = s.us_queued ? state::yes : state::no;
            s.us_queued = false;
            break;
        case state::want_yes:
            if (s.us_queued) {
                s.us = state::want_no;
                s.us_queued = false;
                send_option(replies, tn::wont, opt);
            } else {
                s.us = state::yes;
            }
            break;
    }
}

void telnet_codec::received_dont(unsigned char opt, std::string& replies) {
    side& s = sides_[opt];
    switch (s.us) {
        case state::no:
            break;
        case state::yes:
            s.us = state::no;
            send_option(replies, tn::wont, opt);
            break;
        case state::want_no:
            if (s.us_queued) {
                s.us = state::want_yes;
                s.us_queued = false;
                send_option(replies, tn::will, opt);
            } else {
                s.us = state::no;
            }
            break;
        case state::want_yes:
            s.us = state::no;
            s.us_queued = false;
            break;
    }
}

void telnet_codec::ask_him(unsigned char opt, bool on, std::string& out) {
    side& s = sides_[opt];
    switch (s.him) {
        case state::no:
            if (on) {
                s.him = state::want_yes;
                send_option(out, tn::do_, opt);
            }
            break;
        case state::yes:
            if (!on) {
                s.him = state::want_no;
                send_option(out, tn::dont, opt);
            }
            break;
        case state::want_no:
            s.him_queued = on;  // asked again once the client has answered
            break;
        case state::want_yes:
            s.him_queued = !on;
            break;
    }
}

void telnet_codec::ask_us(unsigned char opt, bool on, std::string& out) {
    side& s = sides_[opt];
    if (on) offered_[opt] = true;
    switch (s.us) {
        case state::no:
            if (on) {
                s.us = state::want_yes;
                send_option(out, tn::will, opt);
            }
            break;
        case state::yes:
            if (!on) {
                s.us = state::want_no;
                send_option(out, tn::wont, opt);
            }
            break;
        case state::want_no:
            s.us_queued = on;
            break;
        case state::want_yes:
            s.us_queued = !on;
            break;
    }
}

void telnet_codec::him_enabled(unsigned char opt, std::string& replies) {
    if (opt != tn::ttype) return;
    // The client will name its terminal: ask it to.
    const unsigned char send[] = {tn::iac, tn::sb, tn::ttype, tn::ttype_send, tn::iac, tn::se};
    replies.append(reinterpret_cast<const char*>(send), sizeof send);
}

void telnet_codec::subnegotiation_done() {
    std::string body;
    body.swap(subneg_);
    if (subneg_overflow_ || body.empty()) return;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
    const unsigned char opt = at(0);
    if (opt == tn::naws && theirs(tn::naws) && body.size() == 5) {
        int columns = at(1) << 8 | at(2);
        int rows = at(3) << 8 | at(4);
        if (columns != columns_ || rows != rows_) {
            columns_ = columns;
            rows_ = rows;
            window_changed_ = true;
        }
    } else if (opt == tn::ttype && theirs(tn::ttype) && body.size() >= 2 && at(1) == tn::ttype_is) {
        // The name is shown to the sysop and may be compared with names the system knows: it
        // keeps only printable characters, in lower case, as every name here is.
        std::string name;
        for (std::size_t i = 2; i < body.size() && name.size() < terminal_name_limit; ++i) {
            unsigned char c = at(i);
            if (c > ' ' && c < 127) name.push_back(static_cast<char>(std::tolower(c)));
        }
        if (name != terminal_) {
            terminal_ = name;
            terminal_changed_ = true;
        }
    }
}

void telnet_codec::encode(std::string_view bytes, std::string& out) {
    const bool binary = ours(tn::binary);
    for (unsigned char b : bytes) {
        if (held_cr_out_) {
            held_cr_out_ = false;
            if (b == '\n') {
                out += "\r\n";
                continue;
            }
            out.append("\r\0", 2);
        }
        if (b == tn::iac) {
            out.append(2, static_cast<char>(tn::iac));
        } else if (b == '\r' && !binary) {
            held_cr_out_ = true;
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
}

void telnet_codec::end_of_output(std::string& out) {
    if (!held_cr_out_) return;
    held_cr_out_ = false;
    out.append("\r\0", 2);
}

void telnet_codec::set_binary(bool on, std::string& out) {
    // A carriage return held back belongs to the output before the switch.
    end_of_output(out);
    ask_us(tn::binary, on, out);
    ask_him(tn::binary, on, out);
}

}  // namespace kestle::comm
