// Reading the news server's replies and the server setting.
#include "messages/nntp_replies.h"

#include <cstdint>

#include "config/text.h"

namespace kestle::messages {
namespace {

std::optional<unsigned short> port_number(std::string_view text) {
    // The five-character cap bounds v at 99999, so the sum cannot overflow. Leading zeros count
    // towards it: "00119" gives 119, "000119" gives none.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    return static_cast<unsigned short>(v);
}

}  // namespace

// Text after the digits must be set off by a blank or tab, so "200" and "200 ok" give 200 while
// "2000" gives -1.
int reply_status(std::string_view line) {
    if (line.size() < 3) return -1;
    int v = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        v = v * 10 + (line[i] - '0');
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '\t') return -1;
    return v;
}

std::string_view reply_message(std::string_view line) {
    return line.size() > 4 ? line.substr(4) : std::string_view{};
}

// The words are views into line, not copies, and must not outlive the text it refers to.
std::vector<std::string_view> reply_words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        // Blanks at the end of the line leave end equal to at, so no empty word is added.
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

std::int32_t reply_number(std::string_view word) {
    std::int64_t v = 0;
    for (char ch : word) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + (ch - '0');
        // Tested after each digit, so the 64-bit sum cannot overflow however long the word is:
        // 2147483647 is kept, 2147483648 gives 0.
        if (v > INT32_MAX) return 0;
    }
    return static_cast<std::int32_t>(v);
}

// The status is not looked at. "211 1234 3000 3234 misc.test" gives low 3000 and high 3234; in a
// refusal those places hold words without leading digits, or nothing, and stay 0.
group_figures parse_group_reply(std::string_view line) {
    std::vector<std::string_view> w = reply_words(line);
    group_figures g;
    if (w.size() > 2) g.low = reply_number(w[2]);
    if (w.size() > 3) g.high = reply_number(w[3]);
    return g;
}

server_name parse_server_setting(std::string_view setting) {
    server_name s;
    while (!setting.empty() && (setting.front() == ' ' || setting.front() == '\t'))
        setting.remove_prefix(1);
    while (!setting.empty() && (setting.back() == ' ' || setting.back() == '\t'))
        setting.remove_suffix(1);
    std::string_view host = setting, port;
    bool has_port = false;
    if (!setting.empty() && setting.front() == '[') {
        std::size_t close = setting.find(']');
        if (close == std::string_view::npos) return s;
        host = setting.substr(1, close - 1);
        std::string_view rest = setting.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return s;
            port = rest.substr(1);
            has_port = true;
        }
    } else if (std::size_t colon = setting.find(':');
               colon != std::string_view::npos &&
               setting.find(':', colon + 1) == std::string_view::npos) {
        // Reached only with exactly one colon: "news:119" is split, while "::1" has more and stays
        // whole as the host.
        host = setting.substr(0, colon);
        port = setting.substr(colon + 1);
        has_port = true;
    }
    if (host.empty()) return s;
    // The cast matters where char is signed: bytes above 0x7f would be negative there and be
    // refused as control characters.
    for (char ch : host)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f) return s;
    // The host is filled in before the port is checked, so "news:" or "news:0" returns a host with
    // valid still false; test valid, not the host.
    s.host.assign(host);
    if (has_port) {
        s.port = port_number(port);
        if (!s.port) return s;
    }
    s.valid = true;
    return s;
}

std::optional<unsigned short> service_port(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        unsigned short port;
    } table[] = {{"nntp", 119}, {"nntps", 563}, {"smtp", 25}, {"pop-2", 109}, {"pop-3", 110}};
    for (const auto& e : table)
        if (config::same_word(e.name, name)) return e.port;
    return std::nullopt;
}

// Test is_end_line on the raw line first: an article line of a single dot arrives as ".." and
// becomes "." here, which would look like the end of the reply.
std::string_view unstuffed(std::string_view line) {
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    return line;
}

bool is_end_line(std::string_view line) {
    return line == ".";
}

// Adds to what out already holds, so a whole article can be built up by repeated calls.
void append_stuffed(std::string& out, std::string_view line) {
    if (!line.empty() && line.front() == '.') out.push_back('.');
    out.append(line);
    out.append("\r\n");
}

int overview_field(std::string_view header_name) {
    static constexpr std::string_view fields[] = {"Subject", "From", "Date", "Message-ID",
                                                  "References"};
    // The result is the index plus one because field 0 of an overview line is the article number.
    for (std::size_t i = 0; i < std::size(fields); ++i)
        if (config::same_word(fields[i], header_name)) return static_cast<int>(i) + 1;
    return -1;
}

// True speaks for the number only: a field the line lacks, or a field below 1, gives true with an
// empty value. From "3000", "Hello" and "ann" parted by tabs, field 2 gives number 3000 and value
// "ann".
bool overview_value(std::string_view line, int field, std::int32_t& number, std::string& value) {
    value.clear();
    std::size_t tab = line.find('\t');
    std::string_view first = line.substr(0, tab);
    if (first.empty() || first.front() < '0' || first.front() > '9') return false;
    number = reply_number(first);
    if (number <= 0) return false;
    std::size_t at = tab;
    // At the top of each round, at is the tab just before field i; npos means the line has run out
    // of fields.
    for (int i = 1; i <= field && at != std::string_view::npos; ++i) {
        std::size_t next = line.find('\t', at + 1);
        if (i == field) {
            std::string_view v = line.substr(
                at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
            value.assign(v);
            return true;
        }
        at = next;
    }
    return true;
}

bool is_command_word(std::string_view word) {
    if (word.empty()) return false;
    for (char ch : word) {
        auto c = static_cast<unsigned char>(ch);
        // The first test also refuses CR and LF, which would end the command line in the middle of
        // the name.
        if (c <= ' ' || c >= 0x7f || c == ':') return false;
    }
    return true;
}

}  // namespace kestle::messages
