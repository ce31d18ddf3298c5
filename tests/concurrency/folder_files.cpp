// Reading a folder's files back for the concurrency tests.
#include "folder_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "support/files.h"

namespace kestle::testing {
namespace {

// Reads four bytes, lowest first, so 2C 01 00 00 gives 300. The cast to unsigned char keeps a byte
// above 7F from being sign-extended over the others. The caller must make sure that at + 3 is
// inside b.
std::int32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// Returns void because the ASSERT macros leave the function with a plain return; the letters read
// until then stay in the out parameter. An index record is 36 bytes: start, length and 28 zero
// bytes. A 30-byte letter at 4 has its separator at 34, so the next one must start at 38.
void read_letters(const std::filesystem::path& box, std::vector<std::string>& letters) {
    const std::string data = read_file(std::filesystem::path(box.string() + ".f"));
    const std::string index = read_file(std::filesystem::path(box.string() + ".i"));
    ASSERT_EQ(index.size() % 36, 0u);
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ(data.substr(0, 4), std::string(4, '\1'));
    std::int64_t expected_start = 4;
    for (std::size_t at = 0; at < index.size(); at += 36) {
        const std::int32_t start = le32(index, at), length = le32(index, at + 4);
        ASSERT_EQ(start, expected_start) << "record " << at / 36 + 1;
        ASSERT_LE(static_cast<std::size_t>(start + length + 4), data.size());
        EXPECT_EQ(index.substr(at + 8, 28), std::string(28, '\0'));
        EXPECT_EQ(data.substr(static_cast<std::size_t>(start + length), 4), std::string(4, '\1'));
        letters.push_back(
            data.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
        expected_start = start + length + 4;
    }
    // With an empty index this is still 4: the data file may then hold only its opening separator.
    EXPECT_EQ(static_cast<std::size_t>(expected_start), data.size());
}

}  // namespace

std::vector<std::string> folder_letters(const std::filesystem::path& box) {
    std::vector<std::string> letters;
    read_letters(box, letters);
    return letters;
}

int purging_rounds(const std::string& purger_output) {
    int rounds = 0;
    std::istringstream in(purger_output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int letters = 0, marked = 0;
        // "sharing on" fails at the first number and "round 12 0" marked nothing; "round 12 3"
        // counts.
        if (words >> word >> letters >> marked && word == "round" && marked > 0) ++rounds;
    }
    return rounds;
}

}  // namespace kestle::testing
