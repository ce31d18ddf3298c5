// Addresses: a destination typed by a caller (or found in a header) expanded into the list of
// recipients, through the system aliases, the users' forward files and alias include files,
// with the problems it has reported; and the To value made from a destination.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestle::mail {

struct context;

// How an expansion treats what it finds.
enum expand_mode : int {
    check_only = 0,  // no messages: is the name taken (signup), who sent this (the reader's VA)
    sending = 1,     // users with a negative access level are refused
    lookup = 2,      // finger
    listing = 3,     // every local user as "name (identity)": the expand command
    adding = 4,      // as sending, added to the list already built (Cc)
};

inline constexpr std::size_t recipient_size = 85;  // the most one recipient text holds
inline constexpr int alias_depth_limit = 5;

struct recipient_list {
    std::vector<std::string> entries;
    int problems = 0;  // bad destinations reported
    int added = 0;     // entries the last expansion put in, before duplicates were dropped
    int mode = check_only;
};

// One name of the system alias table: its expansion, and the lines that continue it.
struct alias_line {
    std::string name;
    std::string expansion;
    std::vector<std::string> continuations;
};

// The alias table's lines as values: a name up to a blank, tab or ":", then after blanks, tabs
// and colons the expansion; a line that begins with a blank or a tab continues the one before.
std::vector<alias_line> parse_alias_table(std::string_view text);
// Start-up: reads the system directory's "aliases" (a missing file is an empty table).
void load_system_aliases(context& n);

// The user and host parts of one address: "@" (the host after the first one), "%" (the host
// "outside"), "!" (the user after the last one, the host the part before it); else no host.
struct address_parts {
    std::string user;
    std::string host;  // empty: no host
};
address_parts split_address(std::string_view address);
// A host that is this system's node or uucpname, or a word of the alias list (case ignored).
bool is_local_host(const context& n, std::string_view host);
// Whether a recipient is delivered over the network ("@", "!" or "%" in it).
bool is_network_address(std::string_view recipient);

// Expands the text in the mode into n.mail.recipients (sorted, duplicates dropped ignoring
// case); the number of recipients.
int expand(context& n, int mode, std::string_view text);

// The To value of a destination text: as it is when it holds "<", else its addresses with
// ", " between them and comments copied whole; at most 88 characters.
std::string to_value(std::string_view text);
void set_to(context& n, std::string_view text);

}  // namespace kestle::mail
