// The relay around a child on a pseudo-terminal: keys from the caller's line (seven bits,
// Ctrl-P as "?") and from the console into it, its output to the caller and onto the console
// below the status row, and the carrier-loss endings.
#include "extern/relay.h"

#include <algorithm>
#include <optional>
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
#include "system/platform/status_guard.h"

namespace kestle::externs {
namespace {

// F2, F3 and F10: a local login, a remote login, terminal mode.
bool starts_other_work(int key) {
    int scan = key >> 8;
    return key >= 0x100 && (scan == 0x3C || scan == 0x3D || scan == 0x44);
}

constexpr std::size_t keys_held = 4096;        // keys waiting for the child, at most
constexpr std::size_t piece = 1024;            // the child's output taken at once
constexpr int pieces_per_round = 16;           // then the keys get their turn again
constexpr std::size_t drain_most = 64 * 1024;  // what is taken after the child's end
constexpr int look_every_ms = 1000;            // the carrier is looked at at least this often
// A line or a keyboard without a descriptor to sleep on (a test's double) is asked this often.
constexpr int no_descriptor_ms = 20;
// When the child's side took no key, the next try waits this long instead of for room: a
// pseudo-terminal may report room that a full line of input then refuses.
constexpr int refused_retry_ms = 50;

class relay {
  public:
    relay(context& n, platform::child_process& child, platform::pseudo_terminal& pty)
        : n_(n), child_(child), pty_(pty) {
        if (n_.console->is_screen() && !n_.ext.whole_screen) {
            guard_rows_ = n_.console->rows();
            guard_.emplace(guard_rows_);
        }
        follow_window();
    }

    int run() {
        n_.ext.carrier_actions = 0;
        for (;;) {
            if (platform::termination_requested()) child_.end(child_grace_ms);
            core::check_signals(n_);  // a stop signal ends the call here; a resize is followed
            if (guard_ && n_.console->rows() != guard_rows_) {
                guard_rows_ = n_.console->rows();
                guard_.emplace(guard_rows_);  // the console's region is its new size now
            }
            if (!carrier()) {
                carrier_gone();
                break;
            }
            follow_window();
            take_keys();
            give_keys();
            pass_output();
            sent();
            if (child_.ended()) {
                drain();
                return child_.status();
            }
            sleep();
        }
        // The caller has gone and so has the child: what the carrier watch says now ends the
        // call (keys that came before the hang-up are nobody's).
        core::flush_input(n_);
        core::confirm_carrier_loss(n_);
        return child_.status();
    }

  private:
    bool carrier() { return n_.line.port && n_.line.port->carrier_without_reading(); }

    // The child's window follows the caller's.
    void follow_window() {
        const platform::line_port* port = n_.line.port.get();
        int rows = port && port->window_rows() > 0 ? port->window_rows() : default_rows;
        int columns = port && port->window_columns() > 0 ? port->window_columns() : default_columns;
        if (rows == rows_ && columns == columns_) return;
        rows_ = rows;
        columns_ = columns;
        pty_.set_window(rows, columns);
    }

    bool room() const { return to_child_.size() < keys_held; }

    void take_keys() {
        // Through the line's own operations, so that a line that decodes (telnet) has done so.
        while (to_line_ && room() && core::line_char_ready(n_)) {
            int c = core::line_get(n_);
            if (c < 0) break;
            c &= 0x7F;
            if (c == 0x10) c = '?';
            to_child_.push_back(static_cast<char>(c));
        }
        // The sysop's keys are his; any other key typed at the console is the child's too. The
        // keys that serve a new call or talk to the modem (local and remote login, terminal
        // mode) would start it while the child still holds the caller: they wait until it ends.
        while (room()) {
            int key = n_.console->poll_key();
            if (key < 0) break;
            if (starts_other_work(key)) continue;
            if (n_.up.console_key && n_.up.console_key(key)) continue;
            if (key < 0x100) to_child_.push_back(static_cast<char>(key));
        }
    }

    void give_keys() {
        refused_ = false;
        if (to_child_.empty() || !master_open_) return;
        platform::pseudo_terminal::transfer t = pty_.write(to_child_);
        to_child_.erase(0, t.bytes);
        if (t.hung_up) {
            to_child_.clear();  // nobody reads them any more
            return;
        }
        refused_ = t.bytes == 0;
    }

    // One piece of the child's output passed on; the bytes of it.
    std::size_t take_output() {
        char buf[piece];
        platform::pseudo_terminal::transfer t = pty_.read(buf, sizeof buf);
        if (t.hung_up) master_open_ = false;
        if (t.bytes) pass_on(std::string_view(buf, t.bytes));
        return t.bytes;
    }

    void pass_on(std::string_view bytes) {
        if (to_line_) n_.line.port->put_bytes(bytes);
        if (!guard_) {
            n_.console->write(bytes);
            return;
        }
        std::string shown;
        guard_->feed(bytes, shown);
        n_.console->write(shown);
        if (guard_->take_status_lost()) core::refresh_status_line(n_);
    }

