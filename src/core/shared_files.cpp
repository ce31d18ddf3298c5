// The sharing layer bound to a context.
#include "core/shared_files.h"

#include "core/context.h"
#include "core/ending.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"

namespace kestle::core {

void share_binding::tell_caller(std::string_view text) {
    caller_print(n_, text);
}

void share_binding::wait_hundredths(int hundredths) {
    core::wait_hundredths(n_, hundredths);
}

platform::lock_wait share_binding::wait_for_lock(int fd, int timeout_ms) {
    flush_output(n_);  // what the caller was told is on the screen before the wait
    return n_.clock->wait_for_lock(fd, timeout_ms);
}

void share_binding::give_up() {
    terminate(n_, n_.cfg.fail);
}

void share_binding::report_error(std::string_view what, std::string_view detail, int code) {
    // The report goes to the errors log through this same layer; a failure while writing it is
    // not reported again.
    if (n_.share.reporting) return;
    struct quiet {
        bool& reporting;
        ~quiet() { reporting = false; }
    } guard{n_.share.reporting = true};
    log_error(n_, what, detail, code);
}

platform::result<platform::file> open_shared(context& n, const std::string& path,
                                             platform::open_mode mode) {
    share_binding svc(n);
    return system::open_shared(svc, path, mode);
}

shared_lock::shared_lock(context& n, const platform::file& f) : svc_(n), lock_(n.share, svc_, f) {}

platform::status append_shared_text(context& n, const std::string& path, std::string_view text) {
    platform::result<platform::file> f = open_shared(n, path, platform::open_mode::append);
    if (!f) return f.error();
    shared_lock lock(n, *f);
    platform::status s = f->append(text);
    lock.release();
    if (!s) return s;
    return f->close();
}

platform::status append_shared_line(context& n, const std::string& path, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    return append_shared_text(n, path, text);
}

}  // namespace kestle::core
