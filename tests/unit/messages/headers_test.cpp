// The header set: the table and its flags, recognising stored lines (envelope lines included),
// the reply headers, Message-IDs, the short date of listings, rotated letters, the header
// questions and the header editor.
#include <ostream>
#include <string>
#include <vector>

#include "messages/context.h"
#include "messages/headers.h"
#include "messages_fixture.h"

namespace kestle::testing {
namespace {

using messages::header;

// The fixture shared by the header tests. It adds one lookup to messages_fixture, so a test can
// name a header by its enum value and reach the table's name and flags, while hdr()[...] gives the
// value held for the same header.
class headers_test : public messages_fixture {
  protected:
    // The enum value is used directly as the table index, so the order of the enum and the order
    // of the table must agree. An entry put in one and not the other shifts every later lookup.
    const messages::header_entry& entry(header h) {
        return hdr().table[static_cast<std::size_t>(h)];
    }
};

// The first and last names pin the ends of the table. The names looked up by enum value in between
// catch an entry that was inserted or moved without its enum value.
TEST_F(headers_test, the_table_has_its_names_and_initial_flags_in_order) {
    const auto& table = hdr().table;
    EXPECT_EQ(table.front().name, "Received");
    EXPECT_EQ(entry(header::subject).name, "Subject");
    EXPECT_EQ(entry(header::message_id).name, "Message-ID");
    EXPECT_EQ(entry(header::nntp_posting_host).name, "Nntp-Posting-Host");
    EXPECT_EQ(table.back().name, "Article-I.D.");
    // Collects the names in table order, so the string compared below checks order as well as
    // membership. The flags must equal header_fixed exactly: a fixed entry that started with a
    // second flag would drop out of the list.
    std::string fixed;
    for (const auto& e : table)
        if (e.flags == messages::header_fixed) fixed += std::string(e.name) + " ";
    EXPECT_EQ(fixed, "To Cc Newsgroups XRef Nntp-Posting-Host Article-I.D. ");
}

TEST_F(headers_test, the_static_lists_set_flags_and_a_second_start_up_starts_afresh) {
    // Has to be set before lists() runs, because edit_max is checked after that call and is
    // expected at 48, two less than the 50 given here.
    n().cfg.buflines = 50;
    // The first list sets header_ignore and the second header_alter, and a name in both gets both
    // flags. Names match without regard to case, and a name that is not in the table is passed
    // over.
    lists({"subject", "PATH", "No-Such-Header"}, {"Subject", "to"});
    EXPECT_EQ(entry(header::subject).flags, messages::header_ignore | messages::header_alter);
    EXPECT_EQ(entry(header::path).flags, messages::header_ignore);
    EXPECT_EQ(entry(header::to).flags, messages::header_fixed | messages::header_alter);
    EXPECT_EQ(n().msg.edit.edit_max, 48);

    // Start-up reads the static file after the node is made, and sets the lists up again.
    lists({"keywords"});
    // The flags are rebuilt from their initial values and not added to the old ones. Subject loses
    // both of its flags, while To falls back to header_fixed, which comes from the table and not
    // from a list.
    EXPECT_EQ(entry(header::subject).flags, 0);
    EXPECT_EQ(entry(header::path).flags, 0);
    EXPECT_EQ(entry(header::to).flags, messages::header_fixed);
    EXPECT_EQ(entry(header::keywords).flags, messages::header_ignore);
}

// One line given to the parser and the state expected after it. The last three strings are the
// values wanted in From, Date and Subject, including those the line must leave alone.
struct line_case {
    const char* what;
    std::string from_before;  // the From value before the line
    std::string line;
    const char* entry;  // the entry given back, or null
    std::string from, date, subject;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// line_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const line_case& c, std::ostream* os) {
    *os << c.what;
}

class parse_lines : public headers_test, public ::testing::WithParamInterface<line_case> {};

TEST_P(parse_lines, fill_the_set) {
    const line_case& c = GetParam();
    // From is set first because an envelope line is treated differently when a sender is already
    // known.
    hdr()[header::from] = c.from_before;
    // A marker and not an empty string, so that a date the parser never touched can be told from
    // one it set to nothing.
    hdr()[header::date] = "unchanged";
    messages::header_entry* e = messages::parse_header_line(n(), c.line);
    // Null does not mean that nothing was read: an envelope line fills From and Date and still
    // gives no entry. The values are therefore checked in both branches.
    if (c.entry) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, c.entry);
    } else {
        EXPECT_EQ(e, nullptr);
    }
    EXPECT_EQ(hdr()[header::from], c.from);
    EXPECT_EQ(hdr()[header::date], c.date);
    EXPECT_EQ(hdr()[header::subject], c.subject);
}

