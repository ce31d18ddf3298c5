// What the benchmark drivers share: a program on a pseudo-terminal timed from its fork, stopped
// and reaped by its process id; a temporary directory; quiet helper runs; the median.
#pragma once

#include "support/files.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestle::bench {

// A measurement that could not be made: the driver prints it and ends with a non-zero code.
struct bench_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Milliseconds on the monotonic clock.
double now_ms();

// SIGINT, SIGTERM and SIGHUP only set a flag, so that every wait ends, the children are
// stopped and the temporary directory is removed on the way out.
void install_interrupt_handlers();
bool interrupted();

// A temporary directory, and whole files written and read: the tests' own helpers.
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// Runs a program with its output thrown away and returns its exit status; -1 when it did not
// end normally.
int run_quietly(const std::vector<std::string>& argv);

struct launch {
    std::vector<std::string> argv;  // argv[0] without a slash is looked up in PATH
    std::vector<std::pair<std::string, std::string>> env;  // added to this process's own
    bool stderr_to_null = false;
    int columns = 80, rows = 25;
};

// One program on the slave side of a fresh pseudo-terminal; this side reads the master.
class pty_process {
  public:
    explicit pty_process(const launch& how);
    ~pty_process();
    pty_process(const pty_process&) = delete;
    pty_process& operator=(const pty_process&) = delete;

    pid_t pid() const { return pid_; }
    // The clock just before the fork.
    double started_ms() const { return started_; }

    // Reads until the text has arrived after everything matched before; returns the clock right
    // after the read that completed it. Throws when the program ends or the time runs out.
    double wait_for(std::string_view text, double timeout_s);
    // Reads until the slave side is closed by everyone; returns the clock at end of file.
    double drain_to_eof(double timeout_s);
    void send(std::string_view bytes);

    // Bytes read since the start or the last forget().
    std::size_t bytes_read() const { return total_; }
    // What has been read since then (drain_to_eof() keeps nothing).
    const std::string& received() const { return buf_; }
    // Drops what has been read so far; searches start after it.
    void forget();
    // The end of what has been read, for messages.
    std::string tail(std::size_t n = 400) const;

    // Gives the program grace_ms to end by itself, then SIGTERM, then SIGKILL, and reaps it.
    // Returns its wait status.
    int stop(int grace_ms = 0);

  private:
    // One read with a timeout; false at end of file.
    bool read_some(int timeout_ms);
    bool reap(bool block);

    pid_t pid_ = -1;
    int master_ = -1;
    double started_ = 0;
    std::string buf_;
    std::size_t searched_ = 0;  // matches are looked for from here
    std::size_t total_ = 0;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = 0;
    std::string name_;
};

double median(std::vector<double> v);

// Times kestle and its reference in turns, so that a slow moment of the machine falls on both;
// the first `warmup` pairs are not kept. Each function returns one time in milliseconds.
struct paired_times {
    std::vector<double> kestle, reference;
};
paired_times time_in_turns(int warmup, int repeat, bool verbose, int decimals,
                           const std::function<double()>& kestle,
                           const std::function<double()>& reference);

// The text as a terminal receives it from a program that ends lines with a bare line feed on a
// pty that turns them into carriage return and line feed, or from the system, which sends both.
std::string as_terminal_text(std::string_view text);

}  // namespace kestle::bench
