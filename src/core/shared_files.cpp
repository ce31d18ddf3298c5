// The sharing layer bound to a node.
#include "core/shared_files.h"

#include "core/ending.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/node.h"
#include "core/output.h"
#include "system/platform/file_lock.h"
#include "system/sharing.h"

namespace kestle::core {
namespace {

class node_services final : public system::share_services {
  public:
    explicit node_services(node& n) : n_(n) {}
    void tell_caller(std::string_view text) override { caller_print(n_, text); }
    void wait_hundredths(int h) override { core::wait_hundredths(n_, h); }
    [[noreturn]] void give_up() override { terminate(n_, n_.cfg.fail); }
    void report_error(std::string_view what, std::string_view detail, int code) override {
        // The report goes to the errors log through this same layer; a failure while writing
        // it is not reported again.
        if (n_.share.reporting) return;
        n_.share.reporting = true;
        log_error(n_, what, detail, code);
        n_.share.reporting = false;
    }

  private:
    node& n_;
};

}  // namespace

std::FILE* open_shared(node& n, const std::string& path, const char* mode) {
    node_services svc(n);
    return system::open_shared(svc, path, mode);
}

void lock_shared(node& n, std::FILE* f) {
    node_services svc(n);
    system::lock_shared(n.share, svc, f);
}

void unlock_shared(node& n, std::FILE* f) {
    node_services svc(n);
    system::unlock_shared(n.share, svc, f);
}

bool truncate_shared(std::FILE* f, long length) {
    std::fflush(f);
    return platform::truncate_file(fileno(f), length);
}

bool append_shared_text(node& n, const std::string& path, std::string_view text) {
    std::FILE* f = open_shared(n, path, "a+");
    if (!f) return false;
    lock_shared(n, f);
    std::fwrite(text.data(), 1, text.size(), f);
    unlock_shared(n, f);  // flushes first, so the text is in the file before the lock goes
    std::fclose(f);
    return true;
}

bool append_shared_line(node& n, const std::string& path, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    return append_shared_text(n, path, text);
}

}  // namespace kestle::core