// The longest value that is kept. The case that adds "tail" puts 84 characters in and must get
// these 80 back.
const std::string eighty(80, 'x');

// The value starts two characters after the colon, whatever stands between, so "Subject:squeezed"
// gives "queezed". An unquoted envelope line fills From and Date only while From is empty; one
// quoted with > replaces both.
INSTANTIATE_TEST_SUITE_P(
    stored, parse_lines,
    ::testing::Values(
        line_case{"plain", "", "Subject: hello there", "Subject", "", "unchanged", "hello there"},
        line_case{"lower case name", "", "subject: quiet", "Subject", "", "unchanged", "quiet"},
        line_case{"no blank after the colon", "", "Subject:squeezed", "Subject", "", "unchanged",
                  "queezed"},
        line_case{"ends at the colon", "", "Subject:", "Subject", "", "unchanged", ""},
        line_case{"no colon", "", "Subject hello", nullptr, "", "unchanged", ""},
        line_case{"unknown name", "", "X-Face: #abc", nullptr, "", "unchanged", ""},
        line_case{"value cut to 80", "", "Subject: " + eighty + "tail", "Subject", "", "unchanged",
                  eighty},
        line_case{"from header", "", "From: Alice <alice@wonder.land>", "From",
                  "Alice <alice@wonder.land>", "unchanged", ""},
        line_case{"from header replaces", "old!path", "From: new@host", "From", "new@host",
                  "unchanged", ""},
        line_case{"envelope", "", "From uunet!host!user  Tue Dec 22 09:31:27 2026", nullptr,
                  "uunet!host!user", "Tue Dec 22 09:31:27 2026", ""},
        line_case{"envelope name in capitals", "", "FROM a!b Tue Dec 22 09:31:27 2026", nullptr,
                  "a!b", "Tue Dec 22 09:31:27 2026", ""},
        line_case{"envelope once from is set", "first!user",
                  "From second!user  Wed Dec 23 10:00:00 2026", nullptr, "first!user", "unchanged",
                  ""},
        line_case{"quoted envelope replaces", "first!user",
                  ">From other!user Wed Dec 23 10:00:00 2026", nullptr, "other!user",
                  "Wed Dec 23 10:00:00 2026", ""},
        line_case{"lower-case from is no envelope", "", "from a!b Tue Dec 22 09:31:27 2026",
                  nullptr, "", "unchanged", ""},
        line_case{"envelope without a stamp", "", "From a!b", nullptr, "a!b", "unchanged", ""},
        // A colon in the sender, fewer than 13 characters from the start: the stamp is the one
        // after the sender, and nothing is read from before the line.
        line_case{"colon in the sender", "", "From a:b  Tue Dec 22 09:31:27 2026", nullptr, "a:b",
                  "Tue Dec 22 09:31:27 2026", ""},
        line_case{"colon in the sender and no stamp", "", "From x:y", nullptr, "x:y", "unchanged",
                  ""},
        line_case{"colon in the sender and a short tail", "", "From x:y 9:30", nullptr, "x:y",
                  "unchanged", ""},
        line_case{"colon far into a long sender", "",
                  "From verylonguser!path!with:colon!more  Tue Dec 22 09:31:27 2026", nullptr,
                  "verylonguser!path!with:colon!more", "Tue Dec 22 09:31:27 2026", ""}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and the
        // names must be unique. Two labels that differ only in punctuation would become the same
        // name.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(headers_test, values_are_found_by_name_and_searched_without_case) {
    hdr()[header::keywords] = "Rabbit Holes";
    std::string* v = messages::header_value(n(), "KEYWORDS");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, "Rabbit Holes");
    // The whole name has to match; the beginning of a name is not enough.
    EXPECT_EQ(messages::header_value(n(), "Keyword"), nullptr);
    // The search looks inside the values, and the text may run across a blank: "rabbit h" is found
    // in "Rabbit Holes".
    EXPECT_EQ(messages::headers_contain(n(), "rabbit h"), 1);
    EXPECT_EQ(messages::headers_contain(n(), "hatter"), 0);
}

struct reply_case {
    std::string subject, reply;
};

class reply_subjects : public headers_test, public ::testing::WithParamInterface<reply_case> {};

