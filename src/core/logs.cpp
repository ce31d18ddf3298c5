// The log line writer and the error report.
#include "core/logs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/text.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/node.h"
#include "core/output.h"
#include "core/shared_files.h"

namespace kestle::core {

void log_line(node& n, std::string_view log, std::string_view text) {
    std::string path = n.cfg.kestle + "/admin/" + std::string(log);
    std::string who = n.call.current_user ? n.call.current_user->name.substr(0, 12)
                                          : format_text(32, "< %.12s >", n.device_name().c_str());
    std::string body(text);
    std::string line = format_text(256, "%s %-10.10s | %.99s", date_text(n, 0, -1).c_str(),
                                   who.c_str(), body.c_str());
    append_shared_line(n, path, line);
    if (n.out.logger_file) {
        std::fprintf(n.out.logger_file, "%s\n", line.c_str());
        std::fflush(n.out.logger_file);
    }
}

void log_event(node& n, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(1024, format, args);
    va_end(args);
    log_line(n, "events", text);
}

void log_error(node& n, std::string_view what, std::string_view detail, int error_code) {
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

void log_disk_full(node& n, std::string_view what, std::string_view detail) {
    std::string w(what), d(detail);
    std::string message = d.empty() ? format_text(256, "%s: Disk Full", w.c_str())
                                    : format_text(256, "%s: Disk Full, %s", w.c_str(), d.c_str());
    caller_printf(n, "\n%s\n", message.c_str());
    log_line(n, "errors", message);
}

void insufficient_privilege(node& n) {
    caller_printf(n, "\nInsufficient Privilege.\n");
}

long tail_start(long size, int count, char separator, block_reader read, void* context) {
    constexpr long block = 512;
    char buf[block];
    long end = size;  // bytes from here on have been looked at
    while (end > 0) {
        long start = end > block ? end - block : 0;
        std::size_t length = static_cast<std::size_t>(end - start);
        if (!read(context, start, length, buf)) return 0;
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

bool read_at(void* context, long offset, std::size_t length, char* buffer) {
    auto* f = static_cast<std::FILE*>(context);
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buffer, 1, length, f) == length;
}

}  // namespace

void show_log(node& n, std::string_view name, int count) {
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
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::string shown(name);
        caller_printf(n, "Log file \"%s\" does not exist or is empty\n", shown.c_str());
        return;
    }
    show_tail(n, path, count, separator);
}

void show_tail(node& n, const std::string& path, int count, char separator) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    long start = tail_start(size, count, separator, read_at, f);
    std::fseek(f, start, SEEK_SET);
    send_char(n, '\n');
    int lines = 0;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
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
    std::fclose(f);
}

}  // namespace kestle::core
