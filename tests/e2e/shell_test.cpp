// The command shell through the real program: text files with their embedded codes and the
// pager, help and info browsing, the dispatcher's answers, and every command of the table typed
// at the prompt of a local call.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pty_sample.h"
#include "support/pty_session.h"

namespace kestle::testing {
namespace {

constexpr const char* login_prompt = "Login or NEW: ";
constexpr const char* command_prompt = "(?=help!) -> ";
// The pager's prompt for an ANSI caller (the stand-in login gives every caller the type ansi):
// " more " highlighted, then a blank. Other terminals get "[more] ".
constexpr const char* ansi_more = " more ";
constexpr const char* plain_more = "[more] ";

// A local call on a fresh sample system, logged in by name, with helpers to type a line and
// wait for the prompt to come back.
class shell_call : public ::testing::Test {
  protected:
    void start(const std::string& name = "bob") {
        s_ = std::make_unique<pty_session>(sys_.kestle({"local"}));
        ASSERT_TRUE(s_->wait_for(login_prompt));
        s_->send(name + "\r");
        ASSERT_TRUE(s_->wait_for(prompt_));
    }

    pty_session& s() { return *s_; }

    // Keys that end with the command prompt coming back (a pager answer, a key some display
    // waits for); false when it does not come.
    bool answered(std::string_view keys) {
        std::size_t prompts = s_->count(prompt_);
        s_->send(keys);
        return s_->wait_for_count(prompt_, prompts + 1);
    }
    // Types the line and waits for the next command prompt.
    bool command(const std::string& line) { return answered(line + "\r"); }

    // Types the line and waits for the text to come once more in the output, without waiting
    // for the prompt. (Text that came before does not count: keys typed too early would be
    // taken by the display as type-ahead or as a stop key.)
    bool type_until(const std::string& line, std::string_view text) {
        std::size_t seen = s_->count(text);
        s_->send(line + "\r");
        return s_->wait_for_count(text, seen + 1);
    }

    // Everything written since the mark.
    std::string since(std::size_t mark) const { return s_->output().substr(mark); }

    void bye() {
        s_->send("bye\r");
        EXPECT_EQ(s_->wait_exit(), exit_status::exited(0));
    }

    // The screen stays still for a moment: what a program waiting for a key shows.
    void settle() {
        for (int i = 0; i < 6; ++i)
            s_->pump(50ms);
    }

    sample_system sys_;
    std::string prompt_ = command_prompt;  // the command prompt as the system is set up
    std::unique_ptr<pty_session> s_;
};

// Every cell of the text where it appears on the screen is (or is not) highlighted.
::testing::AssertionResult shown_highlighted(const screen& sc, std::string_view text, bool want) {
    auto at = sc.find(text);
    if (!at) return ::testing::AssertionFailure() << "\"" << text << "\" is not on the screen";
    for (int i = 0; i < static_cast<int>(text.size()); ++i)
        if (sc.highlighted_at(at->row, at->column + i) != want)
            return ::testing::AssertionFailure()
                   << "column " << at->column + i + 1 << " of row " << at->row + 1 << " is "
                   << (want ? "not " : "") << "highlighted in \"" << sc.row(at->row) << "\"";
    return ::testing::AssertionSuccess();
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The first line of a text that is shown as it stands (no embedded codes), without the blanks
// around it; none when every line before the end mark ("~|") has codes.
std::string first_plain_line(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("~|") != std::string::npos) break;
        if (line.find_first_of("~\f") != std::string::npos) continue;
        std::size_t a = line.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        return line.substr(a, line.find_last_not_of(' ') - a + 1);
    }
    return {};
}

TEST(screen_model_highlight, reads_reverse_video_and_dark_on_light_as_highlighted) {
    screen sc;
    // Plain, the PC highlight attribute drawn as black on white, reverse video, and reverse
    // video over black on white (which reads light on dark again).
    sc.feed("a \x1b[0;30;47mb\x1b[0m \x1b[7mc\x1b[m \x1b[7;30;47md\x1b[m");
    EXPECT_FALSE(sc.highlighted_at(0, 0));
    EXPECT_TRUE(sc.highlighted_at(0, 2));
    EXPECT_FALSE(sc.highlighted_at(0, 3));
    EXPECT_TRUE(sc.highlighted_at(0, 4));
    EXPECT_FALSE(sc.highlighted_at(0, 6));
    auto at = sc.find("c d");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->row, 0);
    EXPECT_EQ(at->column, 4);
    EXPECT_FALSE(sc.find("e"));
}

