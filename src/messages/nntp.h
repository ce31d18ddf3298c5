// The NNTP client: the news operations of NNTP forums against the news server of the nntp
// setting, over one connection opened on first use and kept for the whole call, and the small
// transport under them (connecting, sending commands and article lines, reading reply lines
// with a bound on their length and on the wait).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/platform/tcp_client.h"

namespace kestle::messages {

struct context;
struct news_ops;

struct nntp_state {
    platform::tcp_connection connection;
    bool connected = false;
    std::string line;     // the command sent last or the reply line read last
    std::string pending;  // article lines sent without a flush, out with the next command
    // What the server said of itself after the greeting (CAPABILITIES), and learnt on the way.
    bool has_over = false;
    bool has_starttls = false;
    bool xhdr_unknown = false;       // XHDR was answered as an unknown command
    bool listgroup_refused = false;  // LISTGROUP with a range is not understood
    // The article the server's own pointer is at (what NEXT and LAST move from); 0: not known.
    std::int32_t server_article = 0;
};

const news_ops& nntp_ops();

// The transport. tcp_connect: 0 when connected (the connection is in n.msg.nntp), -1 with the
// reason printed. The service names the port when the setting gives none.
int tcp_connect(context& n, const std::string& host, std::string_view service);
// A line and CR LF, then everything goes out (with the article lines sent before it); 0, or -1
// when the connection failed (the next read reports it).
int nntp_send(context& n, std::string_view line);
// An article line, held until the next nntp_send: the whole article goes in one write.
void nntp_send_text(context& n, std::string_view line);
// One reply line into n.msg.nntp.line: 0, or -1 when the connection was lost, the server kept
// silent past nntp_timeout or sent a line too long to keep (each told, the connection dropped).
int nntp_read_line(context& n);
// The same within wait milliseconds (what is left of a reply's time).
int nntp_read_line_within(context& n, int wait);
// A reply line's status; -1 when the read failed or the line is no reply.
int nntp_status(context& n);

// Drops the connection without a word to the server: the next news_open makes a new one.
void nntp_drop(context& n);

}  // namespace kestle::messages
