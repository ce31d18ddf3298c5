// The NNTP client's transport and its eight news operations.
#include "messages/nntp.h"

#include <algorithm>
#include <cerrno>

#include "config/text.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/headers.h"
#include "messages/message_view.h"
#include "messages/news_source.h"
#include "messages/nntp_replies.h"
#include "system/platform/directory.h"

namespace kestle::messages {

namespace {

// A line of the server's is kept whole up to this length (an article line may be long; a
// status line never is); a longer one ends the operation.
constexpr std::size_t nntp_line_limit = 16 * 1024;
// Shown lines go to the display in the pieces a stored article is read in.
constexpr std::size_t display_piece = stored_line_limit;

int wait_ms(const context& n) {
    // No limit is a day: the wait still ends some time.
    return n.cfg.nntp_timeout > 0 ? n.cfg.nntp_timeout * 1000 : 24 * 3600 * 1000;
}

nntp_state& nntp_of(context& n) {
    return n.msg.nntp;
}

void debug_sent(context& n, std::string_view line) {
    if (!n.cfg.debug_nntp) return;
    // The password never reaches a screen.
    std::string shown(line);
    if (shown.size() >= 13 &&
        std::equal(shown.begin(), shown.begin() + 13, "AUTHINFO PASS",
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
        shown = "AUTHINFO PASS ********";
    core::caller_printf(n, ">>> /%s/\n", listing_text(shown).c_str());
}

void debug_tcp(context& n, const char* text) {
    if (n.cfg.debug_tcp) core::caller_print(n, text);
}

// A command and its status: the status, or -1 when the connection failed.
int command(context& n, std::string_view line) {
    // A failed send is told by the read that follows it.
    (void)nntp_send(n, line);
    return nntp_status(n);
}

// The end of a reply that nobody waits to see: once the caller stopped an article or a
// listing, or for a reply that is never shown, what is left of it must come within one wait,
// so that a server that never ends a reply cannot hold the call for ever.
struct reply_limit {
    std::int64_t by_ms = 0;  // 0: each line gets the whole wait
    void start(const context& n) {
        if (by_ms == 0) by_ms = platform::monotonic_ns() / 1'000'000 + wait_ms(n);
    }
};

// The lines of a multi-line reply up to its dot line, each unstuffed, given to f; false when a
// read failed or the reply did not end within its limit (the connection is dropped then and
// the failure told).
template <class F>
bool read_block(context& n, F&& f, reply_limit* limit = nullptr) {
    auto& c = nntp_of(n);
    for (;;) {
        int wait = wait_ms(n);
        if (limit && limit->by_ms != 0) {
            const std::int64_t left = limit->by_ms - platform::monotonic_ns() / 1'000'000;
            wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, wait));
        }
        if (nntp_read_line_within(n, wait) < 0) return false;
        if (is_end_line(c.line)) return true;
        f(unstuffed(c.line));
    }
}

// The words of a capability list: which ones the client uses.
void read_capabilities(context& n) {
    auto& c = nntp_of(n);
    c.has_over = c.has_starttls = false;
    if (command(n, "CAPABILITIES") != 101) return;
    reply_limit whole;
    whole.start(n);
    (void)read_block(
        n,
        [&](std::string_view line) {
            std::vector<std::string_view> w = reply_words(line);
            if (w.empty()) return;
            std::string word(w[0]);
            for (char& ch : word)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (word == "OVER") c.has_over = true;
            if (word == "STARTTLS") c.has_starttls = true;
        },
        &whole);
}

// The password of the news server's login, from its file: readable by its owner alone.
bool read_password(context& n, std::string& password) {
    std::string path = n.cfg.nntp_password_file;
    if (path.empty()) {
        core::caller_print(n, "(error) nntp_user is set but nntp_password_file is not.\n");
        return false;
    }
    if (path[0] != '/') path = n.cfg.kestle + "/system/" + path;
    platform::result<platform::file_status> st = platform::status_of(path);
    if (!st || st->kind != platform::file_kind::regular) {
        core::caller_printf(n, "(error) Cannot read the NNTP password file %s.\n", path.c_str());
        return false;
    }
    if (st->permissions & 077) {
        core::caller_printf(n,
                            "(error) The NNTP password file %s can be read by others: not used.\n",
                            path.c_str());
        return false;
    }
    platform::result<std::string> text = platform::read_file(path);
    if (!text) {
        core::caller_printf(n, "(error) Cannot read the NNTP password file %s.\n", path.c_str());
        return false;
    }
    password.assign(*text, 0, text->find_first_of("\r\n"));
    return true;
}

// AUTHINFO USER and PASS: true when the server took the login.
bool log_in(context& n) {
    auto& c = nntp_of(n);
    const std::string& user = n.cfg.nntp_user;
    if (!c.connection.is_encrypted() && n.cfg.nntp_plain_auth != 1) {
        core::caller_print(n,
                           "(error) The NNTP login is not sent over an unencrypted connection.\n");
        return false;
    }
    std::string password;
    if (!read_password(n, password)) return false;
    if (config::has_control(user) || config::has_control(password) || user.empty() ||
        password.empty()) {
        core::caller_print(n, "(error) The NNTP login or password is not usable.\n");
        return false;
    }
    int s = command(n, "AUTHINFO USER " + user);
    if (s == 381) s = command(n, "AUTHINFO PASS " + password);
    std::fill(password.begin(), password.end(), '\0');
    if (s == 281) return true;
    if (s >= 0) core::caller_printf(n, "(error) %s\n", listing_text(reply_message(c.line)).c_str());
    return false;
}

// The handshake on the open connection, the server's certificate checked for host against
// nntp_ca; false, with the reason told, when it failed (the connection is closed then).
bool start_tls(context& n, const std::string& host) {
    platform::tls_options o;
    o.server_name = host;
    o.ca_path = n.cfg.nntp_ca;
    platform::status t = nntp_of(n).connection.start_tls(o, wait_ms(n));
    if (!t) core::caller_printf(n, "(error) TLS: %s\n", listing_text(t.error().path).c_str());
    return static_cast<bool>(t);
}

// The connection's TLS as the setting asks for it, after the greeting: STARTTLS when offered
// (required with "starttls"). False when the connection is of no use.
bool secure(context& n) {
    auto& c = nntp_of(n);
    const std::string& mode = n.cfg.nntp_tls;
    read_capabilities(n);
    if (!c.connected) return false;
    if (c.connection.is_encrypted() || mode == "off") return true;
    if (!c.has_starttls) {
        if (mode != "starttls") return true;
        core::caller_print(n, "(error) The NNTP server does not offer TLS.\n");
        return false;
    }
    if (!platform::tcp_connection::tls_available()) {
        if (mode != "starttls") return true;  // offered, but this build cannot: plain as before
        core::caller_print(n, "(error) TLS: this Kestle was built without TLS\n");
        return false;
    }
    int s = command(n, "STARTTLS");
    if (s != 382) {
        // A server that offers TLS but cannot start it (580: no certificate of its own) stays
        // in the clear, and so may we when TLS was only wished for.
        if (s >= 0 && mode != "starttls") return c.connected;
        if (s >= 0)
            core::caller_printf(n, "(error) %s\n", listing_text(reply_message(c.line)).c_str());
        return false;
    }
    if (!start_tls(n, parse_server_setting(n.cfg.nntp).host)) return false;
    // What was said before the handshake may have been changed by anybody on the way.
    read_capabilities(n);
    return c.connected;
}

// The display of one article line, in the pieces of a stored line.
int show_line(message_view& view, std::string_view line) {
    int stop = 0;
    do {
        std::string_view piece = line.substr(0, display_piece);
        line.remove_prefix(piece.size());
        stop = view.take(std::string(piece), line.empty());
    } while (!line.empty());
    return stop;
}

// ---- the eight operations ----

int open_(context& n) {
    auto& c = nntp_of(n);
    if (c.connected) return 0;
    const std::string& mode = n.cfg.nntp_tls;
    if (mode != "off" && mode != "auto" && mode != "starttls" && mode != "on") {
        core::caller_print(n, "(error) nntp_tls is not one of off, auto, starttls or on.\n");
        return -1;
    }
    if (tcp_connect(n, n.cfg.nntp, mode == "on" ? "nntps" : "nntp") < 0) {
        core::caller_printf(n, "(error) Failure opening connection, code %d.\n", -1);
        return -1;
    }
    c.connected = true;
    int s = nntp_status(n);
    // A transit server hands a reader over on MODE READER; its answer is then the greeting
    // that counts. A server that does not know the command keeps its own.
    if (s == 200 || s == 201) {
        int m = command(n, "MODE READER");
        if (m == 200 || m == 201 || m == 502 || m < 0) s = m;
    }
    switch (s) {
        case 200:
            break;
        case 201:
            core::caller_print(n,
                               "NOTE: This machine does not have permission to post articles.\n");
            core::caller_print(n, "      Please don't waste your time trying.\n\n");
            break;
        case 502:
            core::caller_printf(n, "(error) No permission to use %s NNTP server\n",
                                listing_text(n.cfg.nntp).c_str());
            nntp_drop(n);
            return -1;
        default:
            // A lost connection has told its own reason.
            if (s >= 0) core::caller_printf(n, "(error) Unexpected server response: %d\n", s);
            nntp_drop(n);
            return -1;
    }
    if (!secure(n) || (!n.cfg.nntp_user.empty() && !log_in(n))) {
        nntp_drop(n);
        return -1;
    }
    // A login can open more of the server: what it offers is asked again.
    if (!n.cfg.nntp_user.empty()) read_capabilities(n);
    return c.connected ? 0 : -1;
}

void close_(context& n) {
    auto& c = nntp_of(n);
    if (!c.connected) return;
    c.connected = false;
    if (nntp_send(n, "QUIT") == 0) {
        std::string line;
        (void)c.connection.read_line(line, nntp_line_limit, wait_ms(n));
    }
    nntp_drop(n);
}

void range_(context& n) {
    config::forum_entry* f = n.msg.forums.current();
    if (!f) return;
    f->low = f->high = 0;
    if (nntp_send(n, core::format_text(600, "GROUP %s", f->name.c_str())) < 0 ||
        nntp_read_line(n) < 0) {
        core::caller_print(n, "rangeNNTP(): get_server failed\n");
        return;
    }
    auto& c = nntp_of(n);
    group_figures g = parse_group_reply(c.line);
    f->low = g.low;
    f->high = g.high;
    // GROUP puts the server's pointer on the first article.
    c.server_article = reply_status(c.line) == 211 && g.high > 0 ? g.low : 0;
}

int read_(context& n, std::int32_t number, const std::string* path) {
    auto& c = nntp_of(n);
    message_view view(n);
    clear_headers(n);
    platform::file out;
    if (path) {
        platform::result<platform::file> f =
            platform::file::open(*path, platform::open_mode::create);
        if (!f || !f->truncate(0)) {
            core::log_error(n, "readnntp", *path, f ? EIO : f.error().error);
            return 0;
        }
        out = std::move(*f);
        // Nothing is shown while the header lines are parsed.
        n.msg.hdr.display.stop_count = 1;
    }
    if (command(n, core::format_text(64, "ARTICLE %ld", static_cast<long>(number))) != 220)
        return 0;
    c.server_article = number;
    std::string text;  // the file's bytes, written in large pieces
    bool written = true;
    // What went wrong with the copy, as told: a full disk is told as one.
    platform::failure copy_failure{"write", path ? *path : std::string(), EIO};
    auto write_out = [&](platform::status w) {
        if (w) return;
        written = false;
        copy_failure = w.error();
    };
    reply_limit rest;
    bool ok = read_block(
        n,
        [&](std::string_view line) {
            // A display the caller stopped still reads the article to its end, within a wait.
            if (show_line(view, line) && !path) rest.start(n);
            if (path && written) {
                text.append(line);
                text.push_back('\n');
                if (text.size() >= 64 * 1024) {
                    write_out(out.append(text));
                    text.clear();
                }
            }
            if (path && !written) rest.start(n);
        },
        &rest);
    if (!ok) core::caller_print(n, "readNNTP(): get_server failed\n");
    if (path) {
        if (written && !text.empty()) write_out(out.append(text));
        if (platform::status closed = out.close(); written) write_out(std::move(closed));
        if (!written) {
            copy_failure.path = *path;
            core::log_failure(n, "readnntp", copy_failure);
        }
    }
    n.out.output_break_mode = 0;
    save_previous_headers(n);
    n.msg.hdr.display_mode = 0;
    // A copy cut short is no article to quote or to send on.
    if (path && (!ok || !written)) return 0;
    return 1;
}

// The nearest article beyond (or before) number, asked of the server with LISTGROUP over
// widening ranges; -1 when the server does not take a range, 0 when there is none.
std::int32_t search(context& n, std::int32_t number, int direction) {
    auto& c = nntp_of(n);
    const config::forum_entry* f = n.msg.forums.current();
    if (!f || f->high <= 0) return 0;
    std::int64_t width = 128;
    std::int64_t from = number;
    for (;;) {
        std::int64_t first, last;
        if (direction > 0) {
            first = from + 1;
            last = std::min<std::int64_t>(first + width - 1, f->high);
            if (first > f->high) return 0;
        } else {
            last = from - 1;
            first = std::max<std::int64_t>(last - width + 1, std::max(1, f->low));
            if (last < std::max(1, f->low)) return 0;
        }
        int s = command(
            n, core::format_text(700, "LISTGROUP %s %lld-%lld", f->name.c_str(),
                                 static_cast<long long>(first), static_cast<long long>(last)));
        if (s < 0) return 0;
        if (s != 211) {
            c.listgroup_refused = true;
            return -1;
        }
        c.server_article = 0;  // LISTGROUP puts it on the group's first article
        std::int32_t found = 0;
        // A server that ignores the range lists the whole group: only the range counts.
        reply_limit whole;
        whole.start(n);
        bool ok = read_block(
            n,
            [&](std::string_view line) {
                std::int32_t v = reply_number(line);
                if (v < first || v > last) return;
                if (direction > 0 ? (found == 0 || v < found) : v > found) found = v;
            },
            &whole);
        if (!ok) return 0;
        if (found) return found;
        if (direction > 0)
            from = last;
        else
            from = first;
        width = std::min<std::int64_t>(width * 8, 1 << 20);
    }
}

std::int32_t stat_(context& n, std::int32_t number, int direction) {
    auto& c = nntp_of(n);
    auto& current = n.msg.forums.current_article;
    int s = command(n, core::format_text(64, "STAT %ld", static_cast<long>(number)));
    if (s == 223) {
        current = number;
        c.server_article = number;
        return number;
    }
    if (s < 0) return 0;
    // NEXT and LAST move from the server's own pointer: right only when it is on the article
    // next to the one asked for. Elsewhere the server is asked which articles it has there.
    if (c.server_article == 0 || c.server_article != number - (direction > 0 ? 1 : -1)) {
        if (!c.listgroup_refused) {
            std::int32_t found = search(n, number, direction);
            if (found > 0) {
                current = found;
                // The server's pointer goes with it, for the next NEXT or LAST.
                if (command(n, core::format_text(64, "STAT %ld", static_cast<long>(found))) == 223)
                    c.server_article = found;
                return found;
            }
            if (found == 0) return 0;
        }
    }
    s = command(n, direction > 0 ? "NEXT" : "LAST");
    if (s != 223) return 0;
    std::vector<std::string_view> w = reply_words(c.line);
    std::int32_t found = w.size() > 1 ? reply_number(w[1]) : 0;
    if (found <= 0) return 0;
    current = found;
    c.server_article = found;
    return found;
}

int post_(context& n, std::string_view, const std::string& article) {
    auto& c = nntp_of(n);
    platform::result<std::string> text = platform::read_file(article);
    if (!text) return -1;
    int s = command(n, "POST");
    if (s != 340) {
        if (s >= 0)
            core::caller_printf(n, "(error) %s\n", listing_text(reply_message(c.line)).c_str());
        return -1;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        nntp_send_text(n, line);
    }
    s = command(n, ".");
    if (s == 240) return 1;
    if (s >= 0) core::caller_printf(n, "(error) %s\n", listing_text(reply_message(c.line)).c_str());
    return -1;
}

void list_(context& n, std::string_view header_name, std::int32_t first, std::int32_t last) {
    auto& c = nntp_of(n);
    // The caller's header name goes into the command as one word, or not at all.
    if (!is_command_word(header_name) || first > last) return;
    const int field = overview_field(header_name);
    bool shown = true;  // false once the caller stopped the listing: the rest is read unshown
    reply_limit rest;   // started with the stop
    auto print = [&](std::string_view line) {
        if (!shown) return;
        n.out.output_break_mode = 1;
        // As "%s\n" would print it (a line of the caller's output holds 1023 characters),
        // without a format for every line of a long listing.
        std::string out = listing_text(line);
        if (out.size() > 1023) out.resize(1023);
        out.push_back('\n');
        if (core::caller_print(n, out)) {
            shown = false;
            rest.start(n);
        }
    };
    auto overview = [&](const char* verb) {
        int s = command(n, core::format_text(128, "%s %ld-%ld", verb, static_cast<long>(first),
                                             static_cast<long>(last)));
        if (s != 224) return s;
        std::string value;
        if (!read_block(
                n,
                [&](std::string_view line) {
                    std::int32_t number = 0;
                    if (!overview_value(line, field, number, value)) return;
                    // Put together in place: formatted, every line would take (and clear) a
                    // buffer as long as the longest line the server may send.
                    std::string shown = std::to_string(number);
                    shown += ' ';
                    shown += value.empty() ? std::string_view("(none)") : std::string_view(value);
                    print(shown);
                },
                &rest))
            core::caller_print(n, "listNNTP(): get_server failed\n");
        return s;
    };
    if (field > 0 && c.has_over) {
        if (overview("OVER") == 224) {
            n.out.output_break_mode = 0;
            return;
        }
        if (!c.connected) return;
    }
    int s = 500;
    if (!c.xhdr_unknown) {
        std::string cmd = "XHDR ";
        cmd.append(header_name);
        cmd += core::format_text(64, " %ld-%ld", static_cast<long>(first), static_cast<long>(last));
        s = command(n, cmd);
        if (s == 221) {
            if (!read_block(n, print, &rest))
                core::caller_print(n, "listNNTP(): get_server failed\n");
        } else if (s == 500) {
            c.xhdr_unknown = true;
        }
    }
    // A server without XHDR may still have the overview of older servers.
    if (s == 500 && field > 0 && c.connected) (void)overview("XOVER");
    n.out.output_break_mode = 0;
}

void peek_(context& n, std::int32_t number) {
    auto& c = nntp_of(n);
    clear_headers(n);
    if (command(n, core::format_text(64, "HEAD %ld", static_cast<long>(number))) != 221) return;
    c.server_article = number;
    reply_limit whole;
    whole.start(n);
    if (!read_block(
            n, [&](std::string_view line) { parse_header_line(n, line); }, &whole))
        core::caller_print(n, "peekNNTP(): get_server failed\n");
}

const news_ops nntp_table{open_, close_, read_, range_, stat_, post_, list_, peek_};

}  // namespace

const news_ops& nntp_ops() {
    return nntp_table;
}

void nntp_drop(context& n) {
    auto& c = nntp_of(n);
    c.connection.close();
    c.connected = false;
    c.pending.clear();
    c.server_article = 0;
    c.has_over = c.has_starttls = false;
}

int tcp_connect(context& n, const std::string& setting, std::string_view service) {
    auto& c = nntp_of(n);
    // The sockets and the resolver are always there: the old check for a network driver has
    // nothing to look at, and the stack needs no start.
    debug_tcp(n, "sock_init\n");
    std::optional<unsigned short> service_default = service_port(service);
    if (!service_default) {
        core::caller_printf(n, "tcp: Unknown service, %s", std::string(service).c_str());
        return -1;
    }
    server_name server = parse_server_setting(setting);
    if (n.cfg.debug_tcp) core::caller_printf(n, "resolve(%s)\n", listing_text(server.host).c_str());
    if (!server.valid) {
        core::caller_printf(n, "tcp: Could not resolve \"%s\"\n", listing_text(setting).c_str());
        return -1;
    }
    const unsigned short port = server.port.value_or(*service_default);
    platform::result<std::vector<platform::tcp_address>> found =
        platform::tcp_connection::resolve(server.host, port);
    if (!found) {
        core::caller_printf(n, "tcp: Could not resolve \"%s\"\n",
                            listing_text(server.host).c_str());
        return -1;
    }
    platform::failure last{"connect", server.host, EHOSTUNREACH};
    for (const platform::tcp_address& a : *found) {
        if (n.cfg.debug_tcp) core::caller_printf(n, "tcp_open %s\n", a.hex().c_str());
        debug_tcp(n, "sock_wait_established\n");
        platform::result<platform::tcp_connection> t =
            platform::tcp_connection::connect_to(a, wait_ms(n));
        if (t) {
            c.connection = std::move(*t);
            c.pending.clear();
            c.line.clear();
            return service == "nntps" && !start_tls(n, server.host) ? -1 : 0;
        }
        last = t.error();
    }
    core::log_line(n, "errors",
                   core::format_text(600, "nntp: %s port %u: %s", server.host.c_str(),
                                     static_cast<unsigned>(port), last.text().c_str()));
    core::caller_print(n, last.operation == "establish"
                              ? "TCP socket error.\n"
                              : "tcp: Connection to NNTP server failed\n");
    return -1;
}

int nntp_send(context& n, std::string_view line) {
    auto& c = nntp_of(n);
    debug_sent(n, line);
    std::string bytes = std::move(c.pending);
    c.pending.clear();
    bytes.append(line);
    bytes.append("\r\n");
    c.line.assign(line);
    if (!c.connection.is_open()) return -1;
    if (!c.connection.send(bytes, wait_ms(n))) {
        c.connection.close();
        return -1;
    }
    return 0;
}

void nntp_send_text(context& n, std::string_view line) {
    auto& c = nntp_of(n);
    if (n.cfg.debug_nntp) debug_sent(n, line);
    append_stuffed(c.pending, line);
}

int nntp_read_line(context& n) {
    return nntp_read_line_within(n, wait_ms(n));
}

int nntp_read_line_within(context& n, int wait) {
    auto& c = nntp_of(n);
    c.line.clear();
    if (!c.connection.is_open()) {
        core::caller_print(n, "(error) Connection to NNTP server lost.\n");
        nntp_drop(n);
        return -1;
    }
    platform::tcp_connection::line_end e = c.connection.read_line(c.line, nntp_line_limit, wait);
    switch (e) {
        case platform::tcp_connection::line_end::line:
            if (n.cfg.debug_nntp)
                core::caller_printf(n, "<<< /%s/\n", listing_text(c.line).c_str());
            return 0;
        case platform::tcp_connection::line_end::too_long:
            core::caller_print(n, "(error) A line from the NNTP server was too long.\n");
            break;
        case platform::tcp_connection::line_end::timed_out:
            core::caller_printf(n, "(error) The NNTP server did not answer within %d seconds.\n",
                                n.cfg.nntp_timeout > 0 ? n.cfg.nntp_timeout : 24 * 3600);
            break;
        case platform::tcp_connection::line_end::closed:
        case platform::tcp_connection::line_end::failed:
            core::caller_print(n, "(error) Connection to NNTP server lost.\n");
            break;
    }
    c.line.clear();
    nntp_drop(n);
    return -1;
}

int nntp_status(context& n) {
    if (nntp_read_line(n) < 0) return -1;
    int s = reply_status(nntp_of(n).line);
    if (s < 0) {
        core::caller_print(n, "(error) The NNTP server's reply makes no sense.\n");
        nntp_drop(n);
    }
    return s;
}

}  // namespace kestle::messages
