// The log line writer and the error report.
#include "core/logs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/format.h"
#include "core/node.h"
#include "core/output.h"
#include "system/platform/file_lock.h"

namespace kestle::core {

void log_line(node& n, std::string_view log, std::string_view text) {
    std::string path = n.cfg.kestle + "/admin/" + std::string(log);
    std::string who = n.call.current_user ? n.call.current_user->name.substr(0, 12)
                                          : format_text(32, "< %.12s >", n.device_name().c_str());
    std::string body(text);
    std::string line = format_text(256, "%s %-10.10s | %.99s", date_text(n, 0, -1).c_str(),
                                   who.c_str(), body.c_str());
    if (std::FILE* f = std::fopen(path.c_str(), "a+")) {
        platform::file_lock lock(fileno(f));
        std::fprintf(f, "%s\n", line.c_str());
        std::fflush(f);
        lock.release();
        std::fclose(f);
    }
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
    std::string message =
        error_code > 0
            ? format_text(256, "%s: %s, %s", w.c_str(), std::strerror(error_code), d.c_str())
            : format_text(256, "%s: Error %d, %s", w.c_str(), error_code, d.c_str());
    caller_printf(n, "\n%s\n", message.c_str());
    log_line(n, "errors", message);
}

void insufficient_privilege(node& n) {
    caller_printf(n, "\nInsufficient Privilege.\n");
}

}  // namespace kestle::core