// One file with the codes that show something: the caller's name, a highlighted word, a tilde
// before an ordinary letter, a highlight toggled twice; a form feed then asks the pager and the
// rest comes after the answer.
TEST_F(shell_call, embedded_codes_render_on_the_screen_and_a_form_feed_pages) {
    sys_.write("kestle/words/codes",
               "Hello ~%A, here are the codes.\n"
               "~^Bright~^ and plain; a ~x stays; no~^^where.\n"
               "End of the first page.\n"
               "\f\n"
               "The second page, after the pager.\n");
    start();
    std::size_t mark = s().output().size();
    ASSERT_TRUE(type_until("codes", ansi_more));
    const screen& sc = s().display();
    EXPECT_TRUE(sc.contains("Hello bob, here are the codes."));
    EXPECT_TRUE(sc.contains("Bright and plain; a ~x stays; nowhere."));
    EXPECT_TRUE(shown_highlighted(sc, "Bright", true));
    EXPECT_TRUE(shown_highlighted(sc, " and plain; a ~x stays; nowhere.", false));
    EXPECT_TRUE(shown_highlighted(sc, ansi_more, true));
    EXPECT_EQ(since(mark).find("The second page"), std::string::npos);

    ASSERT_TRUE(answered(" "));
    EXPECT_TRUE(sc.contains("The second page, after the pager."));
    // The answered prompt is wiped from its row.
    EXPECT_FALSE(sc.contains(ansi_more));
    bye();
}

// Answers at the pager: Y, J, RETURN and a space go on (letters in either case), anything else
// stops the display; ? shows the pager's help and asks again; ctrl-S is not an answer.
TEST_F(shell_call, the_pager_answer_decides_whether_the_rest_is_shown) {
    sys_.write("kestle/words/stop",
               "Before the form feed.\n"
               "\f\n"
               "After the form feed.\n");
    struct row {
        const char* keys;
        bool goes_on;
    } rows[] = {
        {"y", true},  {"J", true},  {"\r", true}, {" ", true},
        {"n", false}, {"q", false}, {"x", false}, {"\x13y", true},
    };
    start();
    for (const auto& r : rows) {
        SCOPED_TRACE(visible(r.keys));
        std::size_t mark = s().output().size();
        ASSERT_TRUE(type_until("stop", ansi_more));
        ASSERT_TRUE(answered(r.keys));
        std::string out = since(mark);
        EXPECT_NE(out.find("Before the form feed."), std::string::npos);
        EXPECT_EQ(out.find("After the form feed.") != std::string::npos, r.goes_on) << visible(out);
    }

    std::size_t mark = s().output().size();
    ASSERT_TRUE(type_until("stop", ansi_more));
    std::size_t asked = s().count(ansi_more);
    s().send("?");
    ASSERT_TRUE(s().wait_for("At the [more] prompt:"));
    ASSERT_TRUE(s().wait_for("anything else           stop here"));
    ASSERT_TRUE(s().wait_for_count(ansi_more, asked + 1));
    EXPECT_EQ(since(mark).find("After the form feed."), std::string::npos);
    ASSERT_TRUE(answered("n"));
    EXPECT_EQ(since(mark).find("After the form feed."), std::string::npos);
    bye();
}

