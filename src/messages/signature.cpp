// Signatures: the caller's own signature file, or the system's one expanded as templates, added
// to the editor's buffer or to the work file that holds the body.
#include "messages/signature.h"

#include <string>
#include <vector>

#include "core/logs.h"
#include "messages/context.h"
#include "shell/file_names.h"
#include "shell/templates.h"
#include "system/platform/files.h"

namespace kestle::messages {
namespace {

constexpr int room_needed = 5;
constexpr std::size_t own_lines = 9;
constexpr std::size_t own_line_limit = 79;
constexpr std::size_t system_lines = 5;

// The first lines of a plain file (a pipe or a device is no signature); none when it cannot be
// read.
std::vector<std::string> first_lines(const std::string& path, std::size_t count,
                                     std::size_t limit) {
    std::vector<std::string> lines;
    if (!platform::is_regular_file(path)) return lines;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::read);
    if (!f) return lines;
    platform::line_reader reader(*f);
    std::string line;
    while (lines.size() < count && reader.next_line(line, limit))
        lines.push_back(line);
    return lines;
}

// The lines of the signature, the empty line before them included; none when there is none.
std::vector<std::string> signature_lines(context& n, std::string_view name) {
    std::vector<std::string> lines;
    std::string home = shell::home_directory(n);
    std::string own = home.empty() ? std::string() : home + "/" + std::string(name);
    if (!own.empty() && platform::is_regular_file(own)) {
        lines = first_lines(own, own_lines, own_line_limit);
    } else {
        std::string system = n.cfg.kestle + "/system/sig";
        if (!platform::is_regular_file(system)) return {};
        for (const std::string& tmpl : first_lines(system, system_lines, stored_line_limit)) {
            std::string out;
            shell::expand_template(n, tmpl, &out, shell::emit_limit);
            lines.push_back(out.substr(0, typed_value_limit));
        }
    }
    lines.insert(lines.begin(), std::string());
    return lines;
}

}  // namespace

void add_signature(context& n, std::string_view name) {
    if (name.empty()) return;
    auto& e = n.msg.edit;
    const bool in_file = n.msg.editor.body_in_file;
    if (!in_file && e.edit_max - e.edit_count < room_needed) return;
    std::vector<std::string> lines = signature_lines(n, name);
    if (lines.empty()) return;
    if (!in_file) {
        for (const std::string& line : lines) {
            if (e.edit_count >= e.edit_max) break;
            e.line(++e.edit_count) = line.substr(0, typed_value_limit);
        }
        return;
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    const std::string& path = n.msg.editor.edit_work_file;
    platform::result<platform::file> f = platform::file::open(path, platform::open_mode::append);
    platform::status s = f ? f->append(text) : f.as_status();
    if (s) s = f->close();
    if (!s) core::log_failure(n, "signature", s.error());
}

}  // namespace kestle::messages
