// The keyword table of the static file: every row in order, its type, its flags and its default.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

#include "config/static_file.h"

namespace kestle::testing {
namespace {

using config::item_type;
using config::settings;
using config::static_item;

// A setting as text, so that one table can hold defaults of every type. "(none)" stands for an
// absent optional string and for an empty word list.
std::string render(const settings& s, const static_item& item) {
    // The target is a variant of pointers to members of settings, so the visit compiles this
    // lambda once per member type. The `if constexpr` chain keeps just the branch that fits, which
    // lets one function return text for strings, numbers and lists alike.
    return std::visit(
        [&](auto member) -> std::string {
            using M = decltype(member);
            // This test has to come first: a row without a target holds monostate, and `s.*member`
            // does not compile for it. The empty text returned here is what the obsolete rows of
            // the table carry as their default.
            if constexpr (std::is_same_v<M, std::monostate>) {
                return "";
            } else {
                // decltype(v) is a reference to const, so it is decayed before the comparisons
                // below; without that no is_same_v test would match.
                const auto& v = s.*member;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    return v;
                } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
                    return v ? *v : "(none)";
                } else if constexpr (std::is_integral_v<V>) {
                    return std::to_string(v);
                } else if constexpr (std::is_same_v<V, config::word_list>) {
                    // Without this early return an empty list would come out as "", and the rows
                    // that expect "(none)" would fail.
                    if (v.empty()) return "(none)";
                    std::string out;
                    // The separator goes in front of every word that finds text already in `out`,
                    // so "alias" and "two" give "alias|two" with no bar at either end. A bar
                    // rather than a blank shows where the list was split.
                    for (const auto& w : v)
                        out += (out.empty() ? "" : "|") + w;
                    return out;
                } else {
                    std::string out;
                    // What is left are the colour triple and the level tables: anything that can
                    // be walked and whose elements std::to_string takes. The elements 7, 15 and
                    // 112 give "7 15 112". A new kind of setting that cannot be walked this way
                    // stops the build here and needs a branch of its own.
                    for (auto n : v)
                        out += (out.empty() ? "" : " ") + std::to_string(n);
                    return out;
                }
            }
        },
        item.target);
}

// One expected line of the table. `default_text` is compared with what render() makes of a default
// settings object, so it has to follow render's notation: bars between words, blanks between
// numbers, "(none)" for nothing.
struct row {
    const char* keyword;
    item_type type;
    // Compared as a whole value and not bit by bit, so an extra flag on a row fails as surely as a
    // lacking one.
    unsigned flags;
    const char* default_text;
};

constexpr unsigned req = config::item_required;
// Serves twice: as the exact flags value of the obsolete rows below, and as a mask in
// ObsoleteRowsHaveNoTargetAndOthersDo.
constexpr unsigned obs = config::item_obsolete;
using T = item_type;

