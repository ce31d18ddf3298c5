// The journal's layout: "KJNL", the two lengths, the number of writes, each write (file, offset,
// its bytes, the old bytes), a checksum of all of that, and "KEND".
#include "accounts/journal.h"

namespace kestle::accounts::journal {
namespace {

constexpr std::string_view head = "KJNL";
constexpr std::string_view tail = "KEND";
// Bounds each byte string at 16 MiB; decode allows 64 times this, 1 GiB, for file lengths and
// offsets.
constexpr std::uint64_t most_bytes = 1u << 24;  // no update of the account files is this large

// Low byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00. Bits
// above the given width are dropped.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// FNV-1a over the bytes: enough to tell a whole journal from one cut short or overwritten.
std::uint32_t checksum(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    // The unsigned char keeps bytes from 0x80 up as 128 to 255; a signed one would change the sum.
    // The product wraps modulo 2^32.
    for (unsigned char c : bytes)
        h = (h ^ c) * 16777619u;
    return h;
}

class reader {
  public:
    explicit reader(std::string_view b) : b_(b) {}
    bool number(std::uint64_t& v, int bytes) {
        // at_ never passes the end, so this subtraction cannot wrap. On failure v and the position
        // stay as they were.
        if (b_.size() - at_ < static_cast<std::size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b_[at_ + i])) << (8 * i);
        at_ += static_cast<std::size_t>(bytes);
        return true;
    }
    // A 4-byte length, then that many bytes. A failure may leave the position after the length, so
    // decode gives up at the first one.
    bool text(std::string& s) {
        std::uint64_t n = 0;
        if (!number(n, 4) || n > most_bytes || b_.size() - at_ < n) return false;
        s.assign(b_.substr(at_, n));
        at_ += n;
        return true;
    }
    std::size_t at() const { return at_; }

  private:
    std::string_view b_;
    std::size_t at_ = 0;
};

}  // namespace

// No limits are checked here: an update beyond decode's bounds, such as 4097 writes, encodes but
// does not decode.
std::string encode(const update& u) {
    std::string out(head);
    put(out, static_cast<std::uint64_t>(u.password_size), 8);
    put(out, static_cast<std::uint64_t>(u.index_size), 8);
    put(out, u.writes.size(), 4);
    for (const write& w : u.writes) {
        put(out, static_cast<std::uint8_t>(w.file), 1);
        put(out, static_cast<std::uint64_t>(w.offset), 8);
        put(out, w.bytes.size(), 4);
        out += w.bytes;
        put(out, w.old.size(), 4);
        out += w.old;
    }
    // The sum is taken before put appends to out, so it covers the head and all fields but not
    // itself.
    put(out, checksum(out), 4);
    out += tail;
    return out;
}

std::optional<update> decode(std::string_view bytes) {
    // The size test comes first because the subtractions here and below would wrap on fewer than
    // 12 bytes.
    if (bytes.size() < head.size() + tail.size() + 4 || bytes.substr(0, head.size()) != head ||
        bytes.substr(bytes.size() - tail.size()) != tail)
        return std::nullopt;
    std::string_view body = bytes.substr(0, bytes.size() - tail.size() - 4);
    reader sum(bytes.substr(body.size(), 4));
    std::uint64_t stored = 0;
    if (!sum.number(stored, 4) || stored != checksum(body)) return std::nullopt;

    reader r(body.substr(head.size()));
    update u;
    std::uint64_t password_size = 0, index_size = 0, count = 0;
    if (!r.number(password_size, 8) || !r.number(index_size, 8) || !r.number(count, 4))
        return std::nullopt;
    // Checked while still unsigned, so the casts to signed below cannot turn negative.
    if (password_size > most_bytes * 64 || index_size > most_bytes * 64 || count > 4096)
        return std::nullopt;
    u.password_size = static_cast<std::int64_t>(password_size);
    u.index_size = static_cast<std::int64_t>(index_size);
    for (std::uint64_t i = 0; i < count; ++i) {
        write w;
        std::uint64_t which = 0, offset = 0;
        // Fields are read in the order encode puts them, and which is limited to 0 or 1 before it
        // becomes a file.
        if (!r.number(which, 1) || which > 1 || !r.number(offset, 8) || offset > most_bytes * 64 ||
            !r.text(w.bytes) || !r.text(w.old))
            return std::nullopt;
        w.file = static_cast<file>(which);
        w.offset = static_cast<std::int64_t>(offset);
        u.writes.push_back(std::move(w));
    }
    // The reader began after the head: with no writes it stops at 20 and the body is 24 bytes.
    if (r.at() != body.size() - head.size()) return std::nullopt;  // nothing may follow
    return u;
}

}  // namespace kestle::accounts::journal
