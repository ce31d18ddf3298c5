// Password hashing with crypt_r: a fresh salt from the system's random source for each hash.
#include "system/platform/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace kestle::platform {

std::string hash_password(std::string_view phrase) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    std::string p(phrase);
    const char* out = crypt_r(p.c_str(), setting, data.get());
    if (!out || out[0] == '*') return {};
    return out;
}

bool verify_password(std::string_view phrase, const std::string& hash) {
    if (hash.empty() || hash[0] != '$') return false;
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    std::string p(phrase);
    const char* out = crypt_r(p.c_str(), hash.c_str(), data.get());
    if (!out || out[0] == '*') return false;
    // Compared in full, whatever the lengths: a hash is not a secret, but keep it steady.
    std::size_t n = std::strlen(out);
    if (n != hash.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
    return diff == 0;
}

}  // namespace kestle::platform
