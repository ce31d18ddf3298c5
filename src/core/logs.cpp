// The log line writer and the error report.
#include "core/logs.h"

#include <cstdarg>
#include <cstring>

#include "config/text.h"
#include "core/context.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/output.h"
#include "core/shared_files.h"

namespace kestle::core {

void log_line(context& n, std::string_view log, std::string_view text) {
    std::string path = n.cfg.kestle + "/admin/" + std::string(log);
    std::string who = n.call.current_user ? n.call.current_user->name.substr(0, 12)
                                          : format_text(32, "< %.12s >", n.device_name().c_str());
    // What callers typed reaches the sysop's terminal when the log is read: no controls in it.
    who = config::strip_controls(who);
    std::string body = config::strip_controls(text);
    std::int64_t now = n.now();
    if (n.stamp.second != now) n.stamp = {now, date_text(n, 0, now)};
    std::string line =
        format_text(256, "%s %-10.10s | %.99s\n", n.stamp.text.c_str(), who.c_str(), body.c_str());
    // A log that cannot be opened is skipped without a word; logging never stops the caller's
    // work. One that opens and then takes no line is told to the sysop.
    if (platform::status s = append_shared_text(n, path, line); !s && s.error().operation != "open")
        console_printf(n, "\n[log %s: %s]\n", std::string(log).c_str(), s.error().text().c_str());
    if (n.out.logger_file.is_open()) {
        if (platform::status s = n.out.logger_file.write_at(0, line); !s) {
            n.out.logger_file = platform::file();
            console_printf(n, "\n[logger file: %s]\n", s.error().text().c_str());
        }
    }
}

void log_event(context& n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(1024, format, args);
    va_end(args);
    log_line(n, "events", text);
}

void log_error(context& n, std::string_view what, std::string_view detail, int error_code) {
    std::string w(what), d(detail.empty() ? "--" : detail);
    // The system's own text for the error, where it has one; otherwise its number.
    const char* text = error_code > 0 ? std::strerror(error_code) : nullptr;
    if (text && std::string_view(text).starts_with("Unknown error")) text = nullptr;
    std::string message =
        text ? format_text(256, "%s: %s, %s", w.c_str(), text, d.c_str())
             : format_text(256, "%s: Error %d, %s", w.c_str(), error_code, d.c_str());
    caller_printf(n, "\n%s\n", message.c_str());
    log_line(n, "errors", message);
}

void log_disk_full(context& n, std::string_view what, std::string_view detail) {
    std::string w(what), d(detail);
    std::string message = d.empty() ? format_text(256, "%s: Disk Full", w.c_str())
                                    : format_text(256, "%s: Disk Full, %s", w.c_str(), d.c_str());
    caller_printf(n, "\n%s\n", message.c_str());
    log_line(n, "errors", message);
}

void log_failure(context& n, std::string_view what, const platform::failure& f) {
    if (f.disk_full())
        log_disk_full(n, what, f.path);
    else
        log_error(n, what, f.path, f.error);
}

void insufficient_privilege(context& n) {
    caller_printf(n, "\nInsufficient Privilege.\n");
}

long tail_start(long size, int count, char separator, block_reader read, void* source) {
    constexpr long block = 512;
    char buf[block];
    long end = size;  // bytes from here on have been looked at
    while (end > 0) {
        long start = end > block ? end - block : 0;
        std::size_t length = static_cast<std::size_t>(end - start);
        if (!read(source, start, length, buf)) return 0;
        for (long i = static_cast<long>(length) - 1; i >= 0; --i) {
            if (buf[i] != separator) continue;
            if (--count < 0) return start + i + 1;
        }
        end = start;
    }
    return 0;
}

namespace {

struct special_log {
    std::string_view name;
    char separator;
    bool refused;
    int default_count;
    int adjustment;
};

// Logs that are not plain line logs: their records end with another byte, or they are never
// shown (the account files).
constexpr special_log special_logs[] = {
    {"answers", '|', false, 0, 0}, {"inbox", '\f', false, 0, -1},  {"index", 0, true, 0, 0},
    {"news", '\f', false, 0, -1},  {"outbox", '\f', false, 0, -1}, {"password", 0, true, 0, 0},
    {"uucico", '|', false, 0, -1},
};

bool read_block(void* source, long offset, std::size_t length, char* buffer) {
    const auto* f = static_cast<const platform::file*>(source);
    return f->read_exact_at(offset, buffer, length).ok();
}

}  // namespace

void show_log(context& n, std::string_view name, int count) {
    if (name.find_first_of("./\\") != std::string_view::npos) return;
    // A line log shows its last 20 lines unless told otherwise.
    char separator = '\n';
    bool special = false;
    for (const auto& s : special_logs) {
        if (!config::same_word(s.name, name)) continue;
        if (s.refused) return;
        separator = s.separator;
        count = count <= 0 ? s.default_count : count + s.adjustment;
        special = true;
        break;
    }
    if (!special && count <= 0) count = 20;
    std::string path = n.cfg.kestle + "/admin/" + config::lower_case(name);
    if (!platform::exists(path)) {
        std::string shown(name);
        caller_printf(n, "Log file \"%s\" does not exist or is empty\n", shown.c_str());
        return;
    }
    show_tail(n, path, count, separator);
}

void show_tail(context& n, const std::string& path, int count, char separator) {
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f || !platform::is_regular_file(path)) return;  // a device or a pipe is never read here
    long size = static_cast<long>(f->size().value_or(0));
    long start = tail_start(size, count, separator, read_block, &*f);
    platform::line_reader reader(*f, start);
    send_char(n, '\n');
    int lines = 0;
    std::string line;
    while (reader.next_piece(line, 511)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty() && line[0] == '\f') {
            lines = 0;
            if (!more_prompt(n)) break;
            line[0] = '\r';
        }
        n.out.output_break_mode = 1;
        if (caller_printf(n, "%s\n", line.c_str())) break;
        if (++lines % n.out.lines_per_page == 0 && !more_prompt(n)) break;
    }
    n.out.output_break_mode = 0;
}

}  // namespace kestle::core
