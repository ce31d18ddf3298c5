// The caller's end of a file transfer: a real transfer program (lrzsz's rz or sz) run on a
// socket pair whose bytes the test relays to and from the caller's connection, through what the
// caller's side speaks on it (nothing on a terminal, the telnet protocol on a telnet line).
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "support/pty_session.h"

namespace kestle::testing {

// What the caller's side does to the bytes between the connection and the program.
class line_codec {
  public:
    virtual ~line_codec() = default;
    // Bytes from the connection: what the program is to get, and what goes back at once.
    virtual void from_line(std::string_view in, std::string& to_program, std::string& replies) {
        (void)replies;
        to_program.append(in);
    }
    // Bytes from the program, as they go out on the connection.
    virtual void to_line(std::string_view in, std::string& out) { out.append(in); }
};

// A small telnet speaker: it agrees to BINARY and SGA both ways and to the server's ECHO,
// refuses every other option, doubles 0xFF on the way out and undoes the doubling on the way
// in; outside binary mode a carriage return goes out as CR NUL and comes in without its NUL.
class telnet_speaker : public line_codec {
  public:
    void from_line(std::string_view in, std::string& to_program, std::string& replies) override;
    void to_line(std::string_view in, std::string& out) override;
    // Both sides of the connection in binary mode; whether they ever were.
    bool binary() const { return us_[0] && him_[0]; }
    bool was_binary() const { return was_binary_; }

  private:
    void option(unsigned char verb, unsigned char opt, std::string& replies);
    enum class phase { data, command, option, subneg, subneg_iac };
    phase phase_ = phase::data;
    unsigned char verb_ = 0;
    bool after_cr_ = false;
    std::array<bool, 256> us_{}, him_{};
    bool was_binary_ = false;
};

// Runs the program in the directory with a socket pair as its standard input and output,
// relaying its bytes to and from the connection on line_fd through the codec until it ends; its
// standard error goes to the file (lrzsz's receivers write where they run, and take no path).
// `early` is what came from the connection before the program started (the other end's program
// may have begun to talk already), as the codec made it: the program gets it first. What came
// from the connection after the program ended is left in left_over. On time-out the program is
// killed (by its process id) and the status says still_running.
exit_status run_transfer_program(int line_fd, const program& p, line_codec& codec,
                                 const std::string& dir, const std::string& stderr_file,
                                 std::string early, std::string& left_over,
                                 millis timeout = std::chrono::seconds(40));

}  // namespace kestle::testing
