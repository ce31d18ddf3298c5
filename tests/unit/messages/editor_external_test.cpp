// The caller's external editor: real programs of the "_editors" extern file run on the work file
// (or on the file edited in place), and what they leave there is the text.
#include <filesystem>
#include <string>

#include "editor_fixture.h"
#include "messages/context.h"
#include "messages/editor.h"

namespace kestle::testing {
namespace {

class external_editor_test : public editor_fixture {
  protected:
    external_editor_test() {
        write_file(t.root() / "kestle/extern/_editors",
                   "# The test's editors.\n"
                   "sedit /command=\"sedit %i\"\n"
                   "writer /command=\"writer %i\"\n"
                   "quitter /command=\"quitter %i\"\n"
                   "vanisher /command=\"vanisher %i\"\n"
                   "ed /command=\"line-ed %i\"\n");
        // Editors without a screen: sed changes a word and adds a line as a caller would, in
        // the file itself; writer makes a new text; quitter leaves without writing; vanisher
        // leaves the file alone the first time and takes it away the next.
        program("sedit",
                "printf '%s\\n' \"$1\" >> \"$0.arguments\"\n"
                "sed -e 's/colour/color/' -e '$a\\\n"
                "added by the editor' \"$1\" > \"$1.new\" && cat \"$1.new\" > \"$1\" && "
                "rm -f \"$1.new\"\n");
        program("writer", "printf 'written by the editor\\n' > \"$1\"\n");
        program("quitter", "exit 0\n");
        program("vanisher", "if [ -e \"$0.ran\" ]; then rm -f \"$1\"; else : > \"$0.ran\"; fi\n");
        // The system's own ed, given its commands as a caller at its prompt would type them.
        program("line-ed",
                "printf '%s\\n' '1s/colour/color/' '$a' 'typed in ed' . w q | "
                "/usr/bin/ed -s \"$1\"\n");
    }

    void program(const std::string& name, const std::string& body) {
        auto path = std::filesystem::path(n().cfg.bin) / name;
        write_file(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    void uses(const char* editor) { n().call.current_user->console_editor = editor; }
    std::string arguments() {
        return read_file(std::filesystem::path(n().cfg.bin) / "sedit.arguments");
    }
};

TEST_F(external_editor_test, TheBufferMakesTheRoundTripThroughTheWorkFile) {
    uses("sedit");
    buffer({"> the colour of tea", ""});
    // List, edit once more, save.
    EXPECT_EQ(run(2 | 16, "LES"), 1);
    EXPECT_EQ(home_text("_edit"),
              "> the color of tea\n\nadded by the editor\nadded by the editor\n");
    EXPECT_EQ(arguments(), home_file("_edit") + "\n" + home_file("_edit") + "\n");
    const std::string s = shown();
    EXPECT_NE(s.find("\nList, Edit, Save, or Quit ? L\n> the color of tea\n\nadded by the "
                     "editor\n\nList, Edit, Save, or Quit ? E\n\nList, Edit, Save, or Quit ? S\n"),
              std::string::npos)
        << s;
    expect_body_in_work_file();
}

TEST_F(external_editor_test, TheRealEdEditsTheWorkFile) {
    uses("ed");
    buffer({"> the colour of tea", "my answer"});
    EXPECT_EQ(run(2 | 16, "S"), 1);
    EXPECT_EQ(home_text("_edit"), "> the color of tea\nmy answer\ntyped in ed\n");
    EXPECT_TRUE(editor().body_in_file);
}

TEST_F(external_editor_test, ANewTextWithoutTheBuffer) {
    uses("writer");
    put_home("_edit", "an old work file\n");
    buffer({"not for the editor"});
    EXPECT_EQ(run(16, "S"), 1);
    EXPECT_EQ(home_text("_edit"), "written by the editor\n");
}

TEST_F(external_editor_test, AnEditorThatWritesNothingAbortsTheEntry) {
    uses("quitter");
    EXPECT_EQ(run(16, ""), 0);
    EXPECT_NE(shown().find("Entry aborted.\n"), std::string::npos) << shown();
    EXPECT_FALSE(editor().body_in_file);
}

// The work file the first run left is the body until a later run takes it away: then the entry is
// aborted and no body is left pointing at it.
TEST_F(external_editor_test, AnEditorRunAgainThatTakesTheFileAwayAbortsTheEntry) {
    uses("vanisher");
    buffer({"the text"});
    EXPECT_EQ(run(2, "E"), 0);
    EXPECT_NE(shown().find("\nList, Edit, Save, or Quit ? E\nEntry aborted.\n"), std::string::npos)
        << shown();
    EXPECT_FALSE(std::filesystem::exists(home() / "_edit"));
    EXPECT_FALSE(editor().body_in_file);
    EXPECT_EQ(messages::editor_body(n()).kind, 0);
    EXPECT_EQ(edit().edit_count, 0);
}

TEST_F(external_editor_test, AFileIsEditedInPlace) {
    uses("sedit");
    std::string plan = put_home("plan", "my colour\n");
    EXPECT_EQ(messages::edit_file(n(), plan, true), 1);
    EXPECT_EQ(home_text("plan"), "my color\nadded by the editor\n");
    EXPECT_EQ(arguments(), plan + "\n");

    uses("quitter");
    EXPECT_EQ(messages::edit_file(n(), home_file("none"), true), 0);
}

}  // namespace
}  // namespace kestle::testing