// Two form feeds wait for a key without the pager's prompt, then clear the screen.
TEST_F(shell_call, two_form_feeds_wait_for_a_key_and_clear_the_screen) {
    sys_.write("kestle/words/pause",
               "Before the pause.\n"
               "\f\fAfter the clear.\n");
    start();
    std::size_t mark = s().output().size();
    ASSERT_TRUE(type_until("pause", "Before the pause."));
    settle();
    std::string waiting = since(mark);
    EXPECT_EQ(waiting.find("After the clear."), std::string::npos) << visible(waiting);
    EXPECT_EQ(waiting.find(ansi_more), std::string::npos) << visible(waiting);
    EXPECT_EQ(waiting.find(plain_more), std::string::npos) << visible(waiting);

    ASSERT_TRUE(answered("k"));
    const screen& sc = s().display();
    EXPECT_TRUE(sc.contains("After the clear."));
    EXPECT_FALSE(sc.contains("Before the pause."));
    // The key was taken by the wait, not left for the next line.
    mark = s().output().size();
    ASSERT_TRUE(command("node"));
    EXPECT_NE(since(mark).find("\r\nkestle.example\r\n"), std::string::npos)
        << visible(since(mark));
    bye();
}

// A tilde and a star clear the screen; a tilde and a bar end the display where they stand.
TEST_F(shell_call, tilde_codes_clear_the_screen_and_end_the_display) {
    sys_.write("kestle/words/wipe",
               "Old screen text.\n"
               "~*New screen text.\n");
    sys_.write("kestle/words/cut",
               "Shown part.~|Hidden part.\n"
               "Never this line.\n");
    start();
    std::size_t mark = s().output().size();
    ASSERT_TRUE(command("wipe"));
    const screen& sc = s().display();
    EXPECT_NE(since(mark).find("Old screen text."), std::string::npos);
    EXPECT_FALSE(sc.contains("Old screen text."));
    EXPECT_TRUE(sc.contains("New screen text."));

    mark = s().output().size();
    ASSERT_TRUE(command("cut"));
    std::string out = since(mark);
    EXPECT_NE(out.find("Shown part."), std::string::npos);
    EXPECT_EQ(out.find("Hidden part."), std::string::npos) << visible(out);
    EXPECT_EQ(out.find("Never this line."), std::string::npos) << visible(out);
    bye();
}

// A text longer than a page stops after 21 lines; the prompt is highlighted for an ANSI caller,
// plain for a CRT; term slow turns the pager off and term fast back on.
TEST_F(shell_call, a_long_text_pages_every_21_lines_until_term_slow) {
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "Line %02d of the long text.\n", i);
        text += line;
    }
    sys_.write("kestle/words/long", text);
    start();

    std::size_t mark = s().output().size();
    ASSERT_TRUE(type_until("long", ansi_more));
    std::string first_page = since(mark);
    EXPECT_NE(first_page.find("Line 21 of"), std::string::npos);
    EXPECT_EQ(first_page.find("Line 22 of"), std::string::npos);
    EXPECT_TRUE(shown_highlighted(s().display(), ansi_more, true));
    ASSERT_TRUE(answered(" "));
    EXPECT_NE(since(mark).find("Line 30 of"), std::string::npos);
    EXPECT_EQ(s().count(ansi_more), 1u);  // 30 lines: one page break only

    ASSERT_TRUE(command("term crt"));
    EXPECT_TRUE(s().wait_for("Terminal set to crt"));
    mark = s().output().size();
    ASSERT_TRUE(type_until("long", plain_more));
    EXPECT_EQ(since(mark).find("Line 22 of"), std::string::npos);
    EXPECT_TRUE(shown_highlighted(s().display(), plain_more, false));
    ASSERT_TRUE(answered("\r"));
    EXPECT_NE(since(mark).find("Line 30 of"), std::string::npos);

    ASSERT_TRUE(command("term slow"));
    mark = s().output().size();
    ASSERT_TRUE(command("long"));
    std::string unpaged = since(mark);
    EXPECT_NE(unpaged.find("Line 30 of"), std::string::npos);
    EXPECT_EQ(unpaged.find(plain_more), std::string::npos) << visible(unpaged);

    ASSERT_TRUE(command("term fast"));
    mark = s().output().size();
    ASSERT_TRUE(type_until("long", plain_more));
    EXPECT_EQ(since(mark).find("Line 22 of"), std::string::npos);
    ASSERT_TRUE(answered("n"));
    EXPECT_EQ(since(mark).find("Line 22 of"), std::string::npos);
    bye();
}

