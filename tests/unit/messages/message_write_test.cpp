// Writing messages and copying message text: the bytes of each write mode, the envelope and
// comment lines, regions with and without a length, text and binary copies, a full disk, the
// default headers, and quoting a message into the editor.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "messages/context.h"
#include "messages/headers.h"
#include "messages_fixture.h"
#include "system/platform/fault_injection.h"

namespace kestle::testing {
namespace {

using messages::header;
using messages::text_ref;
using namespace std::string_literals;
namespace faults = platform::faults;

// The fake clock starts at 1000000000: Sun, 09 Sep 01 01:46:40 GMT.
const std::string now_text = "Sun, 09 Sep 01 01:46:40 GMT";

class write_test : public messages_fixture {
  protected:
    ~write_test() override { faults::disarm(); }

    void editor(const std::vector<std::string>& lines) {
        auto& e = n().msg.edit;
        e.edit_count = static_cast<int>(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            e.line(static_cast<int>(i) + 1) = lines[i];
    }
    void some_headers() {
        hdr()[header::date] = "Tue, 22 Dec 26 09:31:27 GMT";
        hdr()[header::message_id] = "<1@here>";
        hdr()[header::from] = "alice@wonder.land";
        hdr()[header::subject] = "tea";
    }
    // The files of the temporary root (the system tree's directories aside).
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(t.root()))
            if (!e.is_directory()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

const std::string header_block =
    "Subject: tea\n"
    "From: alice@wonder.land\n"
    "Message-ID: <1@here>\n"
    "Date: Tue, 22 Dec 26 09:31:27 GMT\n"
    "\n";

TEST_F(write_test, mode_0_writes_the_headers_in_table_order_and_the_editor_s_lines) {
    some_headers();
    editor({"one", "", "three"});
    put("article", "an old article that is much longer than the new one\n");
    EXPECT_EQ(messages::write_message(n(), text_ref{0, "", 0, 0}, path("article"), 0), 0);
    EXPECT_EQ(contents("article"), header_block + "one\n\nthree\n");
    // Written aside and renamed: nothing else is left beside it.
    EXPECT_EQ(files(), std::vector<std::string>{"article"});
}

TEST_F(write_test, mode_1_adds_the_comment_line_at_the_comments_place) {
    some_headers();
    editor({"body"});
    n().cfg.comment = "X-Local: %A";
    t.log_in("alice");
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("local"), 1), 0);
    EXPECT_EQ(contents("local"),
              "Subject: tea\nFrom: alice@wonder.land\nX-Local: alice\nMessage-ID: <1@here>\n"
              "Date: Tue, 22 Dec 26 09:31:27 GMT\n\nbody\n");

    hdr()[header::comments] = "a comment";
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("local"), 1), 0);
    EXPECT_EQ(contents("local"),
              "Subject: tea\nFrom: alice@wonder.land\nComments: a comment\nX-Local: alice\n"
              "Message-ID: <1@here>\nDate: Tue, 22 Dec 26 09:31:27 GMT\n\nbody\n");

    // Mode 0 writes no comment line, and an empty expansion writes no line at all.
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("plain"), 0), 0);
    EXPECT_EQ(contents("plain").find("X-Local"), std::string::npos);
    n().cfg.comment = "%A";
    n().call.current_user.reset();
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("empty"), 1), 0);
    EXPECT_EQ(contents("empty"), contents("plain"));
}

TEST_F(write_test, mode_2_appends_with_the_envelope_line_when_delivery_asks_for_it) {
    some_headers();
    editor({"body"});
    t.log_in("alice");
    put("folder", "earlier\n");
    hdr().envelope_requested = true;
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("folder"), 2), 0);
    EXPECT_EQ(contents("folder"),
              "earlier\nFrom alice  " + now_text + "\n" + header_block + "body\n");
    EXPECT_FALSE(hdr().envelope_requested);

    // Once only: the next write has none.
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("next"), 2), 0);
    EXPECT_EQ(contents("next"), header_block + "body\n");
}

TEST_F(write_test, an_envelope_request_is_used_up_even_without_a_template) {
    n().cfg.uucpfrom.clear();
    hdr().envelope_requested = true;
    editor({});
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("a"), 0), 0);
    EXPECT_EQ(contents("a"), "\n");
    EXPECT_FALSE(hdr().envelope_requested);
}

TEST_F(write_test, a_value_never_breaks_the_header_block) {
    hdr()[header::subject] = "two\nFrom: forged";
    editor({});
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("a"), 0), 0);
    EXPECT_EQ(contents("a"), "Subject: two\n\n");
}

TEST_F(write_test, a_region_body_keeps_its_bytes) {
    some_headers();
    std::string src = put("source", "Head: x\r\n\r\nline one\r\nline\0two\n\x01\x01\x01\x01\n"s);
    EXPECT_EQ(messages::write_message(n(), text_ref{1, src, 11, 0}, path("copy"), 0), 0);
    EXPECT_EQ(contents("copy"), header_block + "line one\r\nline\0two\n"s);
}

