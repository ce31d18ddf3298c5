// Reading and updating the channel file.
#include "core/channel.h"

#include <cstdlib>
#include <string>

#include "config/text.h"
#include "core/context.h"
#include "core/format.h"
#include "core/logs.h"
#include "core/shared_files.h"

namespace kestle::core {
namespace {

constexpr std::size_t channel_line_limit = 84;  // each line is read with a limit of 84 characters

struct channel_lines {
    std::string calls, messages, last;
};

channel_lines read_lines(const platform::file& f) {
    platform::line_reader r(f);
    channel_lines l;
    for (std::string* line : {&l.calls, &l.messages, &l.last}) {
        std::string piece;
        if (!r.next_piece(piece, channel_line_limit)) break;
        if (auto cut = piece.find_first_of("\r\n"); cut != std::string::npos) piece.resize(cut);
        *line = piece;
    }
    return l;
}

}  // namespace

bool read_channel_file(context& n) {
    // Only a plain file is opened: a pipe there would never give its lines.
    if (!platform::is_regular_file(n.cfg.data_file)) return false;
    platform::result<platform::file> f = open_shared(n, n.cfg.data_file, platform::open_mode::read);
    if (!f) return false;
    channel_lines l = read_lines(*f);
    n.chan.call_number = static_cast<std::int32_t>(std::atol(l.calls.c_str()));
    n.chan.message_counter = static_cast<std::int32_t>(std::atol(l.messages.c_str()));
    if (l.last.size() > 60) l.last.resize(60);
    n.chan.last_caller = l.last;
    return true;
}

void update_counter_file(context& n, int flags) {
    if (config::has_control(n.chan.last_caller)) return;
    platform::result<platform::file> f =
        open_shared(n, n.cfg.data_file, platform::open_mode::update);
    if (!f) return;
    shared_lock lock(n, *f);
    channel_lines l = read_lines(*f);
    long calls = std::atol(l.calls.c_str());
    long messages = std::atol(l.messages.c_str());
    if (flags & take_call_number) n.chan.call_number = static_cast<std::int32_t>(++calls);
    if (flags & take_message_number) n.chan.message_counter = static_cast<std::int32_t>(++messages);
    if ((flags & record_last_caller) && n.call.current_user) {
        const auto& u = *n.call.current_user;
        l.last =
            config::strip_controls(format_text(128, "%s (%s)", u.name.c_str(), u.identity.c_str()));
    }
    std::string text = format_text(256, "%ld\n%ld\n%s\n", calls, messages, l.last.c_str());
    // The file is rewritten in place under its lock (the other nodes lock this very file), and
    // cut to its new length: a shorter last-caller line would leave the old line's tail behind.
    platform::status s = f->write_at(0, text);
    if (s) s = f->truncate(static_cast<std::int64_t>(text.size()));
    lock.release();
    if (!s) log_failure(n, "channel", s.error());
}

}  // namespace kestle::core
