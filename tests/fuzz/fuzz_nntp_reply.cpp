// Fuzzes what the NNTP client reads out of a server's lines and out of the server setting, and
// checks what must hold whatever a hostile server or a sysop's typing gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messages/nntp_replies.h"

using namespace kestle::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // A status is three digits or nothing; the message is what follows them and a blank.
    int status = reply_status(text);
    if (status < -1 || status > 999) __builtin_trap();
    if (status >= 0) {
        if (text.size() < 3) __builtin_trap();
        for (std::size_t i = 0; i < 3; ++i)
            if (text[i] < '0' || text[i] > '9') __builtin_trap();
        if (status != (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'))
            __builtin_trap();
    }
    std::string_view message = reply_message(text);
    if (message.size() > text.size()) __builtin_trap();

    // Words are non-empty and hold no blank; the GROUP figures are never negative.
    for (std::string_view w : reply_words(text))
        if (w.empty() || w.find_first_of(" \t") != std::string_view::npos) __builtin_trap();
    group_figures g = parse_group_reply(text);
    if (g.low < 0 || g.high < 0) __builtin_trap();

    // Unstuffing and stuffing are each other's inverse on a line.
    std::string stuffed;
    append_stuffed(stuffed, text.substr(0, text.find_first_of("\r\n")));
    std::string_view line(stuffed);
    line.remove_suffix(2);
    const std::string_view original = text.substr(0, text.find_first_of("\r\n"));
    if (!original.empty() && original[0] == '.' && unstuffed(line) != original) __builtin_trap();
    if (is_end_line(line)) __builtin_trap();  // a stuffed line never ends the article

    // An overview field is found or not, with a number > 0 when found.
    for (int field = 1; field <= 5; ++field) {
        std::int32_t number = 0;
        std::string value;
        if (overview_value(text, field, number, value) && number <= 0) __builtin_trap();
        if (value.find('\t') != std::string::npos) __builtin_trap();
    }

    // A valid server setting has a host without blanks or control characters.
    server_name s = parse_server_setting(text);
    if (s.valid) {
        if (s.host.empty()) __builtin_trap();
        for (char ch : s.host)
            if (static_cast<unsigned char>(ch) <= ' ') __builtin_trap();
        if (s.port && *s.port == 0) __builtin_trap();
    }
    if (is_command_word(text))
        for (char ch : text)
            if (static_cast<unsigned char>(ch) <= ' ' || ch == ':') __builtin_trap();
    return 0;
}
