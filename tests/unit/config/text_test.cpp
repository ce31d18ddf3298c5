// The text helpers every part uses: words compared without case, and text that callers give
// made safe to show to others.
#include <gtest/gtest.h>

#include <string>

#include "config/text.h"

namespace kestle::config {
namespace {

struct strip_case {
    std::string given, stored;
};

TEST(strip_controls, KeepsLettersAndDropsWhatSteersATerminal) {
    const strip_case cases[] = {
        {"John Smith", "John Smith"},
        {"tab\there", "tabhere"},
        {"\x1b[2Jclear", "[2Jclear"},  // ESC goes, the rest is plain text
        {"csi \xc2\x9b"
         "31m red",
         "csi 31m red"},  // the UTF-8 form of a C1 control goes
        {"\xc2\x80\xc2\x9f", ""},
        {"\xc2\xa0nbsp \xc2\xa9", "\xc2\xa0nbsp \xc2\xa9"},  // other UTF-8 letters stay
        {"Caf\x82 \x9b raw", "Caf\x82 \x9b raw"},            // single 8-bit bytes are board letters
        {"del\x7f bell\x07", "del bell"},
        {"ends in \xc2", "ends in \xc2"},
        {std::string("nul\0in", 6), "nulin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_controls(c.given), c.stored) << c.given;
        EXPECT_FALSE(has_control(strip_controls(c.given))) << c.given;
    }
}

}  // namespace
}  // namespace kestle::config