// The keywords as the operator's documentation lists them, in table order, with their
// built-in values.
const row expected_rows[] = {
    {"alias", T::word_list, 0, "(none)"},
    {"alter", T::word_list, 0, "(none)"},
    {"answer", T::string, 0, "AT A"},
    {"ask", T::word_list, 0, "(none)"},
    {"auto-ata", T::string, 0, ""},
    {"auto-login", T::optional_string, 0, "(none)"},
    {"backbone", T::string, 0, ""},
    {"bar", T::string, 0, "%! %c %A (%W) <%a> %@ %# %?"},
    {"beeps", T::integer, 0, "1"},
    {"bin", T::string, 0, ""},
    {"boardname", T::string, 0, "%B"},
    {"buflines", T::integer, 0, "256"},
    {"calls", T::level_table, 0, "9 9 9 9 9 9 9 9 9 9"},
    {"channel", T::string, 0, ""},
    {"charsize", T::integer, 0, "7"},
    {"chat_ok", T::integer, 0, "10"},
    {"ch_level", T::integer, 0, "10"},
    {"ch_name", T::integer, 0, "10"},
    {"ch_rank", T::integer, 0, "10"},
    {"clock", T::integer, 0, "12"},
    {"colors", T::colour_triple, 0, "7 15 112"},
    {"comment", T::string, 0, ""},
    {"cookie_ok", T::integer, 0, "10"},
    {"cron", T::integer, 0, "20"},
    {"debug", T::word_list, 0, "(none)"},
    {"device", T::integer, 0, "1"},
    {"disable", T::word_list, 0, "(none)"},
    {"disks", T::word_list, 0, "(none)"},
    {"DL_slow", T::integer, 0, "300"},
    {"driver", T::string, 0, ""},
    {"echo", T::word_list, 0, "(none)"},
    {"error", T::string, 0, "Monkey + Typewriter = %i.%|"},
    {"exit", T::integer, 0, "0"},
    {"fail", T::integer, 0, "100"},
    {"fax", T::string, 0, "FAX"},
    {"files", T::string, 0, ""},
    {"fileinfo", T::string, 0, "@files"},
    {"fileprom", T::string, 0, "(>"},
    {"finger_ok", T::integer, 0, "-10"},
    {"forums", T::word_list, req, "(none)"},
    {"general", T::string, 0, ""},
    {"gratis", T::integer, 0, "50"},
    {"ignore", T::word_list, 0, "(none)"},
    {"initialize", T::string, 0, ""},
    {"journal_ok", T::integer, 0, "10"},
    {"listmail", T::string, 0, ""},
    {"locked", T::unsigned_integer, 0, "0"},
    {"logger", T::string, 0, ""},
    {"login", T::string, 0, "%|Login or NEW: "},
    {"mail", T::string, 0, "%A (%W)"},
    {"mails", T::level_table, 0, "3 5 5 8 8 8 8 8 8 8"},
    {"mail_ok", T::integer, 0, "10"},
    {"maxfiles", T::integer, 0, "0"},
    {"maxquote", T::integer, 0, "150"},
    {"multitask", T::word_list, 0, "(none)"},
    {"netmail", T::string, 0, "%A@%n (%W)"},
    {"netmail_ok", T::integer, 0, "10"},
    {"netnews", T::string, 0, "%A@%n (%W)"},
    {"new", T::word_list, 0, "(none)"},
    {"news", T::string, 0, "%A (%W)"},
    {"newscan", T::string, 0, "^Qs>^ "},
    {"newscan_end", T::string, 0, "^Qs>^ Post here? "},
    {"nodes", T::integer, 0, "0"},
    {"nntp", T::string, 0, ""},
    {"nntp_timeout", T::integer, 0, "30"},
    {"nntp_tls", T::string, 0, "auto"},
    {"nntp_ca", T::string, 0, ""},
    {"nntp_user", T::string, 0, ""},
    {"nntp_password_file", T::string, 0, ""},
    {"nntp_plain_auth", T::integer, 0, "0"},
    {"node", T::string, req, "unknown"},
    {"numlist", T::integer, 0, "20"},
    {"offhook", T::string, 0, ""},
    {"organ", T::string, 0, ""},
    {"outbox", T::string, 0, ""},
    {"pathwidth", T::integer, 0, "8"},
    {"plan_ok", T::integer, 0, "10"},
    {"poof_ok", T::integer, 0, "10"},
    {"posts", T::level_table, 0, "0 3 3 3 3 4 4 5 6 9"},
    {"prompt", T::string, 0, "%B%|%T (?=help!) -> "},
    {"queued", T::integer, 0, "-1"},
    {"quit", T::integer, 0, "80"},
    {"quote", T::string, 0, ">"},
    {"ratios", T::level_table, 0, "8 8 8 8 8 8 8 8 8 8"},
    {"replyto", T::string, 0, ""},
    {"scan", T::string, 0, "[^RET^] %[-%], ^Q^uit: "},
    {"scan_end", T::string, 0, "^P^ost, ^T^itles, [%[-%]] ^Q^uit: "},
    {"serial", T::string, 0, ""},
    {"slow", T::integer, 0, "300"},
    {"speed", T::unsigned_integer, 0, "2400"},
    {"spool", T::string, 0, ""},
    {"timeout", T::integer, 0, "450"},
    {"times", T::level_table, 0, "45 50 55 60 65 70 75 80 85 90"},
    {"timezone", T::string, 0, "GMT 0 GMT"},
    {"UL_slow", T::integer, 0, "300"},
    {"uploads", T::string, 0, ""},
    {"user", T::string, req, ""},
    {"uucpfrom", T::string, 0, "%A"},
    {"uucpname", T::string, 0, "unknown"},
    {"video", T::word_list, 0, "(none)"},
    {"kestle", T::string, req, ""},
    {"wordwrap", T::integer, 0, "72"},
    {"files_ok", T::obsolete, obs, ""},
    {"level", T::obsolete, obs, ""},
    {"main_board", T::obsolete, obs, ""},
    {"paths", T::obsolete, obs, ""},
};

// Rows are compared by position, so a keyword added to the table needs its row here at the same
// place. One inserted in the middle shifts all that follow, and the first failing row is then the
// one to look at.
TEST(StaticTable, RowsInOrderWithTypeFlagsAndDefault) {
    const auto& items = config::static_items();
    // An ASSERT and not an EXPECT, because the loop indexes expected_rows with the table's own
    // count and would run past the end if the table were longer.
    ASSERT_EQ(items.size(), std::size(expected_rows));
    // Nothing is read from a file: the built-in defaults are whatever a freshly constructed
    // settings object holds.
    const settings defaults;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const row& want = expected_rows[i];
        SCOPED_TRACE(want.keyword);
        EXPECT_EQ(items[i].keyword, want.keyword);
        EXPECT_EQ(items[i].type, want.type);
        EXPECT_EQ(items[i].flags, want.flags);
        EXPECT_EQ(render(defaults, items[i]), want.default_text);
    }
}

