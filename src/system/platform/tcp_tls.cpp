// TLS on the program's own TCP connections, through OpenSSL; a build without it refuses to start.
#include <cerrno>
#include <string>

#include "system/platform/tcp_client.h"

#ifdef KESTLE_HAVE_TLS

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

namespace kestle::platform {

struct tcp_connection::tls_state {
    SSL* ssl = nullptr;
    bool broken = false;  // a fatal error was seen: no close_notify may follow it
};

void tcp_connection::tls_free::operator()(tls_state* s) const {
    if (s->ssl) {
        // One try on the non-blocking socket: a server that takes nothing more is not waited
        // for, the connection is going anyway.
        if (!s->broken && SSL_is_init_finished(s->ssl)) (void)SSL_shutdown(s->ssl);
        SSL_free(s->ssl);
    }
    ERR_clear_error();  // nothing of this connection is left for the next one to misread
    delete s;
}

bool tcp_connection::tls_available() {
    return true;
}

namespace {

using steady = std::chrono::steady_clock;

int millis_until(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for what OpenSSL asked for: 1 ready, 0 the time ran out, -1 a failure (errno).
int wait_for(int fd, int ssl_error, steady::time_point deadline) {
    pollfd p{fd, static_cast<short>(ssl_error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        int ready = ::poll(&p, 1, millis_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready < 0 ? -1 : ready;
    }
}

bool is_address(const std::string& name) {
    in6_addr a6;
    in_addr a4;
    return ::inet_pton(AF_INET, name.c_str(), &a4) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

// The reason OpenSSL put first in this thread's queue, or "" when it put none.
std::string queued_reason() {
    unsigned long e = ERR_peek_error();
    if (e == 0) return "";
    const char* r = ERR_reason_error_string(e);
    return r ? r : "error " + std::to_string(ERR_GET_REASON(e));
}

// OpenSSL 3 names an end without close_notify; 1.1.1 gives it as a system error without errno.
bool queued_unexpected_eof() {
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    unsigned long e = ERR_peek_error();
    return e != 0 && ERR_GET_LIB(e) == ERR_LIB_SSL &&
           ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
#else
    return false;
#endif
}

// Why a handshake failed, in words for a sysop.
std::string handshake_reason(SSL* ssl, int ssl_error, int saved_errno, bool verify) {
    if (verify) {
        long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK)
            return std::string("certificate verify failed: ") + X509_verify_cert_error_string(v);
    }
    if (ssl_error == SSL_ERROR_ZERO_RETURN || queued_unexpected_eof() ||
        (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved_errno == 0))
        return "the server closed the connection during the handshake";
    if (ssl_error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
        return std::string("the connection failed during the handshake: ") +
               std::strerror(saved_errno);
    unsigned long e = ERR_peek_error();
    if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_WRONG_VERSION_NUMBER)
        return "the server does not speak TLS here (wrong version number)";
    std::string r = queued_reason();
    return "handshake failed: " + (r.empty() ? std::string("no reason given") : r);
}

}  // namespace

status tcp_connection::start_tls(const tls_options& o, int timeout_ms) {
    tls_error_.clear();
    std::unique_ptr<tls_state, tls_free> state;  // the session until its handshake is done
    // The failure carries the reason where a file's would carry its path: the caller shows it.
    auto fail = [&](std::string why, int error) -> status {
        tls_error_ = why;
        state.reset();  // before the socket it names is closed
        close();
        return failure{"tls", std::move(why), error};
    };
    if (fd_ < 0) {
        tls_error_ = "the connection is not open";
        return failure{"tls", tls_error_, EBADF};
    }
    if (tls_) return fail("TLS is already on for this connection", EISCONN);
    // The reply that let the handshake start must be the last thing the server said in the
    // clear: anything after it was either a broken server or somebody on the way putting words
    // into the encrypted part, and neither is read.
    if (!pending_.empty())
        return fail("the server sent data ahead of the handshake (it may have been injected)",
                    EPROTO);
    const bool verify = o.verify;
    if (verify && o.server_name.empty())
        return fail("no server name to check its certificate against", EINVAL);

    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return fail("cannot set up TLS: " + queued_reason(), ENOMEM);
    (void)SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A server that drops the connection without its close_notify has still ended it: the
    // news protocol marks its own ends, so a cut-off reply shows there.
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    if (verify) {
        int loaded;
        struct stat st {};
        if (o.ca_path.empty())
            loaded = SSL_CTX_set_default_verify_paths(ctx);
        else if (::stat(o.ca_path.c_str(), &st) != 0) {
            int e = errno;
            SSL_CTX_free(ctx);
            return fail(
                "cannot read the certificate authorities in " + o.ca_path + ": " + std::strerror(e),
                e);
        } else if (S_ISDIR(st.st_mode))
            loaded = SSL_CTX_load_verify_locations(ctx, nullptr, o.ca_path.c_str());
        else
            loaded = SSL_CTX_load_verify_locations(ctx, o.ca_path.c_str(), nullptr);
        if (loaded != 1) {
            std::string why = "cannot read the certificate authorities in " +
                              (o.ca_path.empty() ? std::string("the system's store") : o.ca_path) +
                              ": " + queued_reason();
            SSL_CTX_free(ctx);
            return fail(why, EPROTO);
        }
    }
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the session holds its own reference
    if (!ssl) return fail("cannot set up TLS: " + queued_reason(), ENOMEM);
    state.reset(new tls_state{ssl, false});

    const bool address = is_address(o.server_name);
    bool named = true;
    if (!address && !o.server_name.empty())
        named = SSL_set_tlsext_host_name(ssl, o.server_name.c_str()) == 1;
    if (verify && named) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = address ? X509_VERIFY_PARAM_set1_ip_asc(param, o.server_name.c_str()) == 1
                        : X509_VERIFY_PARAM_set1_host(param, o.server_name.c_str(), 0) == 1;
    }
    if (!named) return fail("the server name " + o.server_name + " cannot be checked", EINVAL);

    int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        int e = errno;
        return fail(std::string("cannot set up the socket: ") + std::strerror(e), e);
    }
    if (SSL_set_fd(ssl, fd_) != 1) return fail("cannot set up TLS: " + queued_reason(), ENOMEM);

    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int saved_errno = errno;
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int ready = wait_for(fd_, e, deadline);
            if (ready > 0) continue;
            if (ready == 0) return fail("handshake timed out", ETIMEDOUT);
            int pe = errno;
            return fail(
                std::string("the connection failed during the handshake: ") + std::strerror(pe),
                pe);
        }
        state->broken = true;
        return fail(handshake_reason(ssl, e, saved_errno, verify), EPROTO);
    }
    tls_ = std::move(state);
    return {};
}

