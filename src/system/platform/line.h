// The caller's line: the ten operations every driver offers, in the order callers rely on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestle::platform {

class line_port {
  public:
    virtual ~line_port() = default;
    virtual void open() = 0;
    // Non-zero when the rate has been set.
    virtual int set_speed(unsigned speed) = 0;
    // The next received byte, waiting for it; -1 once the connection is gone.
    virtual int get_char() = 0;
    virtual void put_char(unsigned char byte) = 0;
    // The line format set_speed applies: data bits (7 or 8), stop bits (1 or 2), parity (0
    // none, 1 even, 2 odd). Only a serial device has one.
    virtual void set_format(int /*data_bits*/, int /*stop_bits*/, int /*parity*/) {}
    // Several bytes at once, as put_char would send them one by one.
    virtual void put_bytes(std::string_view bytes) {
        for (unsigned char c : bytes)
            put_char(c);
    }
    virtual void dtr_on() = 0;
    virtual void dtr_off() = 0;
    virtual bool carrier() = 0;
    virtual bool char_ready() = 0;
    // The next received byte without taking it, -1 when none waits.
    virtual int peek_char() = 0;
    virtual void close() = 0;

    // Pushes buffered output out to the caller; done before every wait for input.
    virtual void flush() {}
    // To wait on, -1 when there is none.
    virtual int input_fd() const { return -1; }
    // The device under the line went away while the line is open (a serial adapter unplugged,
    // the far end of a pseudo-terminal closed for good): nothing comes in or goes out until the
    // line is opened again, and waiting on it is waiting for ever. A line whose device cannot
    // go away never says so.
    virtual bool gone() const { return false; }

    // How long output may wait for the caller to take it, in milliseconds (-1: no limit).
    virtual void set_stall_limit(int) {}
    // The caller took nothing for that long: the output that did not go is dropped, and so is
    // everything sent from now on, so that the call can end without waiting on the line again.
    virtual bool output_stalled() const { return false; }
    // Somebody who waited for the caller to take output for the idle limit says so: what has
    // not gone is dropped and the line is stalled from now on, as if its own wait had run out.
    virtual void give_up_output() {}
    // Whether the connection would take more output now without waiting (true when the line
    // cannot tell, or nothing will wait on it).
    virtual bool takes_output() { return true; }
    // The rows and columns of the caller's window when the line knows them (a terminal, a
    // telnet client that told its size), else 0.
    virtual int window_rows() const { return 0; }
    virtual int window_columns() const { return 0; }
    // The terminal type the caller's client named (telnet TTYPE), "" when it named none.
    virtual std::string terminal_type() const { return {}; }
    // What the caller's client has told since the last ask: that its window has a new size,
    // that it named its terminal. Each change is told once; the call core asks while it waits.
    struct client_news {
        bool window = false;
        bool terminal = false;
    };
    virtual client_news take_client_news() { return {}; }
    // Eight clean bits both ways for a file transfer: a telnet line switches BINARY on for the
    // time of it; other lines carry every byte as it is anyway.
    virtual void set_binary(bool) {}
    // Whether the line is in the mode the last set_binary asked for (a telnet line waits for its
    // client's answers; other lines are at once).
    virtual bool binary_settled() const { return true; }
    // Whether the line's descriptors carry a program's bytes as they are. A telnet line's do
    // not: its client reads 0xFF as a command and doubles the 0xFF it sends, so a program that
    // talks to the caller itself is relayed through the line's own operations instead.
    virtual bool carries_bytes_as_they_are() const { return true; }
    // The caller's own terminal shows what he types (a telnet client that turned our echo
    // down): what he types is then not sent back to him.
    virtual bool caller_echoes() const { return false; }

    // A child program talks to the caller on the line itself: where it writes (-1: the line
    // has no descriptor to give).
    virtual int output_fd() const { return -1; }
    // The connection goes to the child while it runs, as whoever handed it over set it up (a
    // terminal's own mode, writes that wait); take_back makes it the line's again.
    virtual void lend() { flush(); }
    virtual void take_back() {}
    // The carrier, told without taking a byte from the connection: while a child reads the
    // line, what comes in is the child's.
    virtual bool carrier_without_reading() { return carrier(); }
};

// The connection handed over on standard input and output by whoever answered the call
// (telnetd, sshd, mgetty, inetd). Carrier is the connection being open.
std::unique_ptr<line_port> make_stdio_line(int in_fd, int out_fd);

}  // namespace kestle::platform