// The help collection: its menu and "Topic? ", a topic, the mail sub-collection with its own
// label, ? for its menu again, q back to the help topics, an empty line back to the prompt.
TEST_F(shell_call, help_browses_topics_and_a_sub_collection) {
    start();
    ASSERT_TRUE(type_until("help", "\nTopic? "));
    EXPECT_TRUE(s().display().contains("Help topics"));
    EXPECT_TRUE(shown_highlighted(s().display(), "Help topics", true));

    ASSERT_TRUE(type_until("keys", "Editing keys"));
    ASSERT_TRUE(s().wait_for_count("\nTopic? ", 2));

    ASSERT_TRUE(type_until("mail", "MAIL Topic? "));
    EXPECT_TRUE(s().display().contains("Mail topics for bob"));
    EXPECT_TRUE(shown_highlighted(s().display(), "Mail", true));
    EXPECT_TRUE(shown_highlighted(s().display(), " topics for bob", false));
    s().send("?\r");
    ASSERT_TRUE(s().wait_for_count("MAIL Topic? ", 2));
    EXPECT_EQ(s().count(" topics for bob"), 2u);  // "Mail" itself is highlighted
    ASSERT_TRUE(type_until("send", "Writing a letter"));
    ASSERT_TRUE(s().wait_for_count("MAIL Topic? ", 3));

    // q leaves the mail topics for the help topics, which ask again.
    s().send("q\r");
    ASSERT_TRUE(s().wait_for_count("\nTopic? ", 3));
    EXPECT_EQ(s().count("MAIL Topic? "), 3u);
    ASSERT_TRUE(command(""));
    EXPECT_EQ(s().count("Topic? "), 6u);  // three at each level, none more
    bye();
}

// Topics named on the command line are shown at once, with no "Topic? " prompt: one in a
// sub-collection, one whose name is longer than the file names (cut to 8), a missing one;
// info works the same way and * is help forums.
TEST_F(shell_call, topics_named_on_the_line_show_without_a_prompt) {
    struct row {
        const char* line;
        const char* shows;
    } rows[] = {
        {"help mail send", "Writing a letter"},
        {"h mail read", "Reading your mailbox"},
        {"help terminals", "Terminal types and the pager"},
        {"HELP KEYS", "Editing keys"},
        {"help nonesuch", "No information on that topic."},
        {"info sysop", "The sysop of this system can be paged"},
        {"info nonesuch", "No information on that topic."},
        {"*", "A forum is a message area"},
    };
    start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        std::size_t mark = s().output().size();
        ASSERT_TRUE(command(r.line));
        std::string out = since(mark);
        EXPECT_NE(out.find(r.shows), std::string::npos) << visible(out);
        EXPECT_EQ(out.find("Topic? "), std::string::npos) << visible(out);
    }
    bye();
}

// info without a topic: its menu, titled with the node name, then "Topic? "; a topic with
// template codes; ? again; q back to the prompt.
TEST_F(shell_call, info_browses_its_own_collection) {
    start();
    ASSERT_TRUE(type_until("info", "\nTopic? "));
    EXPECT_TRUE(shown_highlighted(s().display(), "About kestle.example", true));
    std::size_t mark = s().output().size();
    ASSERT_TRUE(type_until("system", "kestle.example runs Kestle 1.65."));
    ASSERT_TRUE(s().wait_for_count("\nTopic? ", 2));
    std::string out = since(mark);
    EXPECT_NE(out.find("The system keeps local forums and mail for its callers."),
              std::string::npos);
    EXPECT_EQ(out.find("never shown"), std::string::npos) << visible(out);
    s().send("?\r");
    ASSERT_TRUE(s().wait_for_count("\nTopic? ", 3));
    EXPECT_EQ(s().count("the house rules"), 2u);  // the menu, then the menu again
    ASSERT_TRUE(command("Q"));
    bye();
}

