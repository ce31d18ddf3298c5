// The call core's context: what it starts with, and the few facts derived from its state.
#include "core/context.h"

#include "core/format.h"
#include "core/output.h"

namespace kestle::core {
namespace {

// Until the command shell provides templates, a template is sent as it stands, highlight marks
// still acting.
int plain_template(context& c, std::string_view tmpl, std::string* out, std::size_t limit) {
    if (out) out->clear();
    int key = 0;
    for (char ch : tmpl) {
        if (ch == '^') {
            c.out.highlight_depth ? highlight_off(c) : highlight_on(c);
        } else if (out) {
            if (limit == 0 || out->size() + 1 < limit) out->push_back(ch);
        } else {
            key = send_char(c, ch);
        }
    }
    return key;
}

}  // namespace

context::context()
    : clock(std::make_unique<platform::system_clock>()),
      console(platform::make_stream_console(-1, 1, false)) {
    up.expand_template = [this](std::string_view t, std::string* out, std::size_t limit) {
        return plain_template(*this, t, out, limit);
    };
    up.show_text = [](std::string_view) { return false; };
    up.show_menu = [](std::string_view) {};
    up.console_key = [](int) { return 0; };
    up.save_user = [](users::user_record&) {};
    up.reload_user = [] {};
}

context::~context() = default;

std::string context::device_name() const {
    if (call.local_call) return "con";
    return format_text(16, "com%d", cfg.device);
}

}  // namespace kestle::core
