// Writing messages: the header block and the body, the copying of message text between files,
// the default headers of a new message, and quoting a message into the editor for a reply.
#include <algorithm>
#include <cerrno>
#include <string>

#include "core/dates.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/headers.h"
#include "messages/stored_lines.h"
#include "shell/templates.h"

namespace kestle::messages {
namespace {

constexpr std::size_t copy_buffer = 8192;
constexpr std::size_t template_limit = 256;
constexpr std::size_t value_buffer = 88;  // what a header value holds

// Text files are written with line feeds alone; a copy in text mode takes the CR out of CR LF.
void to_text_mode(std::string& s, std::size_t from) {
    std::size_t out = from;
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        s[out++] = s[i];
    }
    s.resize(out);
}

// One line of text: a value or an expansion never carries a line end of its own into a header
// block, where it would end the block early or add a header nobody wrote.
std::string_view one_line(std::string_view s) {
    return s.substr(0, s.find_first_of("\r\n"));
}

std::string expanded(context& n, std::string_view tmpl, std::size_t limit) {
    std::string out;
    shell::expand_template(n, tmpl, &out, limit);
    return out;
}

// The text of a region of a file, appended to out: with a length, that many bytes (as far as the
// file goes), in text mode only up to the first byte 0 or 1 of the last, partial buffer; with
// length 0, line by line up to the line that begins with byte 1. False (logged) on a failure.
bool read_region(context& n, const text_ref& t, bool binary, std::string& out) {
    if (refuse_device(n, t.path)) return false;
    platform::result<platform::file> src = platform::file::open(t.path, platform::open_mode::read);
    if (!src) {
        core::log_failure(n, "append", src.error());
        return false;
    }
    if (t.start < 0) {
        core::log_error(n, "append", t.path, EINVAL);
        return false;
    }
    const std::size_t from = out.size();
    if (t.length > 0) {
        const auto length = static_cast<std::size_t>(t.length);
        std::string buffer(copy_buffer, '\0');
        std::size_t copied = 0;
        bool at_end = false;
        while (!at_end && copied + copy_buffer <= length) {
            platform::result<std::size_t> got = src->read_at(
                t.start + static_cast<std::int64_t>(copied), buffer.data(), copy_buffer);
            if (!got) {
                core::log_failure(n, "append", got.error());
                return false;
            }
            copied += *got;
            at_end = *got < copy_buffer;
            // A short read is the file's end: that piece is the last one, and in text mode it
            // ends at its first byte 0 or 1 as the last piece of the region does.
            std::string_view piece(buffer.data(), *got);
            if (at_end && !binary)
                piece = piece.substr(0, piece.find_first_of(std::string_view("\0\1", 2)));
            out.append(piece);
        }
        if (!at_end && copied < length) {
            // Only what the file holds is copied: a region that runs past the end of the file
            // gives no bytes that were never there.
            std::size_t rest = length - copied;
            platform::result<std::size_t> got =
                src->read_at(t.start + static_cast<std::int64_t>(copied), buffer.data(), rest);
            if (!got) {
                core::log_failure(n, "append", got.error());
                return false;
            }
            std::string_view piece(buffer.data(), *got);
            if (!binary) piece = piece.substr(0, piece.find_first_of(std::string_view("\0\1", 2)));
            out.append(piece);
        }
    } else {
        platform::line_reader lines(*src, t.start);
        std::string piece;
        bool line_start = true;
        while (lines.next_piece(piece, stored_line_limit)) {
            if (line_start && piece[0] == '\x01') break;
            out += piece;
            line_start = piece.back() == '\n';
        }
        if (lines.failed()) {
            core::log_error(n, "append", t.path, EIO);
            return false;
        }
    }
    if (!binary) to_text_mode(out, from);
    return true;
}

// The text of a body (the editor's lines, or a region) appended to out.
bool body_text(context& n, const text_ref& t, bool binary, std::string& out) {
    if (t.kind == 0) {
        const editor_buffer& e = n.msg.edit;
        for (int i = 1; i <= e.edit_count && i <= e.edit_max; ++i) {
            out += e.line(i);
            out.push_back('\n');
        }
        return true;
    }
    return read_region(n, t, binary, out);
}

void report_write(context& n, std::string_view label, const platform::failure& f,
                  const std::string& path) {
    if (f.disk_full())
        core::log_disk_full(n, "append", path);
    else
        core::log_error(n, label, path, f.error);
}

// Adds text to the end of a file; a write that fails part-way is taken back out again, so the
// file never keeps half a message.
int append_to(context& n, const std::string& path, std::string_view text,
              std::string_view open_label) {
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::append);
    if (!f) {
        core::log_error(n, open_label, path, f.error().error);
        return -1;
    }
    if (refuse_device(n, *f)) return -1;
    if (platform::status s = f->append(text); !s) {
        report_write(n, "append", s.error(), path);
        return -1;
    }
    if (platform::status s = f->close(); !s) {
        report_write(n, "append", s.error(), path);
        return -1;
    }
    return 0;
}

// A whole new file: written aside and renamed over the name, so that a crash never leaves half
// an article under it.
int replace_with(context& n, const std::string& path, std::string_view text,
                 std::string_view label) {
    if (platform::status s = platform::replace_file(path, text); !s) {
        report_write(n, label, s.error(), path);
        return -1;
    }
    return 0;
}

}  // namespace

