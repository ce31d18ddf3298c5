// The byte relay around a child on a socket pair: every byte the caller's line decodes goes to
// the child, every byte the child writes goes out through the line's encoding.
#include "extern/byte_relay.h"

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/line.h"
#include "core/output.h"
#include "extern/children.h"
#include "extern/context.h"
#include "system/platform/clock.h"
#include "system/platform/line.h"
#include "system/platform/signals.h"

namespace kestle::externs {
namespace {

constexpr std::size_t keys_held = 64 * 1024;    // bytes from the caller waiting for the child
constexpr std::size_t piece = 16 * 1024;        // the child's output taken at once
constexpr std::size_t drain_most = 256 * 1024;  // what is taken after the child's end
constexpr int look_every_ms = 1000;             // the carrier is looked at at least this often
constexpr int no_descriptor_ms = 20;            // a line without a descriptor is asked this often

class byte_relay {
  public:
    byte_relay(context& n, platform::child_process& child, platform::socket_pair& pair)
        : n_(n), line_(*n.line.port), child_(child), pair_(pair) {}

    int run() {
        line_.flush();
        await_binary();
        for (;;) {
            if (platform::termination_requested()) child_.end(child_grace_ms);
            core::check_signals(n_);
            if (!line_.carrier_without_reading()) {
                child_.end(child_grace_ms);
                core::confirm_carrier_loss(n_);
                return child_.status();
            }
            // Once the child has let go of its end, what the caller types is the call's again.
            if (open_) take_from_line();
            give_to_child();
            pass_output();
            if (child_.ended()) {
                drain();
                return child_.status();
            }
            sleep(look_every_ms);
        }
    }

  private:
    // A transfer asked for eight clean bits: the client's answers come in among the caller's
    // bytes, which wait for the child meanwhile.
    void await_binary() {
        std::int64_t until = platform::coarse_ms() + binary_agreement_ms;
        while (!line_.binary_settled() && line_.carrier_without_reading()) {
            std::int64_t left = until - platform::coarse_ms();
            if (left <= 0 || child_.ended()) return;
            take_from_line();
            if (line_.binary_settled()) return;
            platform::fd_watch w;
            w.fd = line_.input_fd();
            w.for_input = w.fd >= 0;
            int wait = static_cast<int>(left);
            if (w.fd < 0 && wait > no_descriptor_ms) wait = no_descriptor_ms;
            child_.wait(wait, std::span<platform::fd_watch>(&w, w.fd >= 0 ? 1 : 0));
        }
    }

    void take_from_line() {
        while (to_child_.size() < keys_held && line_.char_ready()) {
            int c = line_.get_char();
            if (c < 0) break;
            to_child_.push_back(static_cast<char>(c));
        }
    }

    void give_to_child() {
        if (to_child_.empty() || !open_) return;
        platform::socket_pair::transfer t = pair_.write(to_child_);
        to_child_.erase(0, t.bytes);
        if (t.hung_up) to_child_.clear();  // nobody reads them any more
    }

    // One piece of the child's output out to the caller; the bytes of it.
    std::size_t take_output() {
        if (!open_) return 0;
        platform::socket_pair::transfer t = pair_.read(buffer_, sizeof buffer_);
        if (t.hung_up) open_ = false;
        if (t.bytes) line_.put_bytes(std::string_view(buffer_, t.bytes));
        return t.bytes;
    }

    void pass_output() {
        for (int i = 0; i < 16; ++i)
            if (take_output() == 0) break;
        line_.flush();
        if (line_.output_stalled()) {
            child_.end(child_grace_ms);
            core::check_line_output(n_);
        }
    }

    // What the child wrote before it ended, up to a limit (what it left running may hold its
    // end open).
    void drain() {
        std::size_t taken = 0;
        while (open_ && taken < drain_most) {
            std::size_t got = take_output();
            if (got == 0) break;
            taken += got;
        }
        line_.flush();
    }

    void sleep(int timeout) {
        platform::fd_watch watches[2];
        std::size_t count = 0;
        if (open_) {
            watches[count].fd = pair_.ours();
            watches[count].for_input = true;
            watches[count].for_output = !to_child_.empty();
            ++count;
        }
        const int line_fd = line_.input_fd();
        if (to_child_.size() < keys_held) {
            if (line_fd >= 0) {
                watches[count].fd = line_fd;
                watches[count].for_input = true;
                ++count;
            } else if (timeout > no_descriptor_ms) {
                timeout = no_descriptor_ms;
            }
        }
        child_.wait(timeout, std::span<platform::fd_watch>(watches, count));
    }

    context& n_;
    platform::line_port& line_;
    platform::child_process& child_;
    platform::socket_pair& pair_;
    std::string to_child_;
    bool open_ = true;  // the child's end is still open somewhere
    char buffer_[piece];
};

}  // namespace

int relay_bytes(context& n, platform::child_process& child, platform::socket_pair& pair) {
    return byte_relay(n, child, pair).run();
}

}  // namespace kestle::externs