long tcp_connection::tls_receive(char* buffer, std::size_t size, int timeout_ms) {
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        if (SSL_read_ex(tls_->ssl, buffer, size, &got) == 1) return static_cast<long>(got);
        int saved_errno = errno;
        int e = SSL_get_error(tls_->ssl, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int ready = wait_for(fd_, e, deadline);
            if (ready > 0) continue;
            if (ready == 0) return -2;
            tls_error_ = std::string("read: ") + std::strerror(errno);
            return -1;
        }
        if (e == SSL_ERROR_ZERO_RETURN || queued_unexpected_eof() ||
            (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && saved_errno == 0))
            return 0;
        tls_->broken = true;
        tls_error_ = e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                         ? std::string("read: ") + std::strerror(saved_errno)
                         : "read: " + queued_reason();
        return -1;
    }
}

status tcp_connection::tls_send(std::string_view bytes, int timeout_ms) {
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ERR_clear_error();
        errno = 0;
        std::size_t n = 0;
        // Partial writes are on, so each call takes what fits and a retry after a wait is given
        // the same remainder, as OpenSSL wants.
        if (SSL_write_ex(tls_->ssl, bytes.data() + sent, bytes.size() - sent, &n) == 1) {
            sent += n;
            continue;
        }
        int saved_errno = errno;
        int e = SSL_get_error(tls_->ssl, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int ready = wait_for(fd_, e, deadline);
            if (ready > 0) continue;
            if (ready == 0) return failure{"send", "", ETIMEDOUT};
            return failure{"send", "", errno};
        }
        tls_->broken = true;
        if (e == SSL_ERROR_ZERO_RETURN) return failure{"send", "", EPIPE};
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            return failure{"send", "", saved_errno != 0 ? saved_errno : EPIPE};
        tls_error_ = "send: " + queued_reason();
        return failure{"send", "", EPROTO};
    }
    return {};
}

}  // namespace kestle::platform

#else  // built without OpenSSL

namespace kestle::platform {

struct tcp_connection::tls_state {};

void tcp_connection::tls_free::operator()(tls_state* s) const {
    delete s;
}

bool tcp_connection::tls_available() {
    return false;
}

status tcp_connection::start_tls(const tls_options&, int) {
    tls_error_ = "this Kestle was built without TLS";
    close();
    return failure{"tls", tls_error_, ENOTSUP};
}

// Never reached: without a handshake there is no TLS state to read or write through.
long tcp_connection::tls_receive(char*, std::size_t, int) {
    return -1;
}

status tcp_connection::tls_send(std::string_view, int) {
    return failure{"send", "", ENOTSUP};
}

}  // namespace kestle::platform

#endif
