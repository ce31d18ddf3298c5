// The attachable console: the detached console's output, copied to the viewers on its socket as
// an 80 by 25 ANSI screen with the status line on top, and the viewers' keys decoded into PC key
// codes. No viewer can hold the node up: every socket is non-blocking, a viewer's backlog is
// bounded, and one that falls behind it is dropped.
#include "system/platform/attach_console.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "system/platform/ansi_screen.h"
#include "system/platform/clock.h"
#include "system/platform/key_decoder.h"

namespace kestle::platform {
namespace {

constexpr int screen_columns = 80, screen_rows = 25;
constexpr int escape_wait_ms = 30;
constexpr std::size_t send_at = 8192;          // a viewer's bytes go out once this many wait
constexpr std::size_t key_queue_limit = 4096;  // keys decoded and not yet taken
// The rows below the status line scroll; the top one stays.
constexpr const char* scroll_region = "\x1b[2;25r";

struct viewer {
    enum class stage { asking, watching, answered };
    explicit viewer(int descriptor, std::int64_t now) : fd(descriptor), since_ms(now) {}
    int fd;
    stage at = stage::asking;
    std::int64_t since_ms;
    std::int64_t last_byte_ms = 0;
    std::string out;
    bool wants_out = false;  // the epoll set also waits for room to write to it
    bool blocked = false;    // its socket was full: no more tries until it has room again
    bool gone = false;
    key_decoder keys;
};

class attach_console final : public console {
  public:
    attach_console(viewer_listener listener, std::unique_ptr<console> detached, int epoll_fd,
                   attach_limits limits)
        : listener_(std::move(listener)),
          detached_(std::move(detached)),
          epoll_(epoll_fd),
          limits_(limits) {}

    ~attach_console() override {
        flush();
        for (auto& v : viewers_)
            v->gone = true;
        reap();
        ::close(epoll_);
    }

    void write(std::string_view bytes) override {
        detached_->write(bytes);
        for (unsigned char c : bytes)
            track(c);
        wrote_since_look_ = true;
        if (watching_ == 0) return;
        to_viewers(bytes);
        for (auto& v : viewers_)
            if (!v->gone && !v->blocked && v->out.size() >= send_at) send_out(*v);
        reap();
    }

    void flush() override {
        detached_->flush();
        wrote_since_look_ = false;
        for (auto& v : viewers_)
            if (!v->blocked && !v->out.empty()) send_out(*v);
        reap();
    }

    int column() const override { return column_; }
    int columns() const override { return screen_columns; }
    int rows() const override { return screen_rows; }
    bool is_screen() const override { return watching_ > 0; }

    void show_status(std::string_view text) override {
        status_ = std::string(text);
        detached_->show_status(text);
        to_viewers(status_bytes());
        flush();
    }

    void clear() override {
        detached_->clear();
        to_viewers("\x1b[m\x1b[2;1H\x1b[J" + sgr_for(attribute_));
        column_ = 0;
    }

    void set_attribute(int attribute) override {
        detached_->set_attribute(attribute);
        attribute_ = attribute;
        to_viewers(sgr_for(attribute));
    }

    void clear_window(int left, int top, int right, int bottom, int attribute) override {
        detached_->clear_window(left, top, right, bottom, attribute);
        std::string s =
            "\x1b"
            "7" +
            sgr_for(attribute);
        for (int row = top; row <= bottom && row < screen_rows; ++row) {
            s += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(left + 1) + "H";
            s.append(static_cast<std::size_t>(std::max(0, right - left + 1)), ' ');
        }
        s += "\x1b"
             "8" +
             sgr_for(attribute_);
        to_viewers(s);
    }

