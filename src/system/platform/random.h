// Random numbers from the system's own source (getrandom), for what callers should not be able
// to guess or repeat: which cookie comes up.
#pragma once

#include <cstdint>

#include "system/platform/result.h"

namespace kestle::platform {

// A number from 0 to bound - 1, every one as likely as any other; bound must be above 0.
result<std::uint64_t> random_below(std::uint64_t bound);

}  // namespace kestle::platform
