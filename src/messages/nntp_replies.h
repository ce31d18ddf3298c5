// What the NNTP client reads out of the news server's lines and the server setting, as pure
// functions from text to values: a reply's status and message, the GROUP figures, the words of
// a capability, an overview line's field, dot-stuffing both ways, the service table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::messages {

// The status of a reply line: its three digits, or -1 when the line does not begin with three
// digits followed by a blank or nothing (a malformed reply).
int reply_status(std::string_view line);
// The text from the fifth character on: what follows the status and its blank.
std::string_view reply_message(std::string_view line);
// The line's words, split at blanks and tabs.
std::vector<std::string_view> reply_words(std::string_view line);
// A word read as a decimal number: reading stops at the first character that is not a digit;
// 0 when none leads, and when the number does not fit 32 bits.
std::int32_t reply_number(std::string_view word);

// The GROUP reply's third and fourth words; a refusal ("411 No such group") gives 0 and 0.
struct group_figures {
    std::int32_t low = 0, high = 0;
};
group_figures parse_group_reply(std::string_view line);

// The news server setting: "host", "host:port", "[v6 address]:port" or a bare IPv6 address.
struct server_name {
    std::string host;
    std::optional<unsigned short> port;  // none: the service's port
    bool valid = false;                  // a host is there and a port, when given, is 1-65535
};
server_name parse_server_setting(std::string_view setting);

// The port of a service of the table ("nntp" 119, "nntps" 563, "smtp" 25, "pop-2" 109,
// "pop-3" 110), names compared without regard to case.
std::optional<unsigned short> service_port(std::string_view name);

// A line of a multi-line reply as the article has it: a leading dot of ".." is dropped.
std::string_view unstuffed(std::string_view line);
// True for the line that ends a multi-line reply (a single dot).
bool is_end_line(std::string_view line);
// An article line as it goes to the server: a line that begins with a dot gets another.
void append_stuffed(std::string& out, std::string_view line);

// The overview field that holds a header (Subject 1, From 2, Date 3, Message-ID 4,
// References 5), -1 for a header the overview does not carry; the name without regard to case.
int overview_field(std::string_view header_name);
// An overview line's article number and the value of a field (tab-separated); false when the
// line has no number.
bool overview_value(std::string_view line, int field, std::int32_t& number, std::string& value);

// A name that may go into a command as one word: printable, no blank, no colon.
bool is_command_word(std::string_view word);

}  // namespace kestle::messages
