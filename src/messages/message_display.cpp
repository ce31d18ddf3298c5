// Showing a stored message to the caller (hidden headers, full headers, rotated letters, form
// feeds and pages, the caller's stop keys, the terminal filter), reading a header block without
// showing it, and the refusal of devices.
#include <cerrno>
#include <string>

#include "core/logs.h"
#include "core/output.h"
#include "messages/context.h"
#include "messages/headers.h"
#include "messages/message_view.h"
#include "messages/stored_lines.h"

namespace kestle::messages {

message_view::message_view(context& n) : n_(n) {
    n.msg.hdr.display = display_state{};
    filter_.reset();
}

int message_view::take(std::string line, bool ends_line) {
    auto& h = n_.msg.hdr;
    auto& d = h.display;
    if (!d.in_body) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
            header_entry* e = parse_header_line(n_, line);
            if (e && h.display_mode != 1) d.hide = (e->flags & header_ignore) != 0;
        }
        if (!d.stop_count && (h.display_mode == 1 || !d.hide || line.empty()))
            show(line, ends_line);
        else if (ends_line)
            drop_line();
        if (line.empty()) d.in_body = true;
        return d.stop_count;
    }
    if (d.stop_count) return d.stop_count;
    if (!line.empty() && line[0] == '\f') {
        core::caller_print(n_, "^L\n");
        if (!core::more_prompt(n_)) return ++d.stop_count;
        d.lines_shown = 0;
        line[0] = '\r';
    }
    if (h.display_mode == 2) rotate_letters(line);
    show(line, ends_line);
    return d.stop_count;
}

void message_view::show(const std::string& line, bool ends_line) {
    auto& d = n_.msg.hdr.display;
    std::string out;
    filter_.feed(line, out);
    if (ends_line) filter_.end_line(out);
    std::size_t length = out.size();
    out.push_back('\n');
    n_.out.output_break_mode = 1;
    int key = core::caller_print(n_, out);
    d.lines_shown += static_cast<int>(length / 80) + 1;
    if (key) {
        ++d.stop_count;
        return;
    }
    if (d.lines_shown >= n_.out.lines_per_page) {
        d.lines_shown = 0;
        if (!core::more_prompt(n_)) ++d.stop_count;
    }
}

void message_view::drop_line() {
    std::string none;
    filter_.end_line(none);
}

namespace {

bool is_device(platform::file_kind k) {
    return k == platform::file_kind::character_device || k == platform::file_kind::fifo;
}

void log_device(context& n) {
    core::log_line(n, "errors", "Attempt to read/write a device");
}

// Shows the message from start on an open file. False on a read failure (logged).
bool show_from(context& n, const platform::file& f, long start, const std::string& path) {
    message_view view(n);
    stored_lines lines(f, start);
    // A whole article a news server stored in wire format reads as the server would send it.
    if (n.msg.hdr.news_server_articles && start == 0 && in_wire_format(f))
        lines.undo_dot_stuffing();
    std::string piece;
    while (lines.next(piece)) {
        if (is_separator(lines, piece)) break;
        if (view.take(piece, lines.ended_line())) break;
    }
    bool ok = !lines.failed();
    if (!ok) core::log_error(n, "read text", path, EIO);
    n.out.output_break_mode = 0;
    return ok;
}

// What follows the display of a message, whether it went well or not.
void after_display(context& n, const std::string& path) {
    save_previous_headers(n);
    n.msg.hdr.current_article_path = path;
    n.msg.hdr.display_mode = 0;
}

}  // namespace

int refuse_device(context& n, const platform::file& f) {
    if (platform::kind_of(f.path()) != platform::file_kind::character_device) return 0;
    log_device(n);
    return 1;
}

int refuse_device(context& n, const std::string& path) {
    if (!is_device(platform::kind_of(path))) return 0;
    log_device(n);
    return 1;
}

int show_message_file(context& n, const std::string& path, long start) {
    clear_headers(n);
    // A device or a pipe is never opened for a message: it could hang the call or never end.
    if (refuse_device(n, path)) {
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    if (platform::is_directory(path)) {
        core::log_error(n, "read text", path, EISDIR);
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        core::log_error(n, "read text", path, f.error().error);
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    if (start < 0) {
        core::log_error(n, "read text fseek", path, EINVAL);
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    bool ok = show_from(n, *f, start, path);
    (void)f->close();
    after_display(n, path);
    return ok ? 0 : -1;
}

int show_message_stream(context& n, platform::file& f, long start, const std::string& path) {
    clear_headers(n);
    if (!f.is_open() || refuse_device(n, f)) {
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    if (start < 0) {
        core::log_error(n, "read tex fseek", path, EINVAL);
        n.msg.hdr.display_mode = 0;
        return -1;
    }
    bool ok = show_from(n, f, start, path);
    after_display(n, path);
    return ok ? 0 : -1;
}

void read_header_block(context& n, const text_ref& region) {
    clear_headers(n);
    if (region.kind != 1 || region.start < 0 || refuse_device(n, region.path)) return;
    platform::result<platform::file> f =
        platform::file::open(region.path, platform::open_mode::read);
    if (!f) return;
    // A region with a length ends there; every region ends at the separator of the next
    // message, so that a message without a From line never takes the next one's headers.
    const std::int64_t end = region.length > 0 ? region.start + region.length : -1;
    const std::string& from = n.msg.hdr[header::from];
    stored_lines lines(*f, region.start);
    if (n.msg.hdr.news_server_articles && region.start == 0 && in_wire_format(*f))
        lines.undo_dot_stuffing();
    std::string piece;
    while (lines.next(piece)) {
        if (end >= 0 && lines.piece_start() >= end) break;
        if (is_separator(lines, piece)) break;
        if (piece.empty() && !from.empty()) break;
        parse_header_line(n, piece);
    }
}

}  // namespace kestle::messages