    // The child's output, as much as the caller's connection takes without waiting: a caller
    // who does not read holds the child (its terminal fills), never the relay, which goes on
    // with the keys, the console and the carrier. Once he has taken nothing for the idle limit
    // the line gives his output up, and the call ends as an idle one.
    void pass_output() {
        for (int i = 0; i < pieces_per_round && master_open_; ++i) {
            if (to_line_ && !n_.line.port->takes_output()) {
                if (blocked_from_ < 0) blocked_from_ = platform::coarse_ms();
                std::int64_t limit = static_cast<std::int64_t>(n_.cfg.timeout) * 1000;
                if (platform::coarse_ms() - blocked_from_ > limit) n_.line.port->give_up_output();
                return;
            }
            blocked_from_ = -1;
            if (take_output() == 0) return;
        }
    }

    // Out to the caller now. A caller who took nothing for the idle limit ends the child, and
    // the call as an idle one.
    void sent() {
        if (to_line_) n_.line.port->flush();
        n_.console->flush();
        if (to_line_ && n_.line.port->output_stalled()) {
            to_line_ = false;
            child_.end(child_grace_ms);
            core::check_line_output(n_);
        }
    }

    // What the child wrote before it ended, and what its children still write, up to a limit.
    void drain() {
        std::size_t taken = 0;
        while (master_open_ && taken < drain_most) {
            std::size_t got = take_output();
            if (got == 0) break;
            taken += got;
        }
        sent();
    }

    void sleep() {
        platform::fd_watch watches[4];
        std::size_t count = 0;
        int timeout = look_every_ms;
        // While the caller takes nothing, the wait is for him to take some, not for more of
        // the child's output.
        const int out_fd = to_line_ ? n_.line.port->output_fd() : -1;
        if (blocked_from_ >= 0 && out_fd >= 0) {
            watches[count].fd = out_fd;
            watches[count].for_output = true;
            ++count;
        }
        if (master_open_) {
            watches[count].fd = pty_.master();
            watches[count].for_input = blocked_from_ < 0;
            watches[count].for_output = !to_child_.empty() && !refused_;
            ++count;
            if (refused_) timeout = refused_retry_ms;
        }
        if (room()) {
            const int line_fd = to_line_ ? n_.line.port->input_fd() : -1;
            if (line_fd >= 0) {
                watches[count].fd = line_fd;
                watches[count].for_input = true;
                ++count;
            } else if (to_line_) {
                timeout = std::min(timeout, no_descriptor_ms);
            }
            const int console_fd = n_.console->input_fd();
            if (console_fd >= 0) {
                watches[count].fd = console_fd;
                watches[count].for_input = true;
                ++count;
            } else if (n_.console->has_keyboard() && !n_.console->keyboard_closed()) {
                timeout = std::min(timeout, no_descriptor_ms);
            }
            int escape = n_.console->wake_within_ms();
            if (escape >= 0) timeout = std::min(timeout, escape);
        }
        child_.wait(timeout, std::span<platform::fd_watch>(watches, count));
    }

    // Waits up to ms for the child to end, its output still shown.
    void wait_for_end(int ms) {
        std::int64_t until = platform::coarse_ms() + ms;
        while (!child_.ended()) {
            std::int64_t left = until - platform::coarse_ms();
            if (left <= 0) return;
            platform::fd_watch w;
            w.fd = master_open_ ? pty_.master() : -1;
            w.for_input = master_open_;
            child_.wait(static_cast<int>(left), std::span<platform::fd_watch>(&w, 1));
            while (master_open_ && take_output() > 0) {
            }
            n_.console->flush();
        }
    }

    // The caller has hung up. The program that reads the keys is hung up, again and again for
    // one that stays; when it still stays, "exit" and Enter are typed for it (a Unix
    // shell has no EXIT) and the relay is let
    // go. Whatever is left of the child's group then ends all the same.
    void carrier_gone() {
        to_line_ = false;
        to_child_.clear();
        for (;;) {
            core::console_print(n_, "%");
            if (++n_.ext.carrier_actions > carrier_endings) {
                core::console_print(n_, "|");
                (void)pty_.write("exit\r");  // the shell's own word for it
                break;
            }
            int reader = pty_.foreground_group();
            if (reader <= 0) reader = child_.group();
            // A group of the child's session that is not its own is ended with the call too.
            if (reader != child_.group()) {
                const auto& known = n_.ext.children.groups();
                if (std::find(known.begin(), known.end(), reader) == known.end())
                    n_.ext.children.add(reader);
            }
            platform::hang_up_group(reader);
            wait_for_end(carrier_ending_pace_ms);
            if (child_.ended()) return;
        }
        wait_for_end(child_grace_ms);
        child_.end(child_grace_ms);
    }

    context& n_;
    platform::child_process& child_;
    platform::pseudo_terminal& pty_;
    std::optional<platform::status_guard> guard_;
    int guard_rows_ = 0;
    std::string to_child_;
    bool to_line_ = true;             // relaying to and from the caller
    bool master_open_ = true;         // the child's side is still open somewhere
    bool refused_ = false;            // the last keys found no room
    std::int64_t blocked_from_ = -1;  // since when the caller's connection takes no output
    int rows_ = 0, columns_ = 0;
};

}  // namespace

int relay_child(context& n, platform::child_process& child, platform::pseudo_terminal& pty) {
    return relay(n, child, pty).run();
}

}  // namespace kestle::externs
