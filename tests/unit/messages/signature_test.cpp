// Signatures: the caller's own file (nine lines as they are), else the system's (five lines
// expanded as templates), only with room in the editor's buffer, or appended to the work file.
#include <string>
#include <vector>

#include "messages/signature.h"
#include "messages_fixture.h"

namespace kestle::testing {
namespace {

class signature_test : public messages_fixture {
  protected:
    signature_test() {
        t.log_in("alice");
        n().call.current_user->identity = "Alice Liddell";
    }
    std::vector<std::string> buffer() {
        std::vector<std::string> lines;
        const auto& e = n().msg.edit;
        for (int i = 1; i <= e.edit_count; ++i)
            lines.push_back(e.line(i));
        return lines;
    }
    void type_lines(int count) {
        auto& e = n().msg.edit;
        e.edit_count = 0;
        for (int i = 0; i < count; ++i)
            e.line(++e.edit_count) = "line " + std::to_string(i + 1);
    }
};

std::string numbered(int count, const std::string& word) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += word + " " + std::to_string(i) + "\n";
    return text;
}

TEST_F(signature_test, TheCallersOwnFileComesFirstAndKeepsNineLinesAsTheyAre) {
    put("user/alice/sig.news",
        "%A is not expanded here\n" + std::string(100, 'x') + "\r\n" + numbered(9, "own"));
    put("kestle/system/sig", "the system's\n");
    type_lines(1);
    messages::add_signature(n(), "sig.news");
    std::vector<std::string> want = {"line 1", "", "%A is not expanded here", std::string(79, 'x')};
    for (int i = 1; i <= 7; ++i)
        want.push_back("own " + std::to_string(i));
    EXPECT_EQ(buffer(), want);
}

TEST_F(signature_test, ElseTheSystemsFileGivesFiveLinesExpanded) {
    put("kestle/system/sig", "-- \n%A at %n\n%W\n4\n5\n6\n");
    type_lines(2);
    messages::add_signature(n(), "sig.news");
    EXPECT_EQ(buffer(), (std::vector<std::string>{"line 1", "line 2", "", "-- ",
                                                  "alice at testnode", "Alice Liddell", "4", "5"}));
    // Neither file: nothing at all.
    std::filesystem::remove(t.root() / "kestle/system/sig");
    type_lines(2);
    messages::add_signature(n(), "sig.news");
    EXPECT_EQ(buffer().size(), 2u);
}

TEST_F(signature_test, TheBufferNeedsFiveFreeLinesAndDropsWhatDoesNotFit) {
    put("user/alice/sig", numbered(9, "own"));
    auto& e = n().msg.edit;
    struct room_case {
        int free_lines;
        int added;
    };
    const room_case cases[] = {{4, 0}, {5, 5}, {20, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free_lines);
        type_lines(e.edit_max - c.free_lines);
        messages::add_signature(n(), "sig");
        EXPECT_EQ(e.edit_count, e.edit_max - c.free_lines + c.added);
        if (c.added > 0) {
            EXPECT_EQ(e.line(e.edit_max - c.free_lines + 1), "");
        }
    }
}

// A body in a work file takes the signature at its end, however full the buffer is.
TEST_F(signature_test, ABodyInAFileGetsItAppended) {
    put("user/alice/sig", "Alice\n");
    const std::string work = put("user/alice/_edit", "The body.\n");
    n().msg.editor.body_in_file = true;
    n().msg.editor.edit_work_file = work;
    auto& e = n().msg.edit;
    type_lines(e.edit_max);
    messages::add_signature(n(), "sig");
    EXPECT_EQ(contents("user/alice/_edit"), "The body.\n\nAlice\n");
    EXPECT_EQ(e.edit_count, e.edit_max);
}

TEST_F(signature_test, NoNameOrNoCallerAddsNothing) {
    put("kestle/system/sig", "system\n");
    type_lines(1);
    messages::add_signature(n(), "");
    EXPECT_EQ(buffer().size(), 1u);
    // Without a caller there is no home directory; the system's file still serves.
    n().call.current_user.reset();
    messages::add_signature(n(), "sig");
    EXPECT_EQ(buffer(), (std::vector<std::string>{"line 1", "", "system"}));
}

}  // namespace
}  // namespace kestle::testing
