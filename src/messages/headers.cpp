// The header set and message text. Stand-ins until the header work is written.
#include "messages/headers.h"

#include "messages/context.h"

namespace kestle::messages {

editor_buffer::editor_buffer(int buflines)
    : edit_max(buflines - 2 > 0 ? buflines - 2 : 1),
      lines_(static_cast<std::size_t>(edit_max) + 1) {}
std::string& editor_buffer::line(int number) {
    return lines_.at(static_cast<std::size_t>(number));
}
const std::string& editor_buffer::line(int number) const {
    return lines_.at(static_cast<std::size_t>(number));
}

void init_headers(context&) {}
void clear_headers(context& n) {
    for (auto& e : n.msg.hdr.table)
        e.value.clear();
}
header_entry* parse_header_line(context&, std::string_view) {
    return nullptr;
}
std::string* header_value(context&, std::string_view) {
    return nullptr;
}
int headers_contain(const context&, std::string_view) {
    return 0;
}
void ask_headers(context&, const std::vector<std::string>&) {}
int show_message_file(context&, const std::string&, long) {
    return -1;
}
int show_message_stream(context&, platform::file&, long, const std::string&) {
    return -1;
}
void read_header_block(context& n, const text_ref&) {
    clear_headers(n);
}
void save_previous_headers(context&) {}
void prepare_reply_headers(context&) {}
void quote_into_editor(context&, const text_ref&) {}
int write_message(context&, const text_ref&, const std::string&, int) {
    return -1;
}
int append_text(context&, const std::string&, const text_ref&, std::string_view) {
    return -1;
}
void fill_default_headers(context&, const std::string*) {}
std::string make_message_id(context&) {
    return {};
}
void edit_headers(context&) {}
std::string listing_date(std::string_view) {
    return {};
}
void rotate_letters(std::string&) {}
int refuse_device(context&, const platform::file&) {
    return 0;
}

}  // namespace kestle::messages