    void move_cursor(int column, int row) override {
        detached_->move_cursor(column, row);
        to_viewers("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
        column_ = column;
    }
    void save_cursor() override {
        detached_->save_cursor();
        to_viewers(
            "\x1b"
            "7");
        saved_column_ = column_;
    }
    void restore_cursor() override {
        detached_->restore_cursor();
        to_viewers(
            "\x1b"
            "8");
        column_ = saved_column_;
    }

    void write_cp437(unsigned char c) override {
        detached_->write_cp437(c);
        // The attach tool runs in the sysop's terminal, which is taken to speak UTF-8.
        to_viewers(frame_glyph(c, true));
        ++column_;
    }

    // A viewer's terminal keeps no copy of its screen that we could ask for, so the box goes
    // on its alternate screen (with the status line drawn there too) and leaving that brings
    // the text and the cursor back as they were.
    void save_screen() override {
        detached_->save_screen();
        to_viewers(std::string("\x1b[?1049h") + scroll_region + status_bytes());
    }
    void restore_screen() override {
        detached_->restore_screen();
        to_viewers("\x1b[?1049l" + sgr_for(attribute_));
    }

    bool has_keyboard() const override { return watching_ > 0 || !keys_.empty(); }

    int poll_key() override {
        take_input();
        if (keys_.empty()) return -1;
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }
    int peek_key() override {
        take_input();
        return keys_.empty() ? -1 : keys_.front();
    }
    // Viewers come and go; the socket stays for the whole run.
    bool keyboard_closed() const override { return false; }
    int input_fd() const override { return epoll_; }
    int wake_within_ms() const override {
        int wake = -1;
        for (const auto& v : viewers_) {
            if (v->at == viewer::stage::watching && v->keys.pending()) return escape_wait_ms;
            if (v->at == viewer::stage::asking) wake = 1000;  // to close one that never asks
        }
        return wake;
    }

  private:
    void track(unsigned char c) {
        if (c == '\r')
            column_ = 0;
        else if (c == '\b')
            column_ = column_ > 0 ? column_ - 1 : 0;
        else if (c >= 32 && (c < 0x80 || (c & 0xC0) == 0xC0))  // one step per UTF-8 character
            column_ = column_ + 1 >= screen_columns ? 0 : column_ + 1;
    }

    // The status line on the top row, the cursor and colours left as they were.
    std::string status_bytes() const {
        std::string text = status_;
        if (text.size() < 80) text.resize(80, ' ');
        if (text.size() > static_cast<std::size_t>(screen_columns))
            text.resize(static_cast<std::size_t>(screen_columns));  // never wrapping into row 2
        return "\x1b"
               "7\x1b[1;1H\x1b[7m" +
               text +
               "\x1b[m\x1b"
               "8" +
               sgr_for(attribute_);
    }

    // What a viewer who has just attached needs: a clean screen laid out as the console's, and
    // the cursor on the bottom row in the column the console is at, where the next text goes.
    std::string setup_bytes() const {
        return std::string("\x1b[2J\x1b[1;1H") + scroll_region + status_bytes() + "\x1b[" +
               std::to_string(screen_rows) + ";" + std::to_string(column_ + 1) + "H" +
               sgr_for(attribute_);
    }

    void to_viewers(std::string_view bytes) {
        if (watching_ == 0) return;
        for (auto& v : viewers_) {
            if (v->at != viewer::stage::watching || v->gone) continue;
            v->out.append(bytes);
            // A viewer who does not read falls behind the console; past the bound it is let go.
            if (v->out.size() > limits_.backlog) v->gone = true;
        }
    }

    void send_out(viewer& v) {
        if (v.gone) return;
        std::size_t sent = 0;
        while (sent < v.out.size()) {
            ssize_t n =
                ::send(v.fd, v.out.data() + sent, v.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                v.blocked = true;
                break;
            } else {
                v.gone = true;  // the viewer went away
                return;
            }
        }
        v.out.erase(0, sent);
        if (v.at == viewer::stage::answered && v.out.empty()) {
            v.gone = true;  // a list request has had its answer
            return;
        }
        bool want = !v.out.empty();
        if (want != v.wants_out) {
            epoll_event ev{};
            ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
            ev.data.fd = v.fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, v.fd, &ev) == 0) v.wants_out = want;
        }
    }

    void take_input() {
        if (keys_.empty()) look();
        if (!keys_.empty()) return;
        // The rest of an escape sequence did not come: what was held back becomes keys.
        std::int64_t now = coarse_ms();
        for (auto& v : viewers_)
            if (v->at == viewer::stage::watching && v->keys.pending() &&
                now - v->last_byte_ms >= escape_wait_ms) {
                v->keys.timeout();
                move_keys(*v);
            }
    }