// An obsolete row is marked in three places: its type, its flag and its empty target. Both checks
// compare two truth values, so they work in both directions: an ordinary row without a target
// fails just as an obsolete row with one does.
TEST(StaticTable, ObsoleteRowsHaveNoTargetAndOthersDo) {
    for (const auto& item : config::static_items()) {
        SCOPED_TRACE(std::string(item.keyword));
        bool obsolete = item.type == item_type::obsolete;
        EXPECT_EQ(obsolete, (item.flags & obs) != 0);
        EXPECT_EQ(obsolete, std::holds_alternative<std::monostate>(item.target));
    }
}

// A value of the row's type that differs from every built-in default, and how it reads back.
std::pair<std::string, std::string> probe_value(const static_item& item) {
    std::string k(item.keyword);
    // The values have to stay clear of the defaults in expected_rows, or a store that did nothing
    // would pass. The largest integer default there is 450, against 4321 here; the unsigned ones
    // are 0 and 2400, against 54321.
    switch (item.type) {
        case item_type::string:
        case item_type::optional_string:
            return {"set-" + k, "set-" + k};
        case item_type::integer:
            return {"4321", "4321"};
        case item_type::unsigned_integer:
            return {"54321", "54321"};
        case item_type::word_list:
            // Written with a blank and read back with render's bar, so the row "alias" stores
            // "alias two" and has to show "alias|two": two words, not one containing a blank.
            return {k + " two", k + "|two"};
        case item_type::colour_triple:
            return {"1 2 3", "1 2 3"};
        case item_type::level_table:
            return {"1 2 3 4 5 6 7 8 9 10", "1 2 3 4 5 6 7 8 9 10"};
        case item_type::obsolete:
            // Leaves the switch for the return below: some text is stored, and the expected
            // reading is empty because render() gives "" for a row without a target.
            break;
    }
    return {"x", ""};
}

// Each row writes its own setting and no other: a row pointing at a neighbour's member would
// show here as two settings changing at once.
TEST(StaticTable, EachRowStoresIntoItsOwnSetting) {
    // Both loops walk this same reference, which the address comparison in the inner loop relies
    // on to skip the row under test.
    const auto& items = config::static_items();
    const settings defaults;
    for (const auto& item : items) {
        SCOPED_TRACE(std::string(item.keyword));
        auto [value, shown] = probe_value(item);
        // A new object for each row, so that the value stored for one row cannot be taken for a
        // change made by the next.
        settings s;
        config::store_static_value(s, item, value);
        EXPECT_EQ(render(s, item), shown);
        for (const auto& other : items) {
            if (&other == &item) continue;
            // Catches what the defaults cannot: ch_name and ch_rank both start at 10, so a ch_name
            // row that pointed at ch_rank's member would pass the first test. Here storing 4321
            // through it would also change what the ch_rank row shows.
            EXPECT_EQ(render(s, other), render(defaults, other))
                << "storing " << item.keyword << " changed " << other.keyword;
        }
    }
}

struct lookup_case {
    const char* written;
    const char* found;  // nullptr: not a keyword
};

TEST(StaticTable, FindMatchesWithoutRegardToCase) {
    // The near misses matter as much as the hits: "nod" is the beginning of a keyword, "nodesx"
    // runs past one, "node " keeps its trailing blank, and "auto_login" has an underscore where
    // the table has a hyphen. Case is the one difference that is forgiven.
    const lookup_case cases[] = {
        {"node", "node"},       {"NODE", "node"},         {"NoDe", "node"},
        {"dl_slow", "DL_slow"}, {"UL_SLOW", "UL_slow"},   {"Auto-Login", "auto-login"},
        {"files", "files"},     {"files_ok", "files_ok"}, {"Paths", "paths"},
        {"nod", nullptr},       {"nodes", "nodes"},       {"nodesx", nullptr},
        {"", nullptr},          {"node ", nullptr},       {"auto_login", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const static_item* item = config::find_static_item(c.written);
        if (!c.found) {
            EXPECT_EQ(item, nullptr);
        } else {
            // Has to stop the test, since the next line reads through the pointer. The cases after
            // a failing one are then not run.
            ASSERT_NE(item, nullptr);
            // The row found carries the table's spelling, not the caller's: "dl_slow" leads to
            // "DL_slow".
            EXPECT_EQ(item->keyword, c.found);
        }
    }
}

}  // namespace
}  // namespace kestle::testing
