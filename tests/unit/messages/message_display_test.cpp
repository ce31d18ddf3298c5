// Showing stored messages: hidden and full headers, rotated letters, form feeds, pages and the
// caller's stop keys, the terminal filter on what is shown, long lines, the failures; and reading
// a header block without showing it.
#include <ostream>
#include <string>
#include <vector>

#include "messages/context.h"
#include "messages/headers.h"
#include "messages_fixture.h"

namespace kestle::testing {
namespace {

using messages::header;

// The fixture for showing messages: it stores a text as a file, shows it and gives back the
// screen. Tests that need other page lengths, keys or a remote caller set them before calling
// show().
class display_test : public messages_fixture {
  protected:
    // High enough that no page prompt breaks into the expected screens. The paging test sets a
    // small number of its own.
    display_test() { n().out.lines_per_page = 100; }

    // Shows a stored message from the start of its file; gives what the caller saw.
    std::string show(std::string_view stored, int mode = 0) {
        // Each call writes the same file again, but the screen text is not cleared. A test that
        // shows twice calls forget_shown() in between.
        std::string p = put("article", stored);
        hdr().display_mode = mode;
        EXPECT_EQ(messages::show_message_file(n(), p, 0), 0);
        return shown();
    }
};

// A stored text and the exact screen it must give. The ignore list holds the headers to hide, and
// mode is 0 for the normal display, 1 for full headers and 2 for rotated letters in the body.
struct display_case {
    const char* what;
    std::string stored;
    config::word_list ignore;
    int mode;
    std::string screen;
};

void PrintTo(const display_case& c, std::ostream* os) {
    *os << c.what;
}

class display_cases : public display_test, public ::testing::WithParamInterface<display_case> {};

TEST_P(display_cases, show) {
    const display_case& c = GetParam();
    // Must come before show(), since the flags set here decide which header lines are hidden.
    lists(c.ignore);
    EXPECT_EQ(show(c.stored, c.mode), c.screen);
}

// A line that starts with a blank, or whose name is not in the table, takes over the flag of the
// line before it. With Subject ignored, both its continuation and X-Unknown disappear, and From is
// shown again.
const std::string article =
    "Path: a!b\n"
    "Subject: a hidden subject\n"
    "  that goes on\n"
    "X-Unknown: keeps the flag of the line before\n"
    "From: alice@wonder.land\n"
    "\n"
    "Curiouser and curiouser!\n";

// A line of four \x01 bytes ends the message and is not shown itself. Colour sequences reach the
// screen, while titles and requests to the terminal are dropped. An unfinished sequence ends with
// its line: after "\x1b[6" the "n" on the next line is plain text and does not complete a request.
// The rotated case replaces the last 25 characters, which are the body line with its newline.
INSTANTIATE_TEST_SUITE_P(
    modes, display_cases,
    ::testing::Values(
        display_case{"everything shown", article, {}, 0, article},
        display_case{"ignored header and its continuation hidden",
                     article,
                     {"subject"},
                     0,
                     "Path: a!b\nFrom: alice@wonder.land\n\nCuriouser and curiouser!\n"},
        display_case{"full headers show the ignored", article, {"subject"}, 1, article},
        display_case{"rotated letters in the body only",
                     article,
                     {},
                     2,
                     article.substr(0, article.size() - 25) + "Phevbhfre naq phevbhfre!\n"},
        display_case{"envelope line shown",
                     "From a!b  Tue Dec 22 09:31:27 2026\nSubject: s\n\nx\n",
                     {},
                     0,
                     "From a!b  Tue Dec 22 09:31:27 2026\nSubject: s\n\nx\n"},
        display_case{"cr lf line ends",
                     "Subject: s\r\n\r\nbody\r\nmore\r\n",
                     {},
                     0,
                     "Subject: s\n\nbody\nmore\n"},
        display_case{"a line cut at its carriage return",
                     "Subject: s\n\nshown\rnot shown\n",
                     {},
                     0,
                     "Subject: s\n\nshown\n"},
        display_case{"ends at the separator",
                     "Subject: s\n\nbody\n\x01\x01\x01\x01\nSubject: next\n",
                     {},
                     0,
                     "Subject: s\n\nbody\n"},
        display_case{
            "colours kept, requests dropped",
            "Subject: \x1b]0;owned\x07hi\n\n\x1b[1;31mred\x1b[0m \x1b[6n\x1b[c\x1b]2;t\x1b\\ok\n",
            {},
            0,
            "Subject: hi\n\n\x1b[1;31mred\x1b[0m ok\n"},
        display_case{"an open title hides only the rest of its line",
                     "Subject: s\n\nfirst \x1b]0;never closed\nsecond\n\x1b[6\nn\n",
                     {},
                     0,
                     "Subject: s\n\nfirst \nsecond\n\nn\n"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(display_test, a_news_server_s_wire_format_article_reads_as_the_server_serves_it) {
    // Each dotted line loses one dot, so ".." becomes "." and ".x" becomes "x". This needs both
    // the news server flag and a closing line with a single dot; the two later shows each take one
    // of them away.
    const std::string wire = "Subject: s\r\n\r\n..\r\n...three\r\n.x\r\nend\r\n.\r\n";
    // A news server's spool article: one dot of each dotted line and the end line go.
    hdr().news_server_articles = true;
    EXPECT_EQ(show(wire), "Subject: s\n\n.\n..three\nx\nend\n");
    // Dots stay in a text that does not end as wire format does.
    forget_shown();
    EXPECT_EQ(show("Subject: s\r\n\r\n..\r\n.\r\nmore\r\n"), "Subject: s\n\n..\n.\nmore\n");
    // A board's article or a letter is never taken for one, however it ends.
    hdr().news_server_articles = false;
    forget_shown();
    EXPECT_EQ(show(wire), "Subject: s\n\n..\n...three\n.x\nend\n.\n");
}

TEST_F(display_test, afterwards_the_message_is_the_previous_one) {
    // The new message has no Keywords line, so this must be gone afterwards: the previous set is
    // replaced as a whole and not merged.
    hdr().previous.keywords = "old";
    // Mode 2 rotates only the body, so the header values kept are the plain ones. It also makes
    // the reset of the mode to 0 visible at the end.
    show("Subject: tea\nFrom: hatter@tea.party\nMessage-ID: <1@tea>\n\nbody\n", 2);
    EXPECT_EQ(hdr()[header::subject], "tea");
    EXPECT_EQ(hdr().previous.subject, "tea");
    EXPECT_EQ(hdr().previous.from, "hatter@tea.party");
    EXPECT_EQ(hdr().previous.message_id, "<1@tea>");
    EXPECT_EQ(hdr().previous.keywords, "");
    EXPECT_EQ(hdr().current_article_path, path("article"));
    EXPECT_EQ(hdr().display_mode, 0);
}

TEST_F(display_test, a_form_feed_pauses_and_the_rest_of_its_line_follows) {
    keys("\r");
    // The form feed is shown as ^L on a line of its own. The prompt is then wiped by six blanks,
    // the width of "[more]", and one more carriage return comes before the rest of the line.
    EXPECT_EQ(show("Subject: s\n\nbefore\n\fafter\n"),
              "Subject: s\n\nbefore\n^L\n[more] \r      \r\rafter\n");
    EXPECT_EQ(hdr().display.stop_count, 0);
}

TEST_F(display_test, a_form_feed_answered_no_stops_the_message) {
    keys("n");
    // The answer n needs no Return. It drops the rest of the form feed's own line as well as the
    // lines after it.
    EXPECT_EQ(show("Subject: s\n\nbefore\n\fafter\nlast\n"),
              "Subject: s\n\nbefore\n^L\n[more] \r      \r");
    EXPECT_EQ(hdr().display.stop_count, 1);
}

// A wide line is never split by the prompt, so a page can run past its length: here the first one
// is six screen lines long although five are set.
TEST_F(display_test, pages_count_long_lines_by_their_screen_lines) {
    n().out.lines_per_page = 5;
    keys("\rN");
    std::string stored = "Subject: s\n\n";
    // A line of 170 characters takes three screen lines.
    const std::string wide(170, 'w');
    stored += "line 1\n" + wide + "\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n";
    std::string s = show(stored);
    const std::string more = "[more] \r      \r";
    // Subject, the empty line and line 1 are 3; the wide line makes 6: a page. Then lines 3 to
    // 7 fill the next one, and N ends the display.
    EXPECT_EQ(s, "Subject: s\n\nline 1\n" + wide + "\n" + more +
                     "line 3\nline 4\nline 5\nline 6\nline 7\n" + more);
    EXPECT_EQ(hdr().display.stop_count, 1);
}

TEST_F(display_test, a_space_from_the_caller_stops_the_display) {
    t.go_remote();
    t.line().type(" ");
    // The space is already waiting when the display starts, yet the first line is still shown, so
    // the caller's input is looked at after a line and not before it.
    EXPECT_EQ(show("Subject: s\nFrom: f\n\nbody\n"), "Subject: s\n");
    EXPECT_EQ(t.line().sent, "Subject: s\r\n");
    EXPECT_EQ(hdr().display.stop_count, 1);
    // The stop key is taken from the input, so it cannot be read again as the caller's next
    // command.
    EXPECT_TRUE(t.line().input.empty());
    // The headers read before the stop are kept.
    EXPECT_EQ(hdr().previous.subject, "s");
    EXPECT_EQ(hdr().previous.from, "");
}

TEST_F(display_test, a_long_line_is_shown_in_pieces_and_a_colour_across_them_is_kept) {
    // A piece holds 511 characters. After 509 letters only the escape character and the bracket of
    // the colour fit, so the sequence is cut in two. It must come out whole at the start of the
    // next piece. The 600 letters below split into 511 and 89.
    const std::string a(509, 'a');
    std::string s = show("Subject: s\n\n" + a + "\x1b[31mred\n" + std::string(600, 'b') + "\n");
    EXPECT_EQ(s, "Subject: s\n\n" + a + "\n\x1b[31mred\n" + std::string(511, 'b') + "\n" +
                     std::string(89, 'b') + "\n");
}

TEST_F(display_test, a_header_line_of_exactly_the_piece_length_does_not_end_the_headers) {
    // The name, colon and blank take 9 characters, so the line fills a piece exactly and its line
    // end is read as a piece of its own. If that were taken for the empty line after the headers,
    // From would never be read.
    const std::string long_subject = "Subject: " + std::string(511 - 9, 's');
    show(long_subject + "\r\nFrom: f\n\nbody\n");
    EXPECT_EQ(hdr()[header::from], "f");
}

// The offset is the length of the first message, so reading starts at the second Subject. The
// separator is neither shown nor passed, which keeps the third message off the screen.
TEST_F(display_test, a_stream_is_shown_from_its_offset_up_to_the_next_separator) {
    const std::string first = "Subject: one\n\nfirst body\n\x01\x01\x01\x01\n";
    const std::string second = "Subject: two\n\nsecond body\n\x01\x01\x01\x01\n";
    std::string p = put("folder.f", first + second + "Subject: three\n\nx\n");
    auto f = platform::file::open(p, platform::open_mode::read);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(messages::show_message_stream(n(), *f, static_cast<long>(first.size()), p), 0);
    EXPECT_EQ(shown(), "Subject: two\n\nsecond body\n");
    EXPECT_EQ(hdr().current_article_path, p);
}

TEST_F(display_test, failures_are_logged_with_their_labels) {
    std::string missing = path("missing");
    EXPECT_EQ(messages::show_message_file(n(), missing, 0), -1);
    EXPECT_NE(errors_log().find("read text: No such file or directory, " + missing),
              std::string::npos);

    std::string p = put("article", "Subject: s\n\nbody\n");
    // A negative offset is an error and not another way to say the start of the file: the call
    // gives -1 and logs the failed seek.
    EXPECT_EQ(messages::show_message_file(n(), p, -1), -1);
    EXPECT_NE(errors_log().find("read text fseek: "), std::string::npos);

    auto f = platform::file::open(p, platform::open_mode::read);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(messages::show_message_stream(n(), *f, -1, p), -1);
    EXPECT_NE(errors_log().find("read tex fseek: "), std::string::npos);
    // Nothing of the message may reach the caller when the seek fails, although the file itself
    // could be opened.
    EXPECT_EQ(shown().find("Subject"), std::string::npos);
}

TEST_F(display_test, a_device_is_refused) {
    // Set so that the check below can show that a refusal also puts the mode back to 0, and the
    // next message is not shown with full headers by accident.
    hdr().display_mode = 1;
    EXPECT_EQ(messages::show_message_file(n(), "/dev/null", 0), -1);
    EXPECT_NE(errors_log().find("Attempt to read/write a device"), std::string::npos);
    EXPECT_EQ(hdr().display_mode, 0);

    auto f = platform::file::open("/dev/null", platform::open_mode::read);
    ASSERT_TRUE(f.ok());
    // The check works on the open file and not on its name. It gives 1 for a device and 0 for a
    // plain file.
    EXPECT_EQ(messages::refuse_device(n(), *f), 1);
    auto plain = platform::file::open(put("plain", "x\n"), platform::open_mode::read);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(messages::refuse_device(n(), *plain), 0);
}

// A stored text, the part of it to read, and the values wanted afterwards. A length of 0 sets no
// bound, so reading then ends by the other rules.
struct block_case {
    const char* what;
    std::string stored;
    long start, length;
    std::string from, subject, keywords;
};

void PrintTo(const block_case& c, std::ostream* os) {
    *os << c.what;
}

class header_blocks : public display_test, public ::testing::WithParamInterface<block_case> {};

TEST_P(header_blocks, are_read_without_showing) {
    const block_case& c = GetParam();
    // Summary appears in only one case, behind the point where reading stops. It must always come
    // out empty, which shows that old values are cleared first.
    hdr()[header::summary] = "left over";
    std::string p = put("message", c.stored);
    messages::read_header_block(n(), messages::text_ref{1, p, c.start, c.length});
    EXPECT_EQ(hdr()[header::from], c.from);
    EXPECT_EQ(hdr()[header::subject], c.subject);
    EXPECT_EQ(hdr()[header::keywords], c.keywords);
    EXPECT_EQ(hdr()[header::summary], "");
    EXPECT_EQ(shown(), "");
}

// An empty line ends the block only once From is set. In the second case the first empty line is
// passed, Keywords and From are read, and the next empty line stops before Summary. The offset 18
// skips "Subject: skipped", its newline and the empty line, and the length 11 covers "Subject: s"
// with its newline.
INSTANTIATE_TEST_SUITE_P(
    rules, header_blocks,
    ::testing::Values(
        block_case{"stops at the empty line once from is set",
                   "From: f\nSubject: s\n\nKeywords: in the body\n", 0, 0, "f", "s", ""},
        block_case{"without from, empty lines do not stop it",
                   "Subject: s\n\nKeywords: k\nFrom: late\n\nSummary: no\n", 0, 0, "late", "s",
                   "k"},
        block_case{"from an offset", "Subject: skipped\n\nFrom: g\nSubject: t\n\n", 18, 0, "g", "t",
                   ""},
        block_case{"a length bounds it", "Subject: s\nKeywords: beyond\n", 0, 11, "", "s", ""},
        block_case{"the separator bounds it",
                   "Subject: s\n\x01\x01\x01\x01\nFrom: next\nKeywords: next\n", 0, 0, "", "s", ""},
        block_case{"an empty file gives nothing", "", 0, 0, "", "", ""}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace kestle::testing
