// The fixture the log and sharing tests share: a test node on a known date in UTC whose
// keyboard ends when its keys run out, with helpers to read the admin logs back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ending.h"
#include "support/test_node.h"

namespace kestle::testing {

// 06-Sep-92 14:05 in UTC: the moment every log line of these tests is stamped with.
inline constexpr std::int64_t sample_moment = 715788300;
inline constexpr const char* sample_stamp = "06-Sep-92 14:05";

inline void use_utc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class system_fixture : public ::testing::Test {
  protected:
    system_fixture() {
        use_utc();
        t.clock().set(sample_moment);
        // A pager prompt that finds no key ends the call instead of waiting for ever.
        t.console().close_when_empty = true;
    }

    node& n() { return t.n(); }
    std::filesystem::path admin(const std::string& name) const {
        return t.root() / "kestle/admin" / name;
    }
    std::string log_text(const std::string& name) const { return read_file(admin(name)); }
    std::string screen() { return t.console().screen; }

    test_node t;
};

}  // namespace kestle::testing