TEST_F(write_test, failures_are_logged_and_the_target_is_left_alone) {
    some_headers();
    editor({"body"});
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("no/such/dir/a"), 2), -1);
    EXPECT_NE(errors_log().find("write text: No such file or directory, " + path("no/such/dir/a")),
              std::string::npos);

    put("kept", "as it was\n");
    EXPECT_EQ(messages::write_message(n(), text_ref{1, path("missing"), 0, 0}, path("kept"), 0),
              -1);
    EXPECT_NE(errors_log().find("append: No such file or directory, " + path("missing")),
              std::string::npos);
    EXPECT_EQ(contents("kept"), "as it was\n");
}

TEST_F(write_test, a_device_is_refused) {
    editor({"body"});
    for (int mode : {0, 1, 2})
        EXPECT_EQ(messages::write_message(n(), text_ref{}, "/dev/null", mode), -1) << mode;
    EXPECT_EQ(messages::append_text(n(), "/dev/null", text_ref{}, "ab"), -1);
    std::string log = errors_log();
    int count = 0;
    for (std::size_t at = 0;
         (at = log.find("Attempt to read/write a device", at)) != std::string::npos; ++at)
        ++count;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(platform::kind_of("/dev/null"), platform::file_kind::character_device);
}

struct region_case {
    const char* what;
    std::string source;
    long start, length;
    const char* mode;
    std::string appended;
};

void PrintTo(const region_case& c, std::ostream* os) {
    *os << c.what;
}

class regions : public write_test, public ::testing::WithParamInterface<region_case> {};

TEST_P(regions, append) {
    const region_case& c = GetParam();
    std::string src = put("source", c.source);
    put("target", "before\n");
    EXPECT_EQ(
        messages::append_text(n(), path("target"), text_ref{1, src, c.start, c.length}, c.mode), 0);
    EXPECT_EQ(contents("target"), std::string("before\n") + c.appended);
}

const std::string stored = "Subject: s\r\n\r\nbody\r\nzero\0one\x01 end\n"s;

