// Shared files as the call core and the parts above it open and lock them: the sharing layer's
// retry policy and four-byte lock, with its messages going to the caller and its waits on the
// context's clock.
#pragma once

#include <string>
#include <string_view>

#include "system/platform/files.h"
#include "system/sharing.h"

namespace kestle::core {

struct context;

// The sharing layer's services for one context.
class share_binding final : public system::share_services {
  public:
    explicit share_binding(context& n) : n_(n) {}
    void tell_caller(std::string_view text) override;
    void wait_hundredths(int hundredths) override;
    platform::lock_wait wait_for_lock(int fd, int timeout_ms) override;
    [[noreturn]] void give_up() override;
    void report_error(std::string_view what, std::string_view detail, int code) override;

  private:
    context& n_;
};

// Opens a shared file with the retry policy; a failure other than a conflict comes back.
platform::result<platform::file> open_shared(context& n, const std::string& path,
                                             platform::open_mode mode);

// The four-byte lock of one update (see system::shared_lock), for a context.
class shared_lock {
  public:
    shared_lock(context& n, const platform::file& f);
    void release() { lock_.release(); }

  private:
    share_binding svc_;
    system::shared_lock lock_;
};

// Appends text to a shared file: open (made when missing), lock, write, unlock, close. A write
// that fails part-way is taken back out, so the file only ever holds whole texts.
platform::status append_shared_text(context& n, const std::string& path, std::string_view text);
// The same for one line: a line feed is added.
platform::status append_shared_line(context& n, const std::string& path, std::string_view line);

}  // namespace kestle::core
