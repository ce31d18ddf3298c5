// The displayer of text files: form feeds page, two of them wait and clear, a tilde introduces a
// screen clear, an early end or a template escape.
#include "shell/text_display.h"

#include <cctype>

#include "core/input.h"
#include "core/line.h"
#include "core/logs.h"
#include "core/output.h"
#include "shell/context.h"
#include "shell/templates.h"
#include "system/platform/files.h"

namespace kestle::shell {
namespace {

constexpr int line_limit = 511;

bool is_break(int key) {
    return key == ' ' || key == core::key_ctrl_c;
}

class display {
  public:
    explicit display(context& n) : n_(n) {}

    // False when the display is to end.
    bool counted_line() {
        ++count_;
        return count_ % n_.out.lines_per_page != 0 || core::more_prompt(n_);
    }

    bool plain_line(const std::string& line) {
        n_.out.output_break_mode = 1;
        if (core::caller_printf(n_, "%s", line.c_str())) return false;
        return counted_line();
    }

    bool coded_line(const std::string& line) {
        n_.out.output_break_mode = 2;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\f') {
                if (i + 1 < line.size() && line[i + 1] == '\f') {
                    ++i;
                    core::flush_output(n_);
                    while (core::get_key(n_) == core::key_ctrl_s) {
                    }
                    core::clear_screen(n_);
                } else if (!core::more_prompt(n_)) {
                    return false;
                }
                count_ = 0;
                continue;
            }
            if (c == '~' && i + 1 < line.size()) {
                char code = line[++i];
                if (code == '*') {
                    core::clear_screen(n_);
                    count_ = 0;
                } else if (code == '|') {
                    return false;
                } else if ((code == '%' || code == '^') && i + 1 < line.size()) {
                    char escape[3] = {code, line[++i], 0};
                    if (is_break(expand_template(n_, escape, nullptr, 0))) return false;
                    // "~^" just before the line end shows the line feed: it still counts.
                    if (code == '^' && escape[1] == '\n' && !counted_line()) return false;
                } else {
                    if (is_break(core::send_char(n_, '~'))) return false;
                    if (!sent(code)) return false;
                }
                continue;
            }
            if (!sent(c)) return false;
        }
        return true;
    }

  private:
    bool sent(char c) {
        if (is_break(core::send_char(n_, static_cast<unsigned char>(c)))) return false;
        return c != '\n' || counted_line();
    }

    context& n_;
    int count_ = 0;
};

std::string shown_path(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return path;
}

}  // namespace

void show_file(context& n, const std::string& path) {
    // Only a plain file is shown: a device (the console, a printer), a pipe that nobody writes
    // or a directory never is, and none of them is even opened.
    platform::file_kind kind = platform::kind_of(path);
    if (kind != platform::file_kind::regular && kind != platform::file_kind::missing) return;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) {
        core::log_error(n, "type", shown_path(path), f.error().error);
        return;
    }
    display d(n);
    platform::line_reader reader(*f);
    std::string line;
    while (reader.next_piece(line, line_limit)) {
        // Text files may end their lines with CR LF.
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
            line.erase(line.size() - 2, 1);
        bool coded = line.find('~') != std::string::npos || line.find('\f') != std::string::npos;
        if (!(coded ? d.coded_line(line) : d.plain_line(line))) break;
    }
    n.out.output_break_mode = 0;
}

int show_text(context& n, std::string_view name) {
    std::string path = n.cfg.kestle + "/text/" + std::string(name);
    if (!platform::exists(path)) return 0;
    show_file(n, path);
    return 1;
}

void show_menu(context& n, std::string_view name) {
    show_file(n, n.cfg.kestle + "/menus/" + std::string(name));
}

}  // namespace kestle::shell
