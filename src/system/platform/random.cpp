// Random numbers through getrandom, the kernel's source, which never runs dry once the system
// has started.
#include "system/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <limits>

namespace kestle::platform {
namespace {

result<std::uint64_t> random_word() {
    std::uint64_t word = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&word);
    std::size_t got = 0;
    while (got < sizeof word) {
        ssize_t n = ::getrandom(bytes + got, sizeof word - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_failure("getrandom", "");
        }
        got += static_cast<std::size_t>(n);
    }
    return word;
}

}  // namespace

result<std::uint64_t> random_below(std::uint64_t bound) {
    if (bound <= 1) return std::uint64_t{0};
    // Words of the last incomplete run of bound are thrown away, so that no number is favoured.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % bound;
    for (;;) {
        result<std::uint64_t> w = random_word();
        if (!w) return w;
        if (*w < limit) return *w % bound;
    }
}

}  // namespace kestle::platform
