// Group membership, read as lists of numbers.
#include "users/groups.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestle::users {
namespace {

bool is_separator(char c) {
    // Blanks count as commas.
    return c == ',' || c == ' ' || c == '\t';
}

// The number an item reads as (leading digits, as far as they go), or none when it does not
// begin with a digit. Long runs of digits are held at a bound rather than overflowing.
std::optional<std::int64_t> item_number(std::string_view item) {
    if (item.empty() || !std::isdigit(static_cast<unsigned char>(item[0]))) return std::nullopt;
    std::int64_t v = 0;
    for (char c : item) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        v = v * 10 + (c - '0');
        if (v > 0x7FFFFFFF) v = 0x80000000LL;
    }
    return v;
}

std::vector<std::int64_t> numbers_of(std::string_view list) {
    std::vector<std::int64_t> out;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_separator(list[i]))
            ++i;
        std::size_t start = i;
        while (i < list.size() && !is_separator(list[i]))
            ++i;
        if (auto v = item_number(list.substr(start, i - start))) out.push_back(*v);
    }
    return out;
}

}  // namespace

bool no_groups(std::string_view list) {
    for (char c : list)
        if (!is_separator(c)) return false;
    return true;
}

bool in_groups(std::string_view wanted, std::string_view member_of) {
    std::vector<std::int64_t> mine = numbers_of(member_of);
    for (std::int64_t w : numbers_of(wanted))
        for (std::int64_t m : mine)
            if (w == m) return true;
    return false;
}

}  // namespace kestle::users
