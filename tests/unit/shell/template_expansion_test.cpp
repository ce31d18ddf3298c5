// The template language as a pure step: templates and values in, pieces out; and the escape
// table that the parts fill, which refuses a letter that is no escape or is given twice.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/escapes.h"
#include "shell/template_expansion.h"

namespace kestle::shell {
namespace {

using kind = template_piece::kind;

std::optional<escape_value> sample_values(char letter) {
    switch (letter) {
        case 'A':
            return escape_value{"bob"};
        case 'i':
            return escape_value{"SECRET", escape_value::shown::secret};
        case 'C':
            return escape_value{"a cookie", escape_value::shown::to_caller};
        case 'W':
            return escape_value{std::string(200, 'w')};
        case 'j':
            return escape_value{"  Voting topic: NEW - type VOTE\n",
                                escape_value::shown::to_caller};
        default:
            return std::nullopt;  // nobody gives it: nothing
    }
}

struct expansion_case {
    const char* tmpl;
    std::vector<template_piece> pieces;
};

TEST(template_expansion, PiecesOfTemplates) {
    const expansion_case cases[] = {
        {"plain text", {{kind::text, "plain text"}}},
        {"hi %A!", {{kind::text, "hi bob!"}}},
        {"^RET^ x",
         {{kind::highlight, ""}, {kind::text, "RET"}, {kind::highlight, ""}, {kind::text, " x"}}},
        {"100%%%|next%^", {{kind::text, "100%\nnext^"}}},
        {"ends in %", {{kind::text, "ends in "}}},
        {"%q is no escape", {{kind::text, " is no escape"}}},
        {"%N is nobody's", {{kind::text, " is nobody's"}}},
        {"pw %i.", {{kind::text, "pw "}, {kind::secret, "SECRET"}, {kind::text, "."}}},
        {"[%C]", {{kind::text, "["}, {kind::to_caller, "a cookie"}, {kind::text, "]"}}},
        {"%W", {{kind::text, std::string(escape_value_limit, 'w')}}},
        // The voting notice ends the template whatever it says.
        {"abc%jxyz", {{kind::text, "abc"}, {kind::to_caller, "  Voting topic: NEW - type VOTE\n"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(expand_pieces(c.tmpl, sample_values), c.pieces);
    }
    // Without a voting notice the template still ends at %j.
    EXPECT_EQ(expand_pieces("abc%jxyz", [](char) { return std::nullopt; }),
              (std::vector<template_piece>{{kind::text, "abc"}}));
}

TEST(escape_table, RefusesWhatCouldOnlyBeAMistake) {
    escape_table t;
    t.provide('N', [] { return escape_value{"general"}; });
    EXPECT_EQ(t.value('N')->text, "general");
    EXPECT_FALSE(t.value('B').has_value());
    EXPECT_THROW(t.provide('N', [] { return escape_value{}; }), std::logic_error);
    EXPECT_THROW(t.provide('q', [] { return escape_value{}; }), std::logic_error);
    EXPECT_THROW(t.provide('%', [] { return escape_value{}; }), std::logic_error);
    EXPECT_THROW(t.provide('B', nullptr), std::logic_error);
    // The 49 escapes of the language: 46 for the parts to give, and %%, %| and %^.
    int letters = 0;
    for (int c = 1; c < 128; ++c)
        letters += is_escape_letter(static_cast<char>(c));
    EXPECT_EQ(letters, 46);
}

}  // namespace
}  // namespace kestle::shell
