// Writing every byte to a descriptor.
#include "system/platform/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system/platform/fault_injection.h"

namespace kestle::platform {
namespace {

// Moves bytes through raw descriptors in two styles. write_all stays until every byte is out or an
// error, a stop or its deadline ends it, sleeping in poll while a non-blocking descriptor is full;
// read_now and write_now leave waiting to the caller and report would_block or hung_up instead.
// That holds only on a descriptor set non-blocking, which set_nonblocking does. Deadlines use the
// monotonic clock, so setting the calendar clock does not move them.
std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

// One deadline covers the whole call, however many waits it takes. With wait_ms 0 the first full
// pipe ends the write as timed_out. Whatever the ending, written tells how many bytes went out
// before it.
write_outcome write_all(int fd, std::string_view bytes, const write_options& o) {
    write_outcome out;
    std::int64_t deadline = o.wait_ms >= 0 ? now_ms() + o.wait_ms : -1;
    while (out.written < bytes.size()) {
        const char* p = bytes.data() + out.written;
        std::size_t left = bytes.size() - out.written;
        if (o.counted) {
            // Asked on every pass, so a write finished in two pieces, or retried after a signal,
            // counts as two calls towards the plan's nth.
            faults::decision d = faults::before(faults::op::write, left);
            // A partial decision has fail unset and must be handled first: with 100 bytes left and
            // 50 allowed, 50 go in and the outcome carries the plan's error.
            if (d.partial && d.allowed < left) {
                // The disk fills while this write is under way: part of it goes in.
                ssize_t n = o.offset >= 0
                                ? ::pwrite(fd, p, d.allowed,
                                           o.offset + static_cast<std::int64_t>(out.written))
                                : ::write(fd, p, d.allowed);
                if (n > 0) out.written += static_cast<std::size_t>(n);
                out.error = d.error;
                return out;
            }
            if (d.fail) {
                out.error = d.error;
                return out;
            }
        }
        // pwrite does not move the file position, so the offset advances by hand: offset 100 with
        // 30 bytes written continues at 130.
        ssize_t n = o.offset >= 0
                        ? ::pwrite(fd, p, left, o.offset + static_cast<std::int64_t>(out.written))
                        : ::write(fd, p, left);
        if (n > 0) {
            out.written += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            out.error = ENOSPC;  // a regular file that takes nothing more is full
            return out;
        }
        if (errno == EINTR) {
            if (o.stop && o.stop()) {
                out.stopped = true;
                return out;
            }
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The reader is not taking bytes: wait for room, as long as we may.
            int wait = -1;
            if (deadline >= 0) {
                std::int64_t rest = deadline - now_ms();
                if (rest <= 0) {
                    out.timed_out = true;
                    return out;
                }
                // rest is above 0 here and at most wait_ms, so it fits an int and cannot turn into
                // poll's -1, which would wait without limit.
                wait = static_cast<int>(rest);
            }
            pollfd pf{fd, POLLOUT, 0};
            int r = ::poll(&pf, 1, wait);
            if (r < 0 && errno == EINTR && o.stop && o.stop()) {
                out.stopped = true;
                return out;
            }
            // With POLLOUT also set, the next write is left to report the precise error.
            if (r > 0 && (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(pf.revents & POLLOUT)) {
                out.error = EPIPE;
                return out;
            }
            continue;
        }
        out.error = errno;
        return out;
    }
    return out;
}

// The flag belongs to the open file description, so every duplicate and every process sharing it
// sees the change; the old setting is returned so it can be put back. A failed F_GETFL also
// returns false.
bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    bool was = (flags & O_NONBLOCK) != 0;
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags) (void)::fcntl(fd, F_SETFL, wanted);
    return was;
}

// size must be above 0: a read of no bytes returns 0, which would be taken for a hang-up.
nonblocking_transfer read_now(int fd, char* buffer, std::size_t size) {
    nonblocking_transfer t;
    if (fd < 0) {
        t.hung_up = true;
        return t;
    }
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            t.bytes = static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            t.would_block = true;
        } else {
            // 0: every copy of the other end is closed; EIO: every slave of a pty is.
            t.hung_up = true;
        }
        return t;
    }
}

// bytes can be above 0 together with would_block or hung_up, so the caller must drop what was sent
// before acting on either flag.
nonblocking_transfer write_now(int fd, std::string_view bytes, bool socket) {
    nonblocking_transfer t;
    if (fd < 0) {
        t.hung_up = true;
        return t;
    }
    while (t.bytes < bytes.size()) {
        const char* from = bytes.data() + t.bytes;
        const std::size_t left = bytes.size() - t.bytes;
        ssize_t n = socket ? ::send(fd, from, left, MSG_NOSIGNAL) : ::write(fd, from, left);
        if (n > 0) {
            t.bytes += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            t.would_block = true;
            break;
        } else {
            t.hung_up = true;
            break;
        }
    }
    return t;
}

void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace kestle::platform