int append_text(context& n, const std::string& path, const text_ref& text,
                std::string_view open_mode) {
    if (refuse_device(n, path)) return -1;
    const bool binary = open_mode.find('b') != std::string_view::npos;
    const bool whole = !open_mode.empty() && open_mode[0] == 'w';
    std::string bytes;
    if (!whole) {
        // The file is looked at first, as it is opened first: one that cannot take the text is
        // reported before its source is read.
        platform::result<platform::file> f =
            platform::file::open(path, platform::open_mode::append);
        if (!f) {
            core::log_error(n, "append", path, f.error().error);
            return -1;
        }
    }
    if (!body_text(n, text, binary, bytes)) return -1;
    return whole ? replace_with(n, path, bytes, "append") : append_to(n, path, bytes, "append");
}

namespace {

// The whole message as write_message writes it: the envelope line when one was asked for, the
// header block (with the comment line in mode 1), the empty line and the body. False (logged)
// when the body cannot be read.
bool compose_message(context& n, const text_ref& body, int mode, bool envelope, std::string& text) {
    auto& h = n.msg.hdr;
    if (envelope && !n.cfg.uucpfrom.empty()) {
        std::string sender = expanded(n, n.cfg.uucpfrom, template_limit);
        std::string date = core::date_text(n, 3, -1);
        text += core::format_text(512, "From %s  %s\n", std::string(one_line(sender)).c_str(),
                                  date.c_str());
    }
    for (std::size_t i = 0; i < header_count; ++i) {
        const header_entry& e = h.table[i];
        if (!e.value.empty()) {
            text += e.name;
            text += ": ";
            text += one_line(e.value);
            text += '\n';
        }
        if (mode == 1 && i == static_cast<std::size_t>(header::comments) &&
            !n.cfg.comment.empty()) {
            std::string comment(one_line(expanded(n, n.cfg.comment, template_limit)));
            // An empty expansion would end the header block here.
            if (!comment.empty()) text += comment + "\n";
        }
    }
    text += '\n';
    return body_text(n, body, true, text);
}

}  // namespace

int write_message(context& n, const text_ref& body, const std::string& path, int mode) {
    auto& h = n.msg.hdr;
    // The envelope line was asked for this write only, whether or not one is written.
    const bool envelope = h.envelope_requested;
    h.envelope_requested = false;
    if (refuse_device(n, path)) return -1;
    std::string text;
    if (!compose_message(n, body, mode, envelope, text)) return -1;
    if (mode == 2) return append_to(n, path, text, "write text");
    return replace_with(n, path, text, "write text");
}

bool message_bytes(context& n, const text_ref& body, std::string& out) {
    const bool envelope = n.msg.hdr.envelope_requested;
    n.msg.hdr.envelope_requested = false;
    return compose_message(n, body, 2, envelope, out);
}

bool text_bytes(context& n, const text_ref& text, std::string& out) {
    return body_text(n, text, true, out);
}

int write_new_message(context& n, const text_ref& body, const std::string& path, int mode) {
    auto& h = n.msg.hdr;
    const bool envelope = h.envelope_requested;
    h.envelope_requested = false;
    std::string text;
    if (!compose_message(n, body, mode == 1 ? 1 : 0, envelope, text)) return -1;
    platform::status s = platform::publish_new_file(path, text);
    if (s) return 0;
    if (s.error().error == EEXIST) return 1;
    report_write(n, "write text", s.error(), path);
    return -1;
}

void fill_default_headers(context& n, const std::string* from_template) {
    auto& h = n.msg.hdr;
    if (h[header::message_id].empty()) h[header::message_id] = make_message_id(n);
    if (h[header::reply_to].empty())
        h[header::reply_to] = one_line(expanded(n, n.cfg.replyto, value_buffer));
    if (h[header::organization].empty())
        h[header::organization] = one_line(expanded(n, n.cfg.organ, value_buffer));
    if (h[header::from].empty() && from_template)
        h[header::from] = one_line(expanded(n, *from_template, value_buffer));
    if (h[header::date].empty()) h[header::date] = core::date_text(n, 3, -1);
}

void quote_into_editor(context& n, const text_ref& region) {
    if (region.kind != 1 || region.start < 0 || refuse_device(n, region.path)) return;
    platform::result<platform::file> f =
        platform::file::open(region.path, platform::open_mode::read);
    if (!f) return;
    auto& e = n.msg.edit;
    // The first quoted line is line 3 (a buffer too small for that quotes nothing).
    e.edit_count = std::min(2, e.edit_max);
    const std::int64_t end = region.length > 0 ? region.start + region.length : -1;
    stored_lines lines(*f, region.start);
    if (n.msg.hdr.news_server_articles && region.start == 0 && in_wire_format(*f))
        lines.undo_dot_stuffing();
    std::string piece;
    bool more = false;
    // The header block ends at an empty line; a separator there means there is no body.
    while ((more = lines.next(piece))) {
        if (end >= 0 && lines.piece_start() >= end) {
            more = false;
            break;
        }
        if (piece.empty() || is_separator(lines, piece)) break;
    }
    if (more && !is_separator(lines, piece)) {
        while (e.edit_count < e.edit_max && lines.next(piece)) {
            if (end >= 0 && lines.piece_start() >= end) break;
            if (is_separator(lines, piece)) break;
            e.line(++e.edit_count) =
                core::format_text(128, "%.6s %.77s", n.cfg.quote.c_str(), piece.c_str());
        }
    }
    (void)f->close();

    e.line(1) = core::format_text(128, "%s writes:", n.msg.hdr.previous.from.c_str())
                    .substr(0, typed_value_limit);
    if (e.edit_max >= 2) e.line(2).clear();
    // The empty line after the quote, where the answer begins.
    if (e.edit_count < e.edit_max) e.line(++e.edit_count).clear();

    prepare_reply_headers(n);
    core::caller_printf(n, "\nNOTE - Please delete any unnecessary text in the\n");
    core::caller_printf(n, "       quoted message, as it tends to get annoying...\n");
}

}  // namespace kestle::messages
