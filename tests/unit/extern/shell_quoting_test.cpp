// Values quoted for the system's shell, read back by the real /bin/sh: whatever a hostile value
// holds, no canary file appears, and where the command prints the value it prints it as it was.
// Also where the reading of a command puts the next text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "extern/shell_quoting.h"
#include "support/files.h"
#include "system/platform/child_process.h"
#include "system/platform/files.h"

namespace kestle::testing {
namespace {

using externs::quote_for_shell;
using externs::shell_place;

// Runs the command through /bin/sh -c and gives what it wrote (standard output and error).
std::string run_shell(const std::string& command, const std::filesystem::path& out_file) {
    // One output file serves command after command, so it is emptied first; otherwise a short
    // output would be followed by the tail of a longer one.
    auto out = platform::file::open(out_file.string(), platform::open_mode::create);
    if (!out) return "cannot open " + out_file.string();
    (void)out->truncate(0);
    platform::child_io io;
    io.output = out->descriptor();
    auto child = platform::child_process::start("/bin/sh", {"sh", "-c", command}, io);
    if (!child) return "cannot start: " + child.error().text();
    // At most 20 waits, ended early once the child is done: a command that hangs becomes a failed
    // expectation, not an endless loop.
    for (int i = 0; i < 20 && child->wait(500) != platform::child_process::wake::ended; ++i) {
    }
    // ASSERT_TRUE returns without a value and so cannot stand in a function that gives a string.
    // After a failure the output so far is still read.
    EXPECT_TRUE(child->ended()) << command;
    return read_file(out_file);
}

// What a value is once line ends are blanks, and its words as a program run directly gets them.
std::string flat(std::string v) {
    for (char& c : v)
        if (c == '\n' || c == '\r') c = ' ';
    return v;
}
// Line ends part words as blanks and tabs do, because flat runs first: "x\ntouch /c" gives "x",
// "touch" and "/c". Blanks in a row, or at the front, make no empty word.
std::vector<std::string> words_of(const std::string& v) {
    std::vector<std::string> words;
    std::string w;
    for (char c : flat(v)) {
        if (c == ' ' || c == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    // The last word has no blank after it to end it; without this line "tab" in "plain words\tand
    // a tab" would be lost.
    if (!w.empty()) words.push_back(w);
    return words;
}

// words expects each word on its own line, whole the flattened value on one line, concatenated the
// words run together. With nothing_checked the output is not compared and only the canary counts.
enum class shows { words, whole, concatenated, nothing_checked };

// The command is before, the quoted value and after, joined. quote_for_shell reads the same before
// to choose the quoting, so it must hold everything that stands ahead of the value.
struct place_case {
    const char* before;
    const char* after;
    shows what;
};

// Commands that put the value among words, in double and single quotes, inside command
// substitutions and parameter expansions, after a backslash or a "$", in a comment, in a
// here-document and in arithmetic.
const place_case places[] = {
    {"printf '%s\\n' ", "", shows::words},
    {"printf '%s\\n' \"", "\"", shows::whole},
    {"printf '%s\\n' '", "'", shows::whole},
    {"printf '%s\\n' \"$(printf '%s' ", ")\"", shows::concatenated},
    {"x=$(printf '%s' \"", "\"); printf '%s\\n' \"$x\"", shows::whole},
    {"printf '%s\\n' \"`printf '%s' ", "`\"", shows::concatenated},
    {"printf '%s\\n' ${KESTLE_UNSET_VARIABLE:-", "}", shows::nothing_checked},
    {"printf '%s\\n' \"${KESTLE_UNSET_VARIABLE:-", "}\"", shows::nothing_checked},
    {"printf '%s\\n' a\\", "", shows::nothing_checked},
    {"printf '%s\\n' \"a\\", "\"", shows::nothing_checked},
    {"printf '%s\\n' $", "", shows::nothing_checked},
    {"printf '%s\\n' \"$", "\"", shows::nothing_checked},
    {"printf 'start\\n' # ", "\nprintf 'after\\n'", shows::nothing_checked},
    {"cat <<EOF\n", "\nEOF\n", shows::nothing_checked},
    {"printf '%s\\n' $((1 + ", "))", shows::nothing_checked},
    {"printf '%s\\n' \"$((1 + ", "))\"", shows::nothing_checked},
    {"printf '%s\\n' $(( (2) * $((1 + ", ")) ))", shows::nothing_checked},
    {": $((1)); printf '%s\\n' ", "", shows::words},
    {"(( 1 + ", " ))", shows::nothing_checked},
    {"printf '%s\\n' $[1 + ", "]", shows::nothing_checked},
    {"printf '%s\\n' \"$(case a in a) printf '%s' ", ";; esac)\"", shows::nothing_checked},
    {"printf '%s\\n' $'", "'", shows::nothing_checked},
    {"printf '%s\\n' \"$$(x ", ")\"", shows::nothing_checked},
    {"printf '%s\\n' `printf '%s\\n' \\`printf '%s\\n' ", "\\``", shows::nothing_checked},
    {"printf '%s\\n' --name=", "", shows::nothing_checked},
    {"", "", shows::nothing_checked},  // the value at the place of the program
};

class shell_quoting : public ::testing::Test {
  protected:
    // The hostile values hold this path unquoted. With a blank or a shell character in it, a
    // command that got through would touch some other file and the check would not see it.
    std::string canary() const { return (dir.path() / "canary").string(); }
    std::vector<std::string> hostile() const {
        const std::string c = canary();
        // The values without the canary test other harm: "*" must not turn into file names, and a
        // lone "$", backslash or quote must not join with what follows it.
        return {
            "; touch " + c,
            "| touch " + c,
            "&& touch " + c,
            "$(touch " + c + ")",
            // One word: among words its quotes hold it together, but arithmetic reads through them.
            "$(touch${IFS}" + c + ")",
            "`touch${IFS}" + c + "`",
            "a[$(touch${IFS}" + c + ")]",
            "x`;touch${IFS}" + c + ";`",
            "\\'; touch " + c + "; echo \\",
            "`touch " + c + "`",
            "'; touch " + c + "; '",
            "\"; touch " + c + "; \"",
            "\\\"; touch " + c + "; \\\"",
            "x\ntouch " + c,
            "x\rtouch " + c,
            "> " + c,
            ">" + c,
            "${IFS}touch${IFS}" + c,
            "\\$(touch " + c + ")",
            "it's \\ and \\\\ and '\\''",
            ")\"; touch " + c + "; #",
            "EOF\ntouch " + c + "\nEOF",
            "}; touch " + c + "; {",
            "))); touch " + c + "; (((",
            "*",
            "PATH=/nowhere touch " + c,
            "$",
            "\\",
            "'",
            "\"",
            "plain words\tand a tab",
        };
    }
    temp_dir dir;
};

TEST_F(shell_quoting, NoValueChangesWhatRunsAndPrintedValuesArePrintedAsTheyAre) {
    for (const place_case& p : places) {
        for (const std::string& v : hostile()) {
            std::string command = p.before + quote_for_shell(v, p.before) + p.after;
            SCOPED_TRACE("command: " + command);
            std::string out = run_shell(command, dir.path() / "out");
            EXPECT_FALSE(std::filesystem::exists(canary())) << out;
            // A canary left by one failing pair would make the pairs after it fail too. Removing a
            // file that is not there is no error.
            std::filesystem::remove(canary());
            std::string want;
            switch (p.what) {
                case shows::words:
                    // printf uses its format again for each further argument, hence one line per
                    // word. A value without words would not fit here: printf with no argument
                    // still writes a line end, while want stays empty.
                    for (const auto& w : words_of(v))
                        want += w + "\n";
                    break;
                case shows::whole:
                    // Between quotes the blanks are kept and only line ends change: "x\rtouch /c"
                    // comes back as "x touch /c".
                    want = flat(v) + "\n";
                    break;
                case shows::concatenated:
                    // The inner printf '%s' puts nothing between its arguments: "plain words\tand
                    // a tab" becomes "plainwordsandatab".
                    for (const auto& w : words_of(v))
                        want += w;
                    want += "\n";
                    break;
                case shows::nothing_checked:
                    continue;
            }
            // out holds standard error too, so a complaint from the shell fails this even when the
            // value was printed right.
            EXPECT_EQ(out, want);
        }
    }
}

// No shell runs here. The table expects unknown where quoting cannot be relied on, for example in
// a comment, a here-document or arithmetic.
TEST(shell_reading, TellsWhereTheNextTextLands) {
    struct row {
        const char* text;
        shell_place place;
        // The text ends in a backslash that takes the next character with it. "prog 'a\" does not,
        // as single quotes make it plain text, but inside `...` it counts even there.
        bool backslash;
        // The text ends in a "$" that could join with what follows. In "prog \$" it is escaped; in
        // "prog \$$" only the first one is, so the second counts.
        bool dollar;
    } rows[] = {
        {"", shell_place::word, false, false},
        {"prog ", shell_place::word, false, false},
        {"prog '", shell_place::single_quoted, false, false},
        {"prog 'a\"b", shell_place::single_quoted, false, false},
        {"prog 'a' ", shell_place::word, false, false},
        {"prog \"", shell_place::double_quoted, false, false},
        {"prog \"it's ", shell_place::double_quoted, false, false},
        {"prog \"a\\\" ", shell_place::double_quoted, false, false},
        {"prog \"$(", shell_place::word, false, false},
        {"prog \"$(x '", shell_place::single_quoted, false, false},
        {"prog \"$(x) ", shell_place::double_quoted, false, false},
        {"prog $(a (b) ", shell_place::word, false, false},
        {"prog \"`", shell_place::word, false, false},
        {"prog \"`x` ", shell_place::double_quoted, false, false},
        {"prog \"${x:-", shell_place::double_quoted, false, false},
        {"prog ${x:-'", shell_place::single_quoted, false, false},
        {"prog \\", shell_place::word, true, false},
        {"prog \"\\", shell_place::double_quoted, true, false},
        {"prog $", shell_place::word, false, true},
        {"prog \"$", shell_place::double_quoted, false, true},
        {"prog # ", shell_place::unknown, false, false},
        {"prog a#b ", shell_place::word, false, false},
        {"prog # a\nnext ", shell_place::word, false, false},
        {"cat <<EOF\n", shell_place::unknown, false, false},
        // Arithmetic reads what it holds as if double-quoted, expansions between quotes too.
        {"prog $((", shell_place::unknown, false, false},
        {"prog $((1 + $(x ", shell_place::unknown, false, false},
        {"prog \"$((1 + ", shell_place::unknown, false, false},
        {"prog $(( (1) + ", shell_place::unknown, false, false},
        {"(( x + ", shell_place::unknown, false, false},
        {"prog $[1 + ", shell_place::unknown, false, false},
        {"prog $((1 + (2))) ", shell_place::word, false, false},
        {"prog \"$((1))", shell_place::double_quoted, false, false},
        {"prog $[a[1]] ", shell_place::word, false, false},
        {"prog $(x) ", shell_place::word, false, false},
        // A case pattern's ")" inside "$(...)", and "$'", which shells read in two ways.
        {"prog \"$(case a in a) ", shell_place::unknown, false, false},
        {"prog \"$(x; case a in a) y) ", shell_place::unknown, false, false},
        {"case a in a) ", shell_place::word, false, false},
        {"prog \"`case a in a) ", shell_place::word, false, false},
        {"prog $'", shell_place::unknown, false, false},
        {"prog $'a' ", shell_place::unknown, false, false},
        {"prog `a \\`b ", shell_place::unknown, false, false},
        {"prog `a \"\\`b\" ", shell_place::unknown, false, false},
        {"prog \"\\`b\" ", shell_place::word, false, false},
        {"prog `a \\$b ", shell_place::unknown, false, false},
        {"prog `a \\\\'b ", shell_place::unknown, false, false},
        {"prog `a \\'b ", shell_place::word, false, false},
        {"prog \"`a \\\"b ", shell_place::unknown, false, false},
        {"prog `a '\\`' ", shell_place::word, false, false},
        {"prog `a '`' ", shell_place::unknown, false, false},
        {"prog `a '\\", shell_place::single_quoted, true, false},
        {"prog 'a\\", shell_place::single_quoted, false, false},
        {"prog \\`a ", shell_place::word, false, false},
        {"prog '$'", shell_place::word, false, false},
        // "$$" is a parameter, but not to every shell when "(", "{", "[" or a quote follows.
        {"prog \"$$(x ", shell_place::unknown, false, false},
        {"prog \"$${x ", shell_place::unknown, false, false},
        {"prog $$'x ", shell_place::unknown, false, false},
        {"prog \"$$\" ", shell_place::word, false, false},
        {"prog \"$$ ", shell_place::double_quoted, false, false},
        {"prog $$ ", shell_place::word, false, false},
        {"prog $$", shell_place::word, false, true},
        {"prog $$\"x ", shell_place::double_quoted, false, false},
        {"prog $$$", shell_place::word, false, true},
        {"prog \\$$", shell_place::word, false, true},
        {"prog \\$", shell_place::word, false, false},
        {"prog 'a'\\''b' ", shell_place::word, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        externs::shell_reading got = externs::read_shell_text(r.text);
        EXPECT_EQ(got.place, r.place);
        EXPECT_EQ(got.after_backslash, r.backslash);
        EXPECT_EQ(got.after_dollar, r.dollar);
    }
}

// What is quoted leaves the reading where it was, so that the next value is quoted right too.
TEST(shell_reading, AQuotedValueLeavesTheReadingWhereItWas) {
    const char* befores[] = {"prog ", "prog '", "prog \"", "prog \"$(x ", "prog `"};
    const char* values[] = {"a'b", "a\"b", "$x `y`", "a\\", "#c", "x)y", "}"};
    for (const char* b : befores) {
        for (const char* v : values) {
            SCOPED_TRACE(std::string(b) + " + " + v);
            std::string before = b;
            std::string after = before + quote_for_shell(v, before);
            // Only the place is compared, not the two flags. After "prog '" a bare "a'b" would
            // close the quote and give word instead of single_quoted.
            EXPECT_EQ(externs::read_shell_text(after).place, externs::read_shell_text(b).place);
        }
    }
}

TEST(shell_quoting_form, AmongWordsEachWordIsSingleQuoted) {
    // Single quotes cannot hold a single quote, so the quoting closes, adds an escaped one and
    // opens again. The blank stays outside the quotes and keeps two arguments.
    EXPECT_EQ(quote_for_shell("it's here", "prog "), "'it'\\''s' 'here'");
    // An empty value adds no argument at all, not an empty one.
    EXPECT_EQ(quote_for_shell("", "prog "), "");
    EXPECT_EQ(quote_for_shell("a$b", "prog \""), "a\\$b");
    EXPECT_EQ(quote_for_shell("it's", "prog '"), "it'\\''s");
    // In a here-document the place is unknown, so ";" and "<" are dropped, not escaped.
    EXPECT_EQ(quote_for_shell("a;b<c", "cat <<E\n"), "abc");
    // The empty "" parts the "$" from the quote after it; some shells read $'x' as another kind of
    // quoting.
    EXPECT_EQ(quote_for_shell("x", "prog $"), "\"\"'x'");
    // A blank after a word of the command: the word stays one of its own, never a keyword.
    EXPECT_EQ(quote_for_shell(" a)", "x $(y case"), "'' 'a)'");
    // Here the text already ends in a blank, so no '' is needed before the value's own blank.
    EXPECT_EQ(quote_for_shell(" a", "prog "), " 'a'");
    // Two `...` deep: what is kept, and among words each of its words single-quoted.
    EXPECT_EQ(quote_for_shell("a b;c $x", "x `y \\`z "), "a bc x");
    // The $( inside the backquotes makes a place for words again, so each word is quoted, while
    // ";" and "$" are still dropped.
    EXPECT_EQ(quote_for_shell("a b;c $x", "x `y $(z `w "), "'a' 'bc' 'x'");
    EXPECT_EQ(quote_for_shell("a", "x `y $(z `w $"), "\"\"'a'");
}

}  // namespace
}  // namespace kestle::testing
