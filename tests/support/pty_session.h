// Driving a program on a pseudo-terminal as a caller at a terminal would: keys in, the screen
// out, hang-ups and signals, the exit status. Also the same program started without a terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/screen.h"

namespace kestle::testing {

using namespace std::chrono_literals;
using millis = std::chrono::milliseconds;

// The generous wait for anything a scenario expects to happen.
inline constexpr millis patience = 10s;

// A program to start: its path, its arguments, and variables added to (or replacing ones in)
// the test's own environment.
struct program {
    std::string path;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// How a child ended, or that it had not ended when the wait gave up.
struct exit_status {
    enum class kind { still_running, exited, signalled };
    kind how = kind::still_running;
    int value = 0;  // the exit code or the signal number

    static exit_status exited(int code) { return {kind::exited, code}; }
    static exit_status signalled(int sig) { return {kind::signalled, sig}; }
    static exit_status from_wait(int status);
    bool operator==(const exit_status&) const = default;
};
std::ostream& operator<<(std::ostream& os, const exit_status& s);

enum class stderr_to {
    terminal,  // standard error is the terminal, like standard input and output
    file,      // a file of its own (pty_options::stderr_file)
    pipe,      // a pipe the session reads (pty_session::error_output)
};

enum class terminal_role {
    // The child starts a session of its own with the pty as its controlling terminal, as
    // forkpty does: closing the master hangs it up with SIGHUP, and reads then give EIO.
    controlling,
    // The child starts a session of its own but the pty is only its standard streams: closing
    // the master gives EIO (or end of file) on reads, and no signal.
    streams_only,
};

struct pty_options {
    int rows = 25;
    int columns = 80;
    stderr_to err = stderr_to::terminal;
    std::string stderr_file;  // for stderr_to::file; made or emptied
    terminal_role role = terminal_role::controlling;

    pty_options& stderr_into_file(std::string path) {
        err = stderr_to::file;
        stderr_file = std::move(path);
        return *this;
    }
    pty_options& stderr_into_pipe() {
        err = stderr_to::pipe;
        return *this;
    }
    pty_options& with_role(terminal_role r) {
        role = r;
        return *this;
    }
};

class line_codec;

class pty_session {
  public:
    explicit pty_session(const program& p, const pty_options& options = {});
    // A child still running is killed (SIGKILL, by its process id) and reaped.
    ~pty_session();
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    pid_t pid() const { return pid_; }

    // Types bytes at the terminal. Output read meanwhile goes to the screen, so a program that
    // echoes a lot never blocks the typing.
    void send(std::string_view bytes);

    // Reads whatever the program has written, waiting at most `wait` for the first of it.
    void pump(millis wait = 0ms);

    // Waits until the text is on the screen (on one row) or in the raw output. On time-out the
    // test fails with the screen and the end of the output, and false comes back.
    bool wait_for(std::string_view text, millis timeout = patience);
    // Waits until the raw output holds the text `count` times.
    bool wait_for_count(std::string_view text, std::size_t count, millis timeout = patience);
    // Waits until the raw output holds the text beyond the place where the last wait_for_next
    // found its text, and moves that place past it: a dialogue of prompts that repeat (a
    // question asked again, a label shown and then asked for) is followed one step at a time.
    bool wait_for_next(std::string_view text, millis timeout = patience);

    // The terminal's master side is handed to a transfer program at the caller's end (see
    // transfer_peer.h) until it ends; what the program under test writes after that is the
    // session's output again. What came after the text the last wait_for_next found is given to
    // it first. It runs in the directory; its standard error goes to the file.
    exit_status run_at_caller_end(const program& p, line_codec& codec, const std::string& dir,
                                  const std::string& stderr_file);

    // The caller hangs up: the master side is closed.
    void close_master();
    // The terminal's window gets a new size; the program in it is told with SIGWINCH.
    void resize(int rows, int columns);
    void send_signal(int sig);

    // Waits for the child to end and reaps it; what it wrote up to its end is read first. On
    // time-out the test fails and the status says still_running (the destructor kills it).
    exit_status wait_exit(millis timeout = patience);
    bool running();

    const std::string& output() const { return output_; }
    const testing::screen& display() const { return screen_; }
    std::size_t count(std::string_view text) const;
    // What the child wrote to standard error, for stderr_to::pipe.
    const std::string& error_output() const { return error_output_; }

    // The terminal's mode as it was before the program started, and as it is now, read from
    // the slave side.
    const termios& initial_mode() const { return initial_mode_; }
    std::optional<termios> current_mode() const;

    // The screen and the end of the raw output, for failure messages.
    std::string report() const;

  private:
    bool read_available();
    void drain();
    void reap_if_ended(bool wait);

    pid_t pid_ = -1;
    bool reaped_ = false;
    exit_status status_;
    int master_ = -1;
    bool master_eof_ = false;
    int err_pipe_ = -1;
    std::string slave_name_;
    termios initial_mode_{};
    std::string output_;
    std::string error_output_;
    std::size_t next_from_ = 0;  // where wait_for_next looks from
    testing::screen screen_;
};

// Starts the program without a terminal (in a session of its own), standard input read from a
// file and standard output and error written to files, and waits for it. On time-out the test
// fails, the child is killed, and the status says still_running.
exit_status run_without_terminal(const program& p, const std::string& stdin_file,
                                 const std::string& stdout_file, const std::string& stderr_file,
                                 millis timeout = patience);

// Printable form of raw terminal output: escapes and control characters spelt out.
std::string visible(std::string_view bytes);

}  // namespace kestle::testing