// Every topic a collection's menu lists is there: typed after HELP or INFO it shows its text
// (a sub-collection its own menu and prompt), never "No information on that topic."
TEST_F(shell_call, every_topic_a_menu_lists_can_be_shown) {
    struct collection {
        const char* command;
        const char* dir;
    } collections[] = {{"help", "help"}, {"help mail", "help/mail"}, {"info", "info"}};
    // A menu line names its topic in capitals, indented, with a description after some blanks.
    static const std::regex listed("^ {2,}([A-Z][A-Z]+) {2,}");
    start();
    for (const auto& c : collections) {
        std::vector<std::string> topics;
        for (const auto& line : sys_.lines(std::filesystem::path("kestle") / c.dir / "menu")) {
            std::smatch m;
            if (std::regex_search(line, m, listed)) topics.push_back(lower(m[1].str()));
        }
        ASSERT_FALSE(topics.empty()) << "no topics found in the menu of " << c.dir;
        for (const auto& topic : topics) {
            std::string line = std::string(c.command) + " " + topic;
            SCOPED_TRACE(line);
            auto file = sys_.kestle_dir() / c.dir / topic;
            bool sub_collection = std::filesystem::exists(file / "menu");
            std::size_t mark = s().output().size();
            if (sub_collection) {
                ASSERT_TRUE(type_until(line, upper(topic) + " Topic? "));
                ASSERT_TRUE(command(""));
                file /= "menu";
            } else if (read_file(file).find('\f') != std::string::npos) {
                ASSERT_TRUE(type_until(line, ansi_more));  // a text in pages
                ASSERT_TRUE(answered(" "));
            } else {
                ASSERT_TRUE(command(line));
            }
            std::string out = since(mark);
            EXPECT_EQ(out.find("No information on that topic."), std::string::npos) << visible(out);
            std::string first = first_plain_line(read_file(file));
            if (!first.empty()) {
                EXPECT_NE(out.find(first), std::string::npos) << visible(out);
            }
        }
    }
    bye();
}

// The dispatcher's own answers on the real program.
TEST_F(shell_call, dispatch_answers_ambiguous_forbidden_unknown_and_words) {
    struct row {
        const char* line;
        const char* shows;
    } rows[] = {
        {"po", "PO ambiguous"},
        {"e", "E ambiguous"},
        {"x.y", "\"X.Y\" forbidden by Act of Congress"},
        {"a/b", "\"A/B\" forbidden by Act of Congress"},
        {"_rules", "\"_RULES\" forbidden by Act of Congress"},
        {"frob", "Monkey + Typewriter = FROB."},
        {"rules?", "Monkey + Typewriter = RULES?."},
        {"rules", "RULES is a word of its own on this system"},
        {"RULES", "RULES is a word of its own on this system"},
        {"ver", "Kestle v1.65"},
        {"ec hi %A", "hi bob"},
    };
    start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        std::size_t mark = s().output().size();
        ASSERT_TRUE(command(r.line));
        std::string out = since(mark);
        EXPECT_NE(out.find(r.shows), std::string::npos) << visible(out);
    }
    bye();
}

