// Extern lines and files: every option from its default, names and option names without regard
// to case, quoted values, flags that "*" turns off and any other value on, lines that begin with
// "/", comments and empty lines, lines cut at their line end and at 511 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extern/extern_file.h"

namespace kestle::externs {
namespace {

// The fields an entry has, for comparing whole entries.
auto fields(const extern_entry& e) {
    return std::tie(e.name, e.access, e.age, e.command, e.dir, e.drop, e.event, e.exit, e.group,
                    e.local, e.log, e.logout, e.has_logout, e.pass, e.priv, e.reload, e.reset,
                    e.result, e.screen, e.shell, e.slash, e.slip, e.then, e.kestle);
}

TEST(extern_line, AWordAloneHasEveryDefault) {
    extern_entry e = parse_extern_line("door");
    extern_entry want;
    want.name = "door";
    EXPECT_EQ(fields(e), fields(want));
    EXPECT_EQ(e.access, -100);
    EXPECT_EQ(e.priv, -100);
    EXPECT_EQ(e.exit, -1);
    EXPECT_EQ(e.local, 1);
    EXPECT_FALSE(e.has_logout);
}

TEST(extern_line, EachOptionReadsIntoItsField) {
    struct row {
        const char* line;
        void (*change)(extern_entry&);
    } rows[] = {
        {"x /access=5", [](extern_entry& e) { e.access = 5; }},
        {"x /ACCESS=-3", [](extern_entry& e) { e.access = -3; }},
        {"x /age=18", [](extern_entry& e) { e.age = 18; }},
        {"x /command=game", [](extern_entry& e) { e.command = "game"; }},
        {"x /command=\"game %i -fast\"", [](extern_entry& e) { e.command = "game %i -fast"; }},
        {"x /dir=/doors/game", [](extern_entry& e) { e.dir = "/doors/game"; }},
        {"x /dir=\"/my doors\"", [](extern_entry& e) { e.dir = "/my doors"; }},
        {"x /drop", [](extern_entry& e) { e.drop = true; }},
        {"x /event", [](extern_entry& e) { e.event = true; }},
        {"x /exit=5", [](extern_entry& e) { e.exit = 5; }},
        {"x /exit=0", [](extern_entry& e) { e.exit = 0; }},
        {"x /group=1,3", [](extern_entry& e) { e.group = "1,3"; }},
        {"x /local=0", [](extern_entry& e) { e.local = 0; }},
        {"x /log", [](extern_entry& e) { e.log = true; }},
        {"x /logout=DOOR", [](extern_entry& e) { e.logout = "DOOR", e.has_logout = true; }},
        {"x /logout", [](extern_entry& e) { e.has_logout = true; }},
        {"x /pass=secret", [](extern_entry& e) { e.pass = "secret"; }},
        {"x /priv=2", [](extern_entry& e) { e.priv = 2; }},
        {"x /reload", [](extern_entry& e) { e.reload = true; }},
        {"x /reset", [](extern_entry& e) { e.reset = true; }},
        {"x /result", [](extern_entry& e) { e.result = true; }},
        {"x /screen", [](extern_entry& e) { e.screen = true; }},
        {"x /shell", [](extern_entry& e) { e.shell = true; }},
        {"x /slash", [](extern_entry& e) { e.slash = true; }},
        {"x /slip", [](extern_entry& e) { e.slip = true; }},
        {"x /then=\"read general\"", [](extern_entry& e) { e.then = "read general"; }},
        {"x /kestle", [](extern_entry& e) { e.kestle = true; }},
        {"x /Kestle /Command=files", [](extern_entry& e) { e.kestle = true, e.command = "files"; }},
        // Flags: any value but "*" is on.
        {"x /shell=2", [](extern_entry& e) { e.shell = true; }},
        {"x /shell=0", [](extern_entry& e) { e.shell = true; }},
        {"x /drop=*", [](extern_entry&) {}},
        {"x /log=*", [](extern_entry&) {}},
        {"x /log /log=*", [](extern_entry&) {}},  // an option given twice takes its last value
        // Numbers read as far as they go; a number that is none is 0.
        {"x /access=12abc", [](extern_entry& e) { e.access = 12; }},
        {"x /exit=none", [](extern_entry& e) { e.exit = 0; }},
        {"x /exit", [](extern_entry& e) { e.exit = 0; }},
        // Quoted values: blanks kept, what sticks to the closing quote dropped.
        {"x /command=\"a  b\"junk /log", [](extern_entry& e) { e.command = "a  b", e.log = true; }},
        {"x /command=\"open to the end", [](extern_entry& e) { e.command = "open to the end"; }},
        {"x /command=/bin/sh", [](extern_entry& e) { e.command = "/bin/sh"; }},
        // An empty directory is none.
        {"x /dir=", [](extern_entry&) {}},
        // Options it does not know and text that is no option are passed over.
        {"x /colour=red some words /local=0", [](extern_entry& e) { e.local = 0; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        extern_entry want;
        want.name = "x";
        r.change(want);
        EXPECT_EQ(fields(parse_extern_line(r.line)), fields(want));
    }
}

TEST(extern_line, TheNameIsTheFirstWordUnlessTheLineBeginsWithASlash) {
    struct row {
        const char* line;
        const char* name;
        const char* command;
    } rows[] = {
        {"Fortune /command=fortune", "Fortune", "fortune"},
        {"/command=fortune", "", "fortune"},
        {"  indented\t/command=x", "indented", "x"},
        {"  /command=x", "", "x"},
        {"a/b /command=x", "a/b", "x"},
        {"lonely", "lonely", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        extern_entry e = parse_extern_line(r.line);
        EXPECT_EQ(e.name, r.name);
        EXPECT_EQ(e.command, r.command);
    }
}

TEST(extern_file, CommentsAndEmptyLinesAreNoEntries) {
    std::vector<extern_entry> v = parse_extern_file(
        "; the doors of the system\n"
        "# another comment\n"
        "\n"
        "   \t\n"
        "one /command=a\r\n"
        " ;not a comment: it begins with a blank\n"
        "two /command=b");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].name, "one");
    EXPECT_EQ(v[0].command, "a");
    EXPECT_EQ(v[1].name, ";not");
    EXPECT_EQ(v[2].name, "two");
    EXPECT_EQ(v[2].command, "b");

    EXPECT_TRUE(parse_extern_file("").empty());
    EXPECT_TRUE(parse_extern_file("; only\n# comments\n\n").empty());
}

TEST(extern_file, ALineEndsAtItsFirstCarriageReturn) {
    std::vector<extern_entry> v = parse_extern_file("one /command=a\r/log\ntwo\r\n");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].command, "a");
    EXPECT_FALSE(v[0].log);
    EXPECT_EQ(v[1].name, "two");
}

// A line holds at most 511 characters: a longer one reads as two or more.
TEST(extern_file, ALongLineReadsAsSeveral) {
    std::string exact = "exact /command=" + std::string(511 - 15, 'x');
    ASSERT_EQ(exact.size(), 511u);
    std::vector<extern_entry> v = parse_extern_file(exact + "\nnext\n");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].command, std::string(496, 'x'));
    EXPECT_EQ(v[1].name, "next");

    std::string longer = "long /command=" + std::string(500, 'y') + " rest /log";
    v = parse_extern_file(longer + "\n");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].name, "long");
    EXPECT_EQ(v[0].command.size(), 511u - 14);
    // The rest of the line is an entry of its own.
    EXPECT_EQ(v[1].name, std::string(500 - (511 - 14), 'y'));
    EXPECT_TRUE(v[1].log);
}

}  // namespace
}  // namespace kestle::externs
