// Writing every byte to a descriptor.
#include "system/platform/descriptor_io.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "system/platform/fault_injection.h"

namespace kestle::platform {
namespace {

std::int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

write_outcome write_all(int fd, std::string_view bytes, const write_options& o) {
    write_outcome out;
    std::int64_t deadline = o.wait_ms >= 0 ? now_ms() + o.wait_ms : -1;
    while (out.written < bytes.size()) {
        const char* p = bytes.data() + out.written;
        std::size_t left = bytes.size() - out.written;
        if (o.counted) {
            faults::decision d = faults::before(faults::op::write, left);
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
                wait = static_cast<int>(rest);
            }
            pollfd pf{fd, POLLOUT, 0};
            int r = ::poll(&pf, 1, wait);
            if (r < 0 && errno == EINTR && o.stop && o.stop()) {
                out.stopped = true;
                return out;
            }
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

bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    bool was = (flags & O_NONBLOCK) != 0;
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags) (void)::fcntl(fd, F_SETFL, wanted);
    return was;
}

}  // namespace kestle::platform