// What each command of the table answers when typed alone: its own behaviour. The commands that end the call or start it again are left out;
// help and info ask for a topic, which an empty line answers. The prompt is set without the
// forum title (and, as the static file keeps no trailing blank, without one at its end) so that
// a silent command's answer is plainly empty.
TEST_F(shell_call, every_command_of_the_table_answers_and_the_prompt_comes_back) {
    sys_.add_static_line("prompt: %|ready>");
    prompt_ = "ready>";
    const std::string limited = "You are limited to your home directory.";
    const std::string date = "on for 0 minutes, 45 left";
    const std::string callers = "Log file \"callers\" does not exist or is empty";
    struct row {
        const char* name;
        std::string shows;  // empty: silent
        bool clears = false;
        const char* answer = nullptr;  // keys that answer the command's question, once shown
    };
    const std::string nojoin = "You have not chosen any forums for NEW yet.";
    const std::vector<row> rows = {
        {"#", ""},
        {";", ""},
        {"admin", "Insufficient Privilege."},
        {"baud", ""},
        {"browse", "-- 6 new messages in general, read now? ", false, "q"},
        // The sysop is at the console (no excuse), the caller's level may not beep him; the
        // status line marks the request.
        {"c", "[chat]"},
        {"cd", limited},
        {"chat", "[chat]"},
        {"clear", "", true},
        {"cookie", ""},  // cookies are nobody's in the sample
        {"date", date},
        {"delete", ""},
        {"dir", "No files found."},
        {"echo", ""},
        {"edit", ""},
        {"events", "Insufficient Privilege."},
        {"expand", "expand: No user specified."},
        {"f", "finger: No user specified."},
        // A letter to the "system" account, given up at once.
        {"feedback", "Enter message, single / when done.", false, "/q\r"},
        {"finger", "finger: No user specified."},
        {"files", "Welcome to the file section of kestle.example.", false, "q"},
        {"h", "Help topics"},
        {"help", "Help topics"},
        {"home", "/user/bob"},
        {"info", "About kestle.example"},
        {"j", ""},
        {"join", "Configure your NEW scan? ", false, "\r"},
        {"journal", ""},
        {"l", callers},
        {"list", callers},
        // An empty mailbox: the caller may send one instead, and Enter says no.
        {"m", "No Mail.\r\nSend MAIL to: ", false, "\r"},
        {"mail", "No Mail.\r\nSend MAIL to: ", false, "\r"},
        {"memory", "Next file descriptor: "},
        {"n", nojoin},
        {"new", nojoin},
        {"node", "kestle.example"},
        {"oreo", ""},
        {"p", "Subject: ", false, "\r"},
        {"page", "", true},
        {"path", limited},
        {"plan", ""},
        {"post", "Subject: ", false, "\r"},
        {"prefs", "Disable pager reading messages"},
        {"prompt", ""},
        {"r", "(6 new messages / begin reading at 1)", false, "q\r"},
        {"read", "(6 new messages / begin reading at 1)", false, "q\r"},
        {"rename", ""},
        {"rn", nojoin},
        {"scan", nojoin},
        {"shell", "Insufficient Privilege."},
        {"show", "Insufficient Privilege."},
        {"status", "change Editor ", false, "\r"},
        {"sysmail", ""},  // for the sysop only
        {"tail", ""},
        {"term", "Terminal types (TERM followed by the name):"},
        {"time", date},
        {"type", ""},
        {"u", "Userlist @ kestle.example"},
        {"unjoin", "Configure your NEW scan? ", false, "\r"},
        {"users", "Userlist @ kestle.example"},
        {"validate", "Insufficient Privilege."},
        {"version", "Kestle v1.65"},
        {"welcome", "Hello, bob, and welcome to kestle.example."},
        {"?", "read the current forum"},
        {"*", "A forum is a message area"},
    };
    start();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string name = r.name;
        std::size_t prompts = s().count(prompt_);
        std::size_t mark = s().output().size();
        std::size_t topic_prompts = s().count("Topic? ");
        s().send(name + "\r");
        if (name == "h" || name == "help" || name == "info") {
            ASSERT_TRUE(s().wait_for_count("Topic? ", topic_prompts + 1));
            s().send("\r");
        }
        if (r.answer) {
            ASSERT_TRUE(s().wait_for(r.shows));
            s().send(r.answer);
        }
        if (name == "prefs") {  // its one question, left unanswered
            ASSERT_TRUE(s().wait_for("Disable pager reading messages"));
            s().send("\r");
        }
        ASSERT_TRUE(s().wait_for_count(prompt_, prompts + 1));
        std::string out = since(mark);
        if (!r.shows.empty()) {
            EXPECT_NE(out.find(r.shows), std::string::npos) << visible(out);
        } else {
            // Nothing but the typed line, its line end and the next prompt.
            std::string seen;
            std::string_view answer(out.data(), out.rfind(prompt_));
            for (std::size_t i = 0; i < answer.size(); ++i) {
                if (answer[i] == '\x1b') {  // a control sequence, up to its final letter
                    while (i < answer.size() &&
                           !std::isalpha(static_cast<unsigned char>(answer[i])))
                        ++i;
                    continue;
                }
                if (!std::isspace(static_cast<unsigned char>(answer[i]))) seen += answer[i];
            }
            EXPECT_EQ(seen, name) << visible(out);
        }
        if (r.clears) {
            EXPECT_FALSE(s().display().contains(prompt_ + name)) << s().display().dump();
        }
    }
    bye();
}

}  // namespace
}  // namespace kestle::testing
