// The message header set through which every article and letter is read, composed and written,
// and what is done with message text: display to the caller, copying, quoting, reply headers,
// Message-IDs, the header editor and the short date of listings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform/files.h"

namespace kestle::messages {

struct context;

inline constexpr std::size_t header_count = 31;
inline constexpr std::size_t header_value_limit = 80;  // what a stored line gives a value
inline constexpr std::size_t typed_value_limit = 84;   // what an input line holds
inline constexpr std::size_t stored_line_limit = 511;  // stored text is read in pieces of this

// The flags of a header entry.
inline constexpr int header_ignore = 1;  // hidden in normal display
inline constexpr int header_alter = 2;   // offered in the header editor
inline constexpr int header_fixed = 4;   // never offered in the header editor

// The entries of the table, in its order (which is also the order headers are written in).
enum class header : std::uint8_t {
    received,
    to,
    cc,
    path,
    newsgroups,
    subject,
    keywords,
    summary,
    return_path,
    from,
    errors_to,
    reply_to,
    followup_to,
    comments,
    control,
    distribution,
    message_id,
    references,
    date,
    expires,
    sender,
    in_reply_to,
    priority,
    organization,
    approved,
    lines,
    content_type,
    xref,
    x_mailer,
    nntp_posting_host,
    article_id
};

struct header_entry {
    std::string_view name;
    int flags = 0;
    std::string value;  // empty when the header is absent
};

// The values of the message shown last, for replies and followups.
struct previous_headers {
    std::string newsgroups, subject, keywords, references, from, reply_to, followup_to, message_id;
};

// Reset before each message is shown.
struct display_state {
    bool in_body = false;
    int stop_count = 0;  // not zero once the caller has stopped the display
    int lines_shown = 0;
    bool hide = false;  // the current header (and its continuation lines) is hidden
};

// A message body: the editor's buffer (kind 0) or a region of a file (kind 1; length 0 runs to
// the first line that begins with byte 1, or the end of the file).
struct text_ref {
    int kind = 0;
    std::string path;
    long start = 0;
    long length = 0;
};

// The line editor's buffer: lines numbered from 1 to edit_count, at most edit_max of them and
// at most 84 characters each. The editor itself belongs to the posting work; quoting fills the
// buffer here.
struct editor_buffer {
    explicit editor_buffer(int buflines = 256);
    std::string& line(int number);  // 1 .. edit_max
    const std::string& line(int number) const;
    int edit_count = 0;
    int edit_max = 254;  // buflines - 2

  private:
    std::vector<std::string> lines_;
};

struct header_state {
    std::array<header_entry, header_count> table;
    previous_headers previous;
    display_state display;
    int display_mode = 0;  // 0 normal, 1 full headers, 2 rotated letters
    std::string current_article_path;
    int message_id_sequence = 0;
    bool envelope_requested = false;
    // The messages read now are a news server's spool articles (a USENET forum's), which it may
    // keep in wire format; set by the spool for the length of one operation.
    bool news_server_articles = false;  // mail delivery wants a "From " line on the next write
    // The value of one entry.
    std::string& operator[](header h) { return table[static_cast<std::size_t>(h)].value; }
    const std::string& operator[](header h) const {
        return table[static_cast<std::size_t>(h)].value;
    }
};

// Start-up: the names and flags, with the ignore and alter lists of the static file, and the
// editor's buffer of buflines. It may be called again (it starts from the table's own flags each
// time): the node calls it when it is put together, and start-up again once the static file
// has been read.
void init_headers(context& n);
void clear_headers(context& n);
// Recognises one stored line into the set; the entry it filled, or null.
header_entry* parse_header_line(context& n, std::string_view line);
// The value of the entry of that name (case ignored), or null.
std::string* header_value(context& n, std::string_view name);
// 1 when any header value holds the text, case ignored.
int headers_contain(const context& n, std::string_view text);
void ask_headers(context& n, const std::vector<std::string>& names);

// Shows a stored message from an offset, up to the end of the file or a line that begins with
// byte 1; -1 when it cannot be read. What is shown passes the terminal filter
// (terminal_filter.h): a stranger's text cannot steer the caller's terminal. A device or a pipe
// is refused.
int show_message_file(context& n, const std::string& path, long start);
int show_message_stream(context& n, platform::file& f, long start, const std::string& path);
// Fills the header set from a stored message without showing it. It reads no further than the
// region's length (when it has one) or the separator line of the next message.
void read_header_block(context& n, const text_ref& region);

void save_previous_headers(context& n);
void prepare_reply_headers(context& n);
void quote_into_editor(context& n, const text_ref& region);

// Writes the header block and the body: mode 0 and 1 create or replace (1 for LOCAL forums,
// with the comment line), mode 2 appends. 0, or -1 on failure. A new or replaced file is written
// aside and renamed into place; an append that fails is taken out again whole, so a crash or a
// full disk never leaves half a message behind.
int write_message(context& n, const text_ref& body, const std::string& path, int mode);
// Writes a new message (mode 0, or 1 with the comment line) under a name nobody has: it is
// written aside and put under the name only while the name is free, so that an article another
// node numbered the same in the meantime is never written over, and a crash or a full disk leaves
// nothing under the name. 0; 1 when the name is taken (nothing written); -1 on failure (logged).
int write_new_message(context& n, const text_ref& body, const std::string& path, int mode);
// Appends a text to a file, opened "ab", "a" or "w". 0, or -1 on failure. Text files are
// written with line feeds: a text-mode copy ("a", "w") takes the CR out of CR LF; a binary one
// keeps every byte.
int append_text(context& n, const std::string& path, const text_ref& text,
                std::string_view open_mode);
// The bytes write_message (mode 2) and append_text would add to a file, for a writer that
// stores them itself (a folder): the whole message, or a body's text with every byte kept.
// False (logged) when the body cannot be read.
bool message_bytes(context& n, const text_ref& body, std::string& out);
bool text_bytes(context& n, const text_ref& text, std::string& out);
// Completes Message-ID, Reply-To, Organization, From (with the template, when given) and Date.
void fill_default_headers(context& n, const std::string* from_template);
std::string make_message_id(context& n);
void edit_headers(context& n);

// The 9-character date of listings from a Date value.
std::string listing_date(std::string_view date);
void rotate_letters(std::string& line);
// 1 (and the error-log line) when the open file is a character device.
int refuse_device(context& n, const platform::file& f);
// The same for a name, before it is opened: a character device, or a pipe (which would hang the
// call until somebody else opened its other end).
int refuse_device(context& n, const std::string& path);

// A header value as listings show it (Subject, From): without any control byte (C0, DEL, ESC,
// the UTF-8 C1 forms), so that a stranger's header cannot steer the caller's terminal. Bytes
// 0x80..0xFF stay: they are letters of the boards' character set.
std::string listing_text(std::string_view value);

}  // namespace kestle::messages