// The reply is built from hdr().previous, so the test fills that and not the current values.
// In-Reply-To comes from the previous Message-ID, and the keywords are carried over.
TEST_P(reply_subjects, get_re_once) {
    hdr().previous.subject = GetParam().subject;
    hdr().previous.keywords = "tea";
    hdr().previous.message_id = "<1@x>";
    // Left in place to show that the current values are cleared before the reply's own are filled
    // in.
    hdr()[header::from] = "left over";
    messages::prepare_reply_headers(n());
    EXPECT_EQ(hdr()[header::subject], GetParam().reply);
    EXPECT_EQ(hdr()[header::keywords], "tea");
    EXPECT_EQ(hdr()[header::in_reply_to], "<1@x>");
    EXPECT_EQ(hdr()[header::from], "");
    // The subject is shown to the caller only when there is one; an empty subject prints no line
    // at all.
    EXPECT_EQ(shown(), GetParam().reply.empty() ? "" : "Subject: " + GetParam().reply + "\n");
}

// A subject counts as a reply already when it starts with "re:" in either case, with or without a
// blank after it. "Rebus" lacks the colon and gets the prefix. The 70-letter subject is cut to 65
// letters behind the four characters of "Re: ", 69 in all.
INSTANTIATE_TEST_SUITE_P(cases, reply_subjects,
                         ::testing::Values(reply_case{"tea party", "Re: tea party"},
                                           reply_case{"Re: tea party", "Re: tea party"},
                                           reply_case{"RE: tea party", "RE: tea party"},
                                           reply_case{"re:tea party", "re:tea party"},
                                           reply_case{"Rebus", "Re: Rebus"}, reply_case{"", ""},
                                           reply_case{std::string(70, 's'),
                                                      "Re: " + std::string(65, 's')}));

TEST_F(headers_test, a_stranger_s_subject_is_printed_without_its_controls) {
    hdr().previous.subject = "hi\x1b]0;owned\x07";
    messages::prepare_reply_headers(n());
    // The stored value keeps the control characters. Only the copy that goes to the screen loses
    // them, and the printable rest of the sequence, "]0;owned", stays visible.
    EXPECT_EQ(hdr()[header::subject], "Re: hi\x1b]0;owned\x07");
    EXPECT_EQ(shown(), "Subject: Re: hi]0;owned\n");
}

// An ID is the seconds since the epoch, then the node's sequence number, then a part that is the
// same in all these cases. The first case has the digits 7, 5 and 2 from the lowest up, which
// gives "HFc" and then sequence 1. Zero seconds give no digit at all, so the second ID starts with
// its sequence, 2.
TEST_F(headers_test, message_ids_count_in_base_36_from_the_fixed_epoch) {
    struct id_case {
        std::int64_t after_epoch;
        const char* id;
    };
    // Digits least significant first: a B c D ... Z 1 ... 9 0.
    for (const id_case& c : {id_case{2 * 36 * 36 + 5 * 36 + 7, "<HFc1k165k@testnode>"},
                             id_case{0, "<2k165k@testnode>"}, id_case{35, "<03k165k@testnode>"},
                             id_case{36, "<aB4k165k@testnode>"}}) {
        t.clock().set(627777777 + c.after_epoch);
        ASSERT_EQ(n().now(), 627777777 + c.after_epoch);
        EXPECT_EQ(messages::make_message_id(n()), c.id) << c.after_epoch;
    }
}

// Seven seconds give the single digit H in both IDs, so only the sequence, 1 and then 2, keeps
// them apart.
TEST_F(headers_test, two_message_ids_in_one_second_differ_by_their_sequence) {
    t.clock().set(627777777 + 7);
    std::string a = messages::make_message_id(n());
    std::string b = messages::make_message_id(n());
    EXPECT_EQ(a, "<H1k165k@testnode>");
    EXPECT_EQ(b, "<H2k165k@testnode>");
}

TEST_F(headers_test, two_nodes_in_one_second_give_different_message_ids) {
    t.clock().set(627777777 + 7);
    ASSERT_EQ(n().cfg.device, 1);
    std::string first = messages::make_message_id(n());
    test_node other;
    other.n().cfg.device = 2;
    // Both nodes get the same name and the same time, which leaves the device as the only
    // difference. Device 1 starts its sequence at 1 and device 2 at 10001.
    other.n().cfg.node = "testnode";
    other.clock().set(627777777 + 7);
    std::string second = messages::make_message_id(other.n());
    EXPECT_EQ(first, "<H1k165k@testnode>");
    EXPECT_EQ(second, "<H10001k165k@testnode>");
}

TEST_F(headers_test, a_clock_before_the_epoch_wraps_as_an_unsigned_number) {
    t.clock().set(627777777 - 1);
    // 2^32 - 1 is 1 35 1 4 1 35 3 in base 36, most significant first.
    EXPECT_EQ(messages::make_message_id(n()), "<D0BeB0B1k165k@testnode>");
}

// A stored date and the nine characters wanted for it in a listing.
struct date_case {
    std::string date;
    const char* listed;
};

