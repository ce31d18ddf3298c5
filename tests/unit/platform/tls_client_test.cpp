// TLS on the program's own TCP connections, against a TLS server of the test's own on loopback
// with certificates made for the run: the certificate and name checks, the handshake's time limit
// and its failures, lines over TLS and their ends, and bytes the server sent ahead of it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "support/files.h"
#include "system/platform/tcp_client.h"

#ifdef KESTLE_HAVE_TLS
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#endif

namespace kestle::platform {
namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1 that hands its one connection to the given function on a thread of
// its own. The connection waits at most ten seconds for each read, so a client that went wrong
// cannot hang the test.
class loopback_server {
  public:
    loopback_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::listen(fd_, 1) != 0) {
            stop();
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~loopback_server() {
        if (thread_.joinable()) thread_.join();
        stop();
    }
    bool ready() const { return fd_ >= 0; }
    std::string port() const { return std::to_string(port_); }

    void serve(std::function<void(int)> talk) {
        thread_ = std::thread([this, talk = std::move(talk)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            timeval limit{10, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            talk(c);
            ::close(c);
        });
    }
    // Waits for the server's side to be done.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reads until the client goes away (or the ten seconds run out).
void drain(int fd) {
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

#ifdef KESTLE_HAVE_TLS

using end = tcp_connection::line_end;

void write_plain(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
    }
}

struct free_key {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct free_cert {
    void operator()(X509* x) const { X509_free(x); }
};
struct free_ctx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct free_ssl {
    void operator()(SSL* s) const { SSL_free(s); }
};
using key_ptr = std::unique_ptr<EVP_PKEY, free_key>;
using cert_ptr = std::unique_ptr<X509, free_cert>;
using ssl_ptr = std::unique_ptr<SSL, free_ssl>;

key_ptr make_key() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY* k = nullptr;
    if (c && EVP_PKEY_keygen_init(c) == 1 &&
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(c, NID_X9_62_prime256v1) == 1)
        (void)EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    return key_ptr(k);
}

void add_extension(X509* x, X509V3_CTX& v, int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v, nid, value);
    ASSERT_NE(e, nullptr) << value;
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

// A certificate for key, signed by the issuer (or by itself when there is none); names is its
// subject alternative names ("" for a CA).
cert_ptr make_cert(EVP_PKEY* key, const char* common_name, const char* names, X509* issuer,
                   EVP_PKEY* issuer_key, bool ca) {
    static long serial = 1;
    cert_ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* subject = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX v;
    X509V3_set_ctx_nodb(&v);
    X509V3_set_ctx(&v, issuer ? issuer : x.get(), x.get(), nullptr, nullptr, 0);
    add_extension(x.get(), v, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) add_extension(x.get(), v, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (*names) add_extension(x.get(), v, NID_subject_alt_name, names);
    X509_sign(x.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return x;
}

std::string pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return text;
}

// The certificates of the run, made once: the test's CA and a server certificate it signed
// for news.test and 127.0.0.1, a self-signed one for the same names, and a CA that signed
// neither. The CA is written as a file and as a directory of hashed certificates.
struct test_pki {
    testing::temp_dir dir{"kestle-tls"};
    key_ptr ca_key = make_key(), server_key = make_key(), other_key = make_key();
    cert_ptr ca = make_cert(ca_key.get(), "Kestle test CA", "", nullptr, nullptr, true);
    cert_ptr server = make_cert(server_key.get(), "news.test", "DNS:news.test,IP:127.0.0.1",
                                ca.get(), ca_key.get(), false);
    cert_ptr self_signed = make_cert(server_key.get(), "news.test", "DNS:news.test,IP:127.0.0.1",
                                     nullptr, nullptr, false);
    cert_ptr other_ca = make_cert(other_key.get(), "Another CA", "", nullptr, nullptr, true);
    std::string ca_file, ca_directory, other_ca_file;

    test_pki() {
        ca_file = (dir.path() / "ca.pem").string();
        other_ca_file = (dir.path() / "other-ca.pem").string();
        ca_directory = (dir.path() / "store").string();
        testing::write_file(ca_file, pem(ca.get()));
        testing::write_file(other_ca_file, pem(other_ca.get()));
        char hashed[32];
        std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
        testing::write_file(dir.path() / "store" / hashed, pem(ca.get()));
        // A server that goes away while the client writes is a failed write to see, as it is
        // in the program, which ignores the signal too.
        std::signal(SIGPIPE, SIG_IGN);
    }
};

test_pki& pki() {
    static test_pki p;
    return p;
}

// The server's side of TLS on a connected socket: the handshake with the given certificate;
// null when it failed.
ssl_ptr accept_tls(int fd, X509* cert) {
    std::unique_ptr<SSL_CTX, free_ctx> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), pki().server_key.get()) != 1)
        return nullptr;
    ssl_ptr ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return ssl;
}

void write_tls(SSL* ssl, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        int w = SSL_write(ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
        if (w <= 0) return;
        at += static_cast<std::size_t>(w);
    }
}

std::string read_tls_line(SSL* ssl) {
    std::string line;
    char c;
    while (SSL_read(ssl, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

class tls_client : public ::testing::Test {
  protected:
    tls_client() { pki(); }

    // Connects to the server and reads its plain greeting when it sends one first.
    tcp_connection connect_to(loopback_server& server) {
        result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
        EXPECT_TRUE(c) << c.error().text();
        return c ? std::move(*c) : tcp_connection();
    }

    // A server that completes the handshake and then does the rest.
    static void serve_tls(loopback_server& server, std::function<void(SSL*)> rest) {
        server.serve([rest = std::move(rest)](int fd) {
            ssl_ptr ssl = accept_tls(fd, pki().server.get());
            if (ssl) rest(ssl.get());
        });
    }

    tls_options trusting(const std::string& name = "news.test") {
        return {name, pki().ca_file, true};
    }
};

// What a client is given and what the handshake must come to.
struct handshake_case {
    const char* name;
    bool self_signed;  // the server shows its self-signed certificate instead of the CA's
    bool starttls;     // a plain "382" line comes first, as after STARTTLS
    std::string server_name;
    int store;  // 0 the test CA's file, 1 its hashed directory, 2 another CA, 3 the system's
    bool verify;
    int verify_error;  // X509_V_OK when the handshake succeeds
};
void PrintTo(const handshake_case& c, std::ostream* os) {
    *os << c.name;
}

std::string store_path(int store) {
    switch (store) {
        case 0:
            return pki().ca_file;
        case 1:
            return pki().ca_directory;
        case 2:
            return pki().other_ca_file;
        default:
            return "";
    }
}

class tls_handshake : public tls_client, public ::testing::WithParamInterface<handshake_case> {};

TEST_P(tls_handshake, ChecksTheCertificateAndTalksOverTls) {
    ASSERT_TRUE(tcp_connection::tls_available());
    const handshake_case& k = GetParam();
    loopback_server server;
    ASSERT_TRUE(server.ready());
    std::string heard;
    server.serve([&](int fd) {
        if (k.starttls) write_plain(fd, "382 begin TLS\r\n");
        ssl_ptr ssl = accept_tls(fd, k.self_signed ? pki().self_signed.get() : pki().server.get());
        if (!ssl) return;
        std::this_thread::sleep_for(300ms);  // the client's first read gives up before this
        write_tls(ssl.get(), "200 news ready\r\n");
        heard = read_tls_line(ssl.get());
        write_tls(ssl.get(), "211 " + heard + "\n");
        SSL_shutdown(ssl.get());
    });
    tcp_connection c = connect_to(server);
    std::string line;
    if (k.starttls) {
        ASSERT_EQ(c.read_line(line, 511, 5000), end::line);
        ASSERT_EQ(line, "382 begin TLS");
    }
    status s = c.start_tls({k.server_name, store_path(k.store), k.verify}, 5000);
    if (k.verify_error != X509_V_OK) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().operation, "tls");
        EXPECT_EQ(s.error().error, EPROTO);
        EXPECT_EQ(s.error().path, c.tls_error());
        EXPECT_EQ(c.tls_error(), std::string("certificate verify failed: ") +
                                     X509_verify_cert_error_string(k.verify_error));
        EXPECT_FALSE(c.is_open());
        EXPECT_FALSE(c.is_encrypted());
        return;
    }
    ASSERT_TRUE(s) << c.tls_error();
    EXPECT_TRUE(c.is_encrypted());
    tcp_connection moved = std::move(c);  // the session goes with the connection
    EXPECT_EQ(moved.read_line(line, 511, 100), end::timed_out);
    ASSERT_EQ(moved.read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "200 news ready");
    ASSERT_TRUE(moved.send("GROUP local.test\r\n", 5000));
    ASSERT_EQ(moved.read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "211 GROUP local.test");
    EXPECT_EQ(moved.read_line(line, 511, 5000), end::closed);
    server.finish();
    EXPECT_EQ(heard, "GROUP local.test\r");
}

const handshake_case handshake_cases[] = {
    {"TheRightCaAndName", false, false, "news.test", 0, true, X509_V_OK},
    {"AfterAPlainReply", false, true, "news.test", 0, true, X509_V_OK},
    {"TheCaAsAHashedDirectory", false, false, "news.test", 1, true, X509_V_OK},
    {"AnAddressInTheCertificate", false, false, "127.0.0.1", 0, true, X509_V_OK},
    {"AnotherCa", false, false, "news.test", 2, true, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {"TheSystemStore", false, false, "news.test", 3, true,
     X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    {"ASelfSignedServer", true, false, "news.test", 0, true,
     X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    {"AnotherHostName", false, false, "elsewhere.test", 0, true, X509_V_ERR_HOSTNAME_MISMATCH},
    {"AnotherAddress", false, false, "127.0.0.2", 0, true, X509_V_ERR_IP_ADDRESS_MISMATCH},
    {"NoCheckTakesASelfSignedServer", true, true, "elsewhere.test", 2, false, X509_V_OK},
};
INSTANTIATE_TEST_SUITE_P(tls_client, tls_handshake, ::testing::ValuesIn(handshake_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Servers that let the handshake down, and the reason the sysop reads.
struct broken_server_case {
    const char* name;
    std::function<void(int)> server;
    int error;
    const char* reason;
};
void PrintTo(const broken_server_case& c, std::ostream* os) {
    *os << c.name;
}

class tls_broken_server : public tls_client,
                          public ::testing::WithParamInterface<broken_server_case> {};

TEST_P(tls_broken_server, FailsWithAReasonAndCloses) {
    const broken_server_case& k = GetParam();
    loopback_server server;
    ASSERT_TRUE(server.ready());
    server.serve(k.server);
    tcp_connection c = connect_to(server);
    status s = c.start_tls(trusting(), 300);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().error, k.error);
    EXPECT_EQ(c.tls_error(), k.reason);
    EXPECT_EQ(s.error().path, k.reason);
    EXPECT_FALSE(c.is_open());
}

// The client hello, read whole so that the close that follows is an orderly one.
void read_hello(int fd) {
    char hello[16384];
    (void)::read(fd, hello, sizeof hello);
}

INSTANTIATE_TEST_SUITE_P(
    tls_client, tls_broken_server,
    ::testing::Values(
        // It holds the connection until the client gives up: the limit ends the wait.
        broken_server_case{"NeverAnswers", drain, ETIMEDOUT, "handshake timed out"},
        broken_server_case{"ClosesDuringTheHandshake", read_hello, EPROTO,
                           "the server closed the connection during the handshake"},
        broken_server_case{"SpeaksPlainText",
                           [](int fd) {
                               read_hello(fd);
                               write_plain(fd, "200 plain news server\r\n");
                               drain(fd);
                           },
                           EPROTO, "the server does not speak TLS here (wrong version number)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(tls_client, SettingsThatCannotBeCheckedAreRefusedBeforeTheHandshake) {
    const std::string missing = (pki().dir.path() / "no-such-ca.pem").string();
    struct setting_case {
        tls_options options;
        int error;
        std::string reason;
    };
    const setting_case cases[] = {
        {{"news.test", missing, true},
         ENOENT,
         "cannot read the certificate authorities in " + missing + ": No such file or directory"},
        // Without a name the chain alone would take any certificate the store ever signed.
        {{"", pki().ca_file, true}, EINVAL, "no server name to check its certificate against"},
    };
    for (const setting_case& k : cases) {
        SCOPED_TRACE(k.reason);
        loopback_server server;
        ASSERT_TRUE(server.ready());
        server.serve(drain);
        tcp_connection c = connect_to(server);
        status s = c.start_tls(k.options, 5000);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().error, k.error);
        EXPECT_EQ(c.tls_error(), k.reason);
        EXPECT_FALSE(c.is_open());
    }
}

TEST_F(tls_client, BytesSentAheadOfTheHandshakeAreRefused) {
    loopback_server server;
    ASSERT_TRUE(server.ready());
    // One write: the injected line reaches the client with the reply it follows.
    server.serve([](int fd) {
        write_plain(fd, "382 begin TLS\r\n211 1 1 1 local.test\r\n");
        drain(fd);
    });
    tcp_connection c = connect_to(server);
    std::string line;
    ASSERT_EQ(c.read_line(line, 511, 5000), end::line);
    ASSERT_EQ(line, "382 begin TLS");
    status s = c.start_tls(trusting(), 5000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().error, EPROTO);
    EXPECT_EQ(c.tls_error(),
              "the server sent data ahead of the handshake (it may have been injected)");
    EXPECT_FALSE(c.is_open());
}

TEST_F(tls_client, ALineTooLongOverTlsIsDroppedAndTheNextOneIsRead) {
    loopback_server server;
    ASSERT_TRUE(server.ready());
    serve_tls(server, [](SSL* ssl) {
        write_tls(ssl, std::string(3000, 'x'));
        write_tls(ssl,
                  std::string(100000, 'y') + "\r\n211 ok\r\n" + std::string(511, 'z') + "\r\n");
        SSL_shutdown(ssl);
    });
    tcp_connection c = connect_to(server);
    ASSERT_TRUE(c.start_tls(trusting(), 5000)) << c.tls_error();
    std::string line;
    EXPECT_EQ(c.read_line(line, 511, 5000), end::too_long);
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(c.read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "211 ok");
    EXPECT_EQ(c.read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, std::string(511, 'z'));
    EXPECT_EQ(c.read_line(line, 511, 5000), end::closed);
}

// The ways a server ends an encrypted connection; each is the end of it, with its last
// unfinished line given.
struct ending_case {
    const char* name;
    bool close_notify;
};
void PrintTo(const ending_case& c, std::ostream* os) {
    *os << c.name;
}

class tls_ending : public tls_client, public ::testing::WithParamInterface<ending_case> {};

TEST_P(tls_ending, IsClosed) {
    loopback_server server;
    ASSERT_TRUE(server.ready());
    const bool notify = GetParam().close_notify;
    serve_tls(server, [notify](SSL* ssl) {
        write_tls(ssl, "205 bye\r\nlast");
        if (notify) SSL_shutdown(ssl);
    });
    tcp_connection c = connect_to(server);
    ASSERT_TRUE(c.start_tls(trusting(), 5000)) << c.tls_error();
    std::string line;
    EXPECT_EQ(c.read_line(line, 511, 5000), end::line);
    EXPECT_EQ(line, "205 bye");
    EXPECT_EQ(c.read_line(line, 511, 5000), end::closed);
    EXPECT_EQ(line, "last");
    server.finish();
    // Its own close_notify to a server that is gone is tried once, and costs nothing.
    c.close();
    EXPECT_FALSE(c.is_open());
}

INSTANTIATE_TEST_SUITE_P(tls_client, tls_ending,
                         ::testing::Values(ending_case{"WithCloseNotify", true},
                                           ending_case{"WithoutCloseNotify", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(tls_client, SendingAfterTheServerWentAwayFails) {
    loopback_server server;
    ASSERT_TRUE(server.ready());
    serve_tls(server, [](SSL* ssl) { SSL_shutdown(ssl); });
    tcp_connection c = connect_to(server);
    ASSERT_TRUE(c.start_tls(trusting(), 5000)) << c.tls_error();
    std::string line;
    ASSERT_EQ(c.read_line(line, 511, 5000), end::closed);
    server.finish();
    // The first write may still be taken by the kernel; the reset it brings fails a later one.
    status s;
    for (int i = 0; i < 20 && s; ++i) {
        s = c.send("QUIT\r\n", 1000);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().operation, "send");
}

TEST_F(tls_client, TlsOnAClosedConnectionOrTwiceIsRefused) {
    tcp_connection none;
    status s = none.start_tls(trusting(), 1000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().error, EBADF);

    loopback_server server;
    ASSERT_TRUE(server.ready());
    serve_tls(server, [](SSL* ssl) { (void)read_tls_line(ssl); });
    tcp_connection c = connect_to(server);
    ASSERT_TRUE(c.start_tls(trusting(), 5000)) << c.tls_error();
    s = c.start_tls(trusting(), 5000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().error, EISCONN);
    EXPECT_FALSE(c.is_open());
}

#else  // built without OpenSSL

TEST(tls_client, WithoutOpenSslTlsIsRefused) {
    EXPECT_FALSE(tcp_connection::tls_available());
    loopback_server server;
    ASSERT_TRUE(server.ready());
    server.serve(drain);
    result<tcp_connection> c = tcp_connection::connect("127.0.0.1", server.port(), 5000);
    ASSERT_TRUE(c) << c.error().text();
    status s = c->start_tls({"news.test", "", true}, 1000);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().error, ENOTSUP);
    EXPECT_EQ(c->tls_error(), "this Kestle was built without TLS");
    EXPECT_EQ(s.error().path, "this Kestle was built without TLS");
    EXPECT_FALSE(c->is_open());
}

TEST(tls_client, Handshakes) {
    GTEST_SKIP() << "built without OpenSSL: no TLS server to test the handshake against";
}

#endif

}  // namespace
}  // namespace kestle::platform