    // While output streams out the console is asked after every character; one real look per
    // clock tick is plenty then.
    void look() {
        std::int64_t tick = coarse_ms();
        if (wrote_since_look_ && tick == last_look_ms_) return;
        wrote_since_look_ = false;
        last_look_ms_ = tick;
        epoll_event events[16];
        int n = ::epoll_wait(epoll_, events, 16, 0);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener_.fd()) {
                accept_waiting();
                continue;
            }
            auto it = std::find_if(viewers_.begin(), viewers_.end(),
                                   [fd](const auto& v) { return v->fd == fd; });
            if (it == viewers_.end()) continue;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_from(**it);
            if (events[i].events & EPOLLOUT) {
                (*it)->blocked = false;
                send_out(**it);
            }
        }
        for (auto& v : viewers_)
            if (v->at == viewer::stage::asking && tick - v->since_ms > limits_.request_wait_ms)
                v->gone = true;
        reap();
    }

    void accept_waiting() {
        for (int i = 0; i < 16; ++i) {
            accepted_viewer a = accept_viewer(listener_);
            if (a.fd < 0) return;
            // Strangers, and more connections than the console serves, are closed at once.
            if (!a.allowed || viewers_.size() >= 2 * limits_.viewers) {
                ::close(a.fd);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = a.fd;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, a.fd, &ev) != 0) {
                ::close(a.fd);
                continue;
            }
            viewers_.push_back(std::make_unique<viewer>(a.fd, coarse_ms()));
        }
    }

    void read_from(viewer& v) {
        if (v.gone) return;
        // Keys not yet taken are plenty: the rest waits in the socket, and the viewer with it.
        if (v.at == viewer::stage::watching && keys_.size() >= key_queue_limit) return;
        unsigned char buf[512];
        ssize_t n = ::recv(v.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            v.gone = true;  // the viewer detached
            return;
        }
        std::size_t from = 0;
        if (v.at == viewer::stage::asking) {
            from = 1;
            if (buf[0] == static_cast<unsigned char>(attach_request::list)) {
                v.at = viewer::stage::answered;
                // One line, whatever the status text holds.
                v.out = status_;
                std::replace_if(
                    v.out.begin(), v.out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
                v.out += "\n";
                send_out(v);
                return;
            }
            if (buf[0] != static_cast<unsigned char>(attach_request::attach) ||
                watching_ >= limits_.viewers) {
                v.gone = true;
                return;
            }
            v.at = viewer::stage::watching;
            ++watching_;
            v.out = setup_bytes();
            send_out(v);
        }
        if (v.at != viewer::stage::watching) return;  // an answered request has nothing to say
        for (auto i = from; i < static_cast<std::size_t>(n); ++i)
            v.keys.feed(buf[i]);
        if (static_cast<std::size_t>(n) > from) v.last_byte_ms = coarse_ms();
        move_keys(v);
    }

    void move_keys(viewer& v) {
        while (v.keys.has_key())
            keys_.push_back(v.keys.pop_key());
    }

    void reap() {
        auto first_gone = std::stable_partition(viewers_.begin(), viewers_.end(),
                                                [](const auto& v) { return !v->gone; });
        for (auto it = first_gone; it != viewers_.end(); ++it) {
            (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, (*it)->fd, nullptr);
            ::close((*it)->fd);
            if ((*it)->at == viewer::stage::watching) --watching_;
        }
        viewers_.erase(first_gone, viewers_.end());
    }

    viewer_listener listener_;
    std::unique_ptr<console> detached_;
    int epoll_;
    attach_limits limits_;
    std::vector<std::unique_ptr<viewer>> viewers_;
    std::size_t watching_ = 0;
    std::deque<int> keys_;
    std::string status_;
    int column_ = 0, saved_column_ = 0;
    int attribute_ = 7;
    bool wrote_since_look_ = false;
    std::int64_t last_look_ms_ = -1;
};

}  // namespace

result<std::unique_ptr<console>> make_attachable_console(viewer_listener listener,
                                                         std::unique_ptr<console>& detached,
                                                         attach_limits limits) {
    int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return last_failure("epoll_create1", listener.path());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener.fd();
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listener.fd(), &ev) != 0) {
        failure f = last_failure("epoll_ctl", listener.path());
        ::close(epoll_fd);
        return f;
    }
    std::unique_ptr<console> c = std::make_unique<attach_console>(
        std::move(listener), std::move(detached), epoll_fd, limits);
    return c;
}

}  // namespace kestle::platform