INSTANTIATE_TEST_SUITE_P(
    copies, regions,
    ::testing::Values(region_case{"binary with a length keeps every byte", stored, 14, 20, "ab",
                                  "body\r\nzero\0one\x01 end\n"s},
                      region_case{"text with a length stops at byte 0 and drops cr", stored, 14, 20,
                                  "a", "body\nzero"},
                      region_case{"text stops at byte 1",
                                  "ab\x01"
                                  "cd\n",
                                  0, 5, "a", "ab"},
                      region_case{"a length past the end copies only the file", "short\n", 0, 100,
                                  "ab", "short\n"},
                      region_case{"length 0 runs to the separator line",
                                  "one\r\ntwo\x01 stays\n\x01\x01\x01\x01\nnext\n", 0, 0, "ab",
                                  "one\r\ntwo\x01 stays\n"},
                      region_case{"length 0 in text mode", "one\r\ntwo\n", 0, 0, "a", "one\ntwo\n"},
                      region_case{"length 0 to the end of the file", "a\nb", 2, 0, "ab", "b"},
                      region_case{"text past the file's end still stops at byte 1",
                                  "one\r\ntwo\n\x01\x01\x01\x01\nnext\n", 0, 9000, "a",
                                  "one\ntwo\n"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(write_test, a_large_region_is_copied_exactly_through_whole_buffers_and_the_rest) {
    std::string big;
    for (int i = 0; big.size() < 30000; ++i)
        big += std::to_string(i) + (i % 7 ? " " : "\r\n");
    std::string src = put("big", big);
    for (long length : {8192L, 8193L, 16384L, 20001L}) {
        put("target", "");
        EXPECT_EQ(messages::append_text(n(), path("target"), text_ref{1, src, 5, length}, "ab"), 0);
        EXPECT_EQ(contents("target"), big.substr(5, static_cast<std::size_t>(length))) << length;
    }
}

TEST_F(write_test, w_replaces_and_the_editor_lines_end_with_line_feeds) {
    put("target", "old text that goes\n");
    editor({"first", "second"});
    EXPECT_EQ(messages::append_text(n(), path("target"), text_ref{}, "w"), 0);
    EXPECT_EQ(contents("target"), "first\nsecond\n");
}

TEST_F(write_test, a_missing_source_is_logged_and_changes_nothing) {
    put("target", "before\n");
    EXPECT_EQ(messages::append_text(n(), path("target"), text_ref{1, path("gone"), 0, 0}, "ab"),
              -1);
    EXPECT_NE(errors_log().find("append: No such file or directory, " + path("gone")),
              std::string::npos);
    EXPECT_EQ(contents("target"), "before\n");
}

TEST_F(write_test, a_full_disk_is_reported_and_the_half_text_taken_out) {
    put("target", "before\n");
    editor({"a line that will not fit", "and another"});
    faults::arm({faults::op::write, 1, faults::action::fill_disk, ENOSPC});
    EXPECT_EQ(messages::append_text(n(), path("target"), text_ref{}, "ab"), -1);
    faults::disarm();
    EXPECT_EQ(contents("target"), "before\n");
    EXPECT_NE(shown().find("append: Disk Full, " + path("target")), std::string::npos);
}

TEST_F(write_test, a_full_disk_leaves_a_replaced_article_as_it_was) {
    some_headers();
    editor({"body"});
    put("article", "the old article\n");
    faults::arm({faults::op::write, 1, faults::action::fill_disk, ENOSPC});
    EXPECT_EQ(messages::write_message(n(), text_ref{}, path("article"), 0), -1);
    faults::disarm();
    EXPECT_EQ(contents("article"), "the old article\n");
    EXPECT_EQ(files(), std::vector<std::string>{"article"});
}

TEST_F(write_test, default_headers_fill_only_the_empty_ones) {
    t.clock().set(627777777 + 7);
    n().cfg.replyto = "%A@wonder.land";
    n().cfg.organ = "Wonderland";
    t.log_in("alice");
    std::string from = "%A (Alice)";
    hdr()[header::organization] = "kept";
    messages::fill_default_headers(n(), &from);
    EXPECT_EQ(hdr()[header::message_id], "<H1k165k@testnode>");
    EXPECT_EQ(hdr()[header::reply_to], "alice@wonder.land");
    EXPECT_EQ(hdr()[header::organization], "kept");
    EXPECT_EQ(hdr()[header::from], "alice (Alice)");
    EXPECT_EQ(hdr()[header::date], "Wed, 22 Nov 89 22:43:04 GMT");

    messages::clear_headers(n());
    messages::fill_default_headers(n(), nullptr);
    EXPECT_EQ(hdr()[header::from], "");
    EXPECT_EQ(hdr()[header::organization], "Wonderland");
    EXPECT_EQ(hdr()[header::message_id], "<H2k165k@testnode>");
}

class quote_test : public write_test {
  protected:
    void quote(std::string_view stored, long start = 0, long length = 0) {
        std::string p = put("answered", stored);
        messages::quote_into_editor(n(), text_ref{1, p, start, length});
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        const auto& e = n().msg.edit;
        for (int i = 1; i <= e.edit_count; ++i)
            out.push_back(e.line(i));
        return out;
    }
};

const std::string note =
    "\nNOTE - Please delete any unnecessary text in the\n"
    "       quoted message, as it tends to get annoying...\n";

TEST_F(quote_test, the_body_is_quoted_after_the_author_s_line) {
    hdr().previous.from = "alice@wonder.land";
    hdr().previous.subject = "tea";
    quote("Subject: tea\r\nFrom: alice@wonder.land\r\n\r\nline one\r\n\r\nline two\r\n");
    EXPECT_EQ(lines(), (std::vector<std::string>{"alice@wonder.land writes:", "", "> line one",
                                                 "> ", "> line two", ""}));
    EXPECT_EQ(hdr()[header::subject], "Re: tea");
    EXPECT_EQ(shown(), "Subject: Re: tea\n" + note);
}

TEST_F(quote_test, a_message_with_no_body_quotes_nothing_but_names_the_author) {
    hdr().previous.from = "hatter";
    quote("Subject: x\n\x01\x01\x01\x01\nSubject: next\n\nnot this\n");
    EXPECT_EQ(lines(), (std::vector<std::string>{"hatter writes:", "", ""}));
}

TEST_F(quote_test, the_prefix_and_the_line_are_cut_and_a_region_ends_at_its_length) {
    hdr().previous.from = "f";
    n().cfg.quote = "QUOTE: >";
    const std::string body_line(100, 'q');
    const std::string message = "Subject: x\n\n" + body_line + "\n";
    quote(message + "Subject: next message\n\nnot this\n", 0, static_cast<long>(message.size()));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"f writes:", "", "QUOTE: " + std::string(77, 'q'), ""}));
}

TEST_F(quote_test, a_full_editor_takes_what_fits) {
    n().cfg.buflines = 7;  // five lines
    messages::init_headers(n());
    hdr().previous.from = "f";
    quote("Subject: x\n\n1\n2\n3\n4\n5\n");
    EXPECT_EQ(lines(), (std::vector<std::string>{"f writes:", "", "> 1", "> 2", "> 3"}));
}

TEST_F(quote_test, a_message_that_cannot_be_opened_changes_nothing) {
    n().msg.edit.edit_count = 0;
    messages::quote_into_editor(n(), text_ref{1, path("gone"), 0, 0});
    EXPECT_EQ(n().msg.edit.edit_count, 0);
    EXPECT_EQ(shown(), "");
}

}  // namespace
}  // namespace kestle::testing