class listing_dates : public ::testing::TestWithParam<date_case> {};

TEST_P(listing_dates, are_nine_characters) {
    std::string d = messages::listing_date(GetParam().date);
    EXPECT_EQ(d, GetParam().listed);
    // The width holds for every input, also for one without a date, so the columns of a listing
    // stay in line.
    EXPECT_EQ(d.size(), 9u);
}

// A one-digit day is padded on the left, and a four-digit year keeps its last two digits. "22 Dec"
// has no year and is moved to the right behind three blanks; text without a date gives nine
// blanks. The escape character counts as a blank, and its literal is split because the D and e of
// "Dec" would be read as more hex digits.
INSTANTIATE_TEST_SUITE_P(forms, listing_dates,
                         ::testing::Values(date_case{"Tue Dec 22 09:31:27 2026", "22 Dec 26"},
                                           date_case{"Wed Dec  2 09:31:27 2026", " 2 Dec 26"},
                                           date_case{"Tue, 22 Dec 26 09:31:27 GMT", "22 Dec 26"},
                                           date_case{"Tue, 2 Dec 26 09:31:27 GMT", " 2 Dec 26"},
                                           date_case{"22 Dec 2026 09:31:27 GMT", "22 Dec 26"},
                                           date_case{"Tue, 22 Dec 1999 09:31:27 GMT", "22 Dec 99"},
                                           date_case{"2 Dec 2026 09:31:27", " 2 Dec 26"},
                                           date_case{"22 Dec", "   22 Dec"},
                                           date_case{"", "         "},
                                           date_case{"no date at all", "         "},
                                           date_case{"22\x1b"
                                                     "Dec 26",
                                                     "22 Dec 26"}));

// Thirteen is half the alphabet, so the second turn restores the line. Digits, punctuation and the
// byte above ASCII must pass unchanged both times.
TEST(rotate_letters, turns_letters_13_places_and_leaves_the_rest) {
    std::string line = "Hello, World! 123 az AZ mn MN \x82";
    messages::rotate_letters(line);
    EXPECT_EQ(line, "Uryyb, Jbeyq! 123 nm NM za ZA \x82");
    messages::rotate_letters(line);
    EXPECT_EQ(line, "Hello, World! 123 az AZ mn MN \x82");
}

// The pair C2 9B is the UTF-8 form of a control character and goes as a whole, while 82 and DB
// standing alone are kept. The literals are split where the next letter, c or d, would be read as
// a hex digit.
TEST(listing_text, drops_every_control_and_keeps_cp437_letters) {
    EXPECT_EQ(messages::listing_text("a\x1b[31mb\x07"
                                     "c\xc2\x9b"
                                     "d\x82\xdb\x7f"),
              "a[31mbcd\x82\xdb");
}

TEST_F(headers_test, ask_headers_asks_only_for_the_empty_ones) {
    hdr()[header::subject] = "given";
    // Only one answer is queued, because Subject has a value and No-Such is not in the table. The
    // question uses the table's spelling, "Keywords", and not that of the request.
    keys("fun\r");
    messages::ask_headers(n(), {"subject", "KEYWORDS", "No-Such"});
    EXPECT_EQ(hdr()[header::subject], "given");
    EXPECT_EQ(hdr()[header::keywords], "fun");
    EXPECT_EQ(shown(), "Keywords: fun\n");
}

// The numbers offered do not count the lines shown: the first one is 6. Choosing an entry prints
// its line again with the old value before it is edited, and the full list comes back only on ?.
TEST_F(headers_test, the_header_editor_lists_changes_and_ends_on_return) {
    lists({}, {"Subject", "Keywords", "To"});
    hdr()[header::subject] = "old subject";
    // 6 is Subject: its value comes back to be edited (ctrl-X empties the line); 2 is To, which
    // is fixed and so not offered; ? lists again; an empty line ends.
    keys("6\r\x18new subject\r2\r?\r\r");
    messages::edit_headers(n());
    EXPECT_EQ(hdr()[header::subject], "new subject");
    const std::string list = "\n< 6> Subject      : old subject\n< 7> Keywords     : \n";
    const std::string after = "\n< 6> Subject      : new subject\n< 7> Keywords     : \n";
    std::string s = shown();
    EXPECT_EQ(s.substr(0, list.size()), list);
    EXPECT_NE(s.find("\nChange #, or hit RETURN: 6\n< 6> Subject      : old subject"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\nChange #, or hit RETURN: ?\n" + after), std::string::npos) << s;
    // No key may be left over. This shows that the refused 2 took no value and that the empty line
    // ended the editor.
    EXPECT_TRUE(t.console().keys.empty());
}

}  // namespace
}  // namespace kestle::testing
