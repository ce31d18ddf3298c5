// A private INN news server for the tests and the benchmarks: innd on 127.0.0.1 on a free port
// (or one given) with its whole tree (configuration, history, tradspool articles, overview,
// certificates) under a temporary directory (or one given), fed over an NNTP stream, read through a
// small NNTP client (plain or TLS), with stand-alone reader listeners of its own, everything
// stopped by its pid.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/platform/temporary_directory.h"

struct ssl_st;

namespace kestle::testing {

// What goes wrong with the server: its message names the step and carries innd's own log lines.
class inn_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Empty when a private INN can run here; otherwise why not, for the skip message.
std::string inn_unavailable();
// True when KESTLE_REQUIRE_INN is set (the test command sets it where it installs inn2): a test
// that would skip for want of INN fails instead.
bool inn_required();
// Empty when the server can also speak TLS here (the openssl program makes its certificates);
// otherwise why not.
std::string inn_tls_unavailable();

// For GoogleTest tests that need the server: skips (or, when it is required, fails) the test
// with the reason when INN cannot run here.
#define KESTLE_NEED_INN()                                                                     \
    do {                                                                                      \
        if (std::string kestle_inn_why = ::kestle::testing::inn_unavailable();                \
            !kestle_inn_why.empty()) {                                                        \
            if (::kestle::testing::inn_required())                                            \
                FAIL() << "INN is required here (KESTLE_REQUIRE_INN) but " << kestle_inn_why; \
            GTEST_SKIP() << "INN is not available: " << kestle_inn_why;                       \
        }                                                                                     \
    } while (0)

// The same for tests that need the server with TLS.
#define KESTLE_NEED_INN_TLS()                                                                 \
    do {                                                                                      \
        KESTLE_NEED_INN();                                                                    \
        if (std::string kestle_tls_why = ::kestle::testing::inn_tls_unavailable();            \
            !kestle_tls_why.empty()) {                                                        \
            if (::kestle::testing::inn_required())                                            \
                FAIL() << "INN is required here (KESTLE_REQUIRE_INN) but " << kestle_tls_why; \
            GTEST_SKIP() << "INN cannot speak TLS here: " << kestle_tls_why;                  \
        }                                                                                     \
    } while (0)

// One reply: the status code, the status line (without its line end) and, for a reply with a
// data block, its lines with the line ends dropped and the dot-stuffing undone.
struct nntp_reply {
    int code = 0;
    std::string status;
    std::vector<std::string> lines;
};

struct nntp_group {
    long count = 0, low = 0, high = 0;
};

struct nntp_connection_options {
    // Every wait for the server is bounded by this.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // SO_RCVBUF of the socket before it connects, 0 for the system's: a small one keeps most of
    // a long reply in the server, so that a test can end the server in the middle of it.
    int receive_buffer = 0;
    // Not empty: TLS from the first byte (a listener started with implicit TLS), the server's
    // certificate checked against this CA file and tls_host.
    std::filesystem::path tls_ca_file;
    // The name or address the certificate must be for.
    std::string tls_host = "127.0.0.1";
};

// A reader's connection. Every command goes out in one write, on a socket with TCP_NODELAY, and
// every read asks for a quick acknowledgement: otherwise nnrpd's replies, written in pieces,
// stall on delayed acknowledgements for 40 ms each.
class nntp_client {
  public:
    // Connects to 127.0.0.1 on the port and reads the greeting; every later wait for the server
    // is bounded by the timeout. Throws inn_error.
    explicit nntp_client(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same with more choices; with a TLS CA file, a certificate that does not check out
    // throws inn_error naming OpenSSL's reason.
    nntp_client(int port, const nntp_connection_options& options);
    ~nntp_client();
    nntp_client(nntp_client&& other) noexcept;
    nntp_client& operator=(nntp_client&& other) noexcept;
    nntp_client(const nntp_client&) = delete;
    nntp_client& operator=(const nntp_client&) = delete;

    const nntp_reply& greeting() const { return greeting_; }
    // Whether the connection is under TLS now (from the start or after STARTTLS).
    bool encrypted() const { return ssl_ != nullptr; }

    // STARTTLS and the handshake, the server's certificate checked against the CA file and the
    // host; throws inn_error unless the server answers 382 and the certificate checks out (the
    // connection is closed then).
    void start_tls(const std::filesystem::path& ca_file, std::string_view host = "127.0.0.1");
    // AUTHINFO USER and PASS; the reply to the last one sent (281 when accepted, 481 when not;
    // a refused USER, such as 483 where encryption is wanted first, is returned at once).
    nntp_reply authenticate(std::string_view user, std::string_view password);

    // A command whose reply is a status line alone.
    nntp_reply command(std::string_view line);
    // A command whose positive reply carries a data block (ARTICLE, HEAD, BODY, XHDR, LIST...).
    nntp_reply data_command(std::string_view line);

    // GROUP; throws unless the reply is 211.
    nntp_group group(std::string_view name);
    // XHDR over a range ("1-3", "5-"): number and value of each line; throws unless 221.
    std::vector<std::pair<long, std::string>> xhdr(std::string_view header, std::string_view range);
    // ARTICLE, HEAD or BODY of a number in the current group, as lines; throws unless 22x.
    std::vector<std::string> article(long number);
    std::vector<std::string> head(long number);
    std::vector<std::string> body(long number);

    // Raw use, for the feeder: bytes out in one write, one line in (without its line end).
    void send(std::string_view bytes);
    std::string read_line();

  private:
    void connect_to(int port, const nntp_connection_options& options);
    void close_socket();
    nntp_reply read_status();
    void handshake(const std::filesystem::path& ca_file, std::string_view host);
    // One read from the socket or TLS into buffer_, or none when the deadline passes first.
    void fill(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    std::size_t taken_ = 0;  // the bytes of buffer_ already given out as lines
    nntp_reply greeting_;
};

// What readers on loopback may do, whether through innd (after MODE READER) or a stand-alone
// listener: read and post (nnrpd greets with 200), only read (201), or nothing (502, and the
// connection ends).
enum class reader_access { post, read_only, refused };

struct inn_options {
    // Articles stored as NNTP sends them (CR LF line ends, dot-stuffed, ended by a dot line): the
    // default of INN 2.7. False stores plain text with bare line feeds.
    bool wireformat = true;
    // About how many articles will be fed; sizes the history database so that large feeds stay
    // quick.
    long expected_articles = 0;
    reader_access readers = reader_access::post;
    // Readers must give AUTHINFO USER and PASS (a user of add_reader_user) before they may read
    // or post; until then GROUP, ARTICLE and the like are answered 480.
    bool authentication = false;
    // With authentication, whether AUTHINFO is taken on a plain connection too (true), or only
    // under TLS (false: on a plain connection AUTHINFO USER is answered 483 until STARTTLS).
    // Without authentication, nnrpd answers AUTHINFO USER with 483 on a plain connection and
    // refuses every password (481) under TLS.
    bool plain_authentication = true;
    // A throw-away CA and a certificate for 127.0.0.1 and localhost made in the tree: readers
    // are offered STARTTLS, and start_reader_listener can speak TLS from the first byte.
    bool tls = false;
    // The port of 127.0.0.1 that innd listens on; 0 for a free one picked at the start (a start
    // that loses it to another program is tried again on a new one). A fixed port that another
    // program holds throws inn_error saying so.
    int port = 0;
    // The directory the tree is made in (made when missing), left in place when the server
    // stops; empty for a temporary directory that goes with the server.
    std::filesystem::path directory;
};

struct feed_result {
    long offered = 0;
    long accepted = 0;
    std::vector<std::string> refused;  // the server's reply for each refused article
    double seconds = 0;
};

class inn_server {
  public:
    // Makes the tree, starts innd and waits until it answers. Throws inn_error (with innd's log)
    // when it cannot; check inn_unavailable() first.
    explicit inn_server(inn_options options = {});
    // Stops everything it started.
    ~inn_server();
    inn_server(const inn_server&) = delete;
    inn_server& operator=(const inn_server&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& root() const { return root_; }
    // The tradspool: one directory per group (dots made slashes), one file per article.
    std::filesystem::path articles() const { return root_ / "spool" / "articles"; }
    std::filesystem::path group_directory(std::string_view group) const;

    // ctlinnd newgroup, postings allowed.
    void newgroup(std::string_view group);
    // ctlinnd cancel: the article goes from the spool, the overview and the group's listing.
    void cancel(std::string_view message_id);
    // Feeds articles (plain text, lines ending in LF or CR LF, each with its own Message-ID) over
    // one streaming connection (MODE STREAM, TAKETHIS), in order: the server numbers them in the
    // order given. Articles are written out by innd before it accepts them.
    feed_result feed(const std::vector<std::string>& articles);
    // Waits until GROUP shows at least count articles in the group; its figures, or inn_error.
    // It asks through a reader listener of its own (started at the first call), whose readers
    // may always read, whatever the options say of the test's readers.
    nntp_group wait_for(std::string_view group, long count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A reader's connection (MODE READER done).
    nntp_client reader();

    // Starts a stand-alone reader daemon (nnrpd -D) on a free port of 127.0.0.1 of its own, with
    // TLS from the first byte when implicit_tls (the server needs the tls option); its port.
    // Its greeting is nnrpd's own (200, 201 or 502). It goes with stop(). Throws inn_error.
    int start_reader_listener(bool implicit_tls = false);
    // The nnrpd processes serving a reader's connection now: innd's and the listeners'
    // children (the server's own look-ups of wait_for not among them).
    std::vector<pid_t> reader_pids() const;

    // The CA that signed the server's certificate (the tls option), for the client to trust; and
    // another CA that signed nothing of this server's, for a client that must refuse it.
    std::filesystem::path tls_ca_file() const { return root_ / "tls" / "ca.pem"; }
    std::filesystem::path other_ca_file() const { return root_ / "tls" / "other-ca.pem"; }
    // Adds a reader that may authenticate (the authentication option) with this password; at
    // once, while the server runs too. Throws inn_error for a name with a colon, a space or a
    // line end, or a password with a line end.
    void add_reader_user(std::string_view name, std::string_view password);

    // Stops innd (ctlinnd shutdown, then SIGTERM and SIGKILL by pid) and every process of its
    // group (the nnrpd of each reader), then each listener's group the same way. Idempotent.
    void stop();
    // The end of innd's logs, for failure messages.
    std::string log_tail() const;

  private:
    void make_tree(const inn_options& options);
    void make_certificates();
    std::string readers_conf(const inn_options& options) const;
    pid_t start_nnrpd_daemon(int port, const std::vector<std::string>& extra);
    int start_listener(const std::vector<std::string>& extra, pid_t* pid);
    void stop_group(pid_t pgid);
    void start_innd();
    int run_tool(const std::vector<std::string>& argv, std::string* output) const;
    void start_watchdog();
    void end_watchdog();

    std::optional<platform::temporary_directory> dir_;  // unless the options name a directory
    std::filesystem::path root_;
    int port_ = 0;
    pid_t pid_ = -1;
    pid_t watchdog_ = -1;
    int watchdog_socket_ = -1;
    bool as_root_ = false;
    inn_options options_;
    std::vector<pid_t> listeners_;  // the readers' listeners, each a process group of its own
    pid_t internal_ = -1;           // wait_for's own listener, from its first call
    int internal_port_ = 0;
};

// The article as NNTP sends it: CR LF line ends, a dot doubled at the start of a line, and the
// closing dot line.
std::string to_wire(std::string_view article);
// The Message-ID of a plain article ("<...>"), empty when its header has none.
std::string message_id_of(std::string_view article);

// A plain article for feed: its header (Path, From, Newsgroups, Subject, Message-ID, Date) and
// the body as given.
std::string make_article(std::string_view message_id, std::string_view group,
                         std::string_view subject, std::string_view body);
// A body of about that many bytes, in numbered lines of 72 characters or less, each line ending
// in LF; among them, lines that need dot-stuffing: "..", "...leading dots", and "." alone.
std::string big_body(std::size_t bytes);

}  // namespace kestle::testing
