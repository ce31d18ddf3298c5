// The real kestle-modem started for a test: its terminal's path and listening port read from
// what it prints, a caller connected over loopback, and the program stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestle::testing {

class modem_process {
  public:
    explicit modem_process(const std::vector<std::string>& args);
    ~modem_process();  // stops the program (SIGTERM, then SIGKILL) if it still runs
    modem_process(const modem_process&) = delete;
    modem_process& operator=(const modem_process&) = delete;

    bool started() const { return !line_path.empty() && port > 0; }
    // SIGTERM, and the exit status it ended with (-1 when it had to be killed).
    int stop();
    // Everything it wrote on standard error so far.
    std::string errors() const;

    std::string line_path;  // the pseudo-terminal it answers on
    std::string host;       // where calls come in
    int port = 0;

  private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string errors_path_;
};

// A caller over TCP on loopback: connects, sends, and reads what comes within a time limit.
class tcp_caller {
  public:
    tcp_caller(const std::string& host, int port);
    ~tcp_caller();
    tcp_caller(const tcp_caller&) = delete;
    tcp_caller& operator=(const tcp_caller&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Reads until the text has come (true), the far end closed or the time passed (false).
    bool read_until(const std::string& text, int ms);
    // Waits for the far end to close the connection, reading what comes until then.
    bool closed_within(int ms);
    void hang_up();
    std::string received;

  private:
    int fd_ = -1;
};

// Runs a program to its end with the arguments given: its exit status and standard error.
int run_to_end(const std::vector<std::string>& args, std::string& errors);

}  // namespace kestle::testing
