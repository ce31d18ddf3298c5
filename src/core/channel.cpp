// Reading and updating the channel file.
#include "core/channel.h"
#include "config/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/format.h"
#include "core/node.h"
#include "core/shared_files.h"
#include "system/platform/file_lock.h"

namespace kestle::core {
namespace {

std::string read_line_limited(std::FILE* f) {
    char buf[86];  // each line is read with a limit of 84 characters
    if (!std::fgets(buf, 85, f)) return {};
    std::string s(buf);
    if (auto cut = s.find_first_of("\r\n"); cut != std::string::npos) s.resize(cut);
    return s;
}

}  // namespace

bool read_channel_file(node& n) {
    std::FILE* f = open_shared(n, n.cfg.data_file, "r");
    if (!f) return false;
    n.chan.call_number = static_cast<std::int32_t>(std::atol(read_line_limited(f).c_str()));
    n.chan.message_counter = static_cast<std::int32_t>(std::atol(read_line_limited(f).c_str()));
    std::string last = read_line_limited(f);
    if (last.size() > 60) last.resize(60);
    n.chan.last_caller = last;
    std::fclose(f);
    return true;
}

void update_counter_file(node& n, int flags) {
    if (config::has_control(n.chan.last_caller)) return;
    std::FILE* f = open_shared(n, n.cfg.data_file, "r+");
    if (!f) return;
    lock_shared(n, f);
    long calls = std::atol(read_line_limited(f).c_str());
    long messages = std::atol(read_line_limited(f).c_str());
    std::string third = read_line_limited(f);
    if (flags & take_call_number) n.chan.call_number = static_cast<std::int32_t>(++calls);
    if (flags & take_message_number) n.chan.message_counter = static_cast<std::int32_t>(++messages);
    if ((flags & record_last_caller) && n.call.current_user) {
        const auto& u = *n.call.current_user;
        third = format_text(128, "%s (%s)", u.name.c_str(), u.identity.c_str());
    }
    std::string text = format_text(256, "%ld\n%ld\n%s\n", calls, messages, third.c_str());
    std::rewind(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    // A shorter last-caller line would leave the old line's tail behind: cut the file here.
    platform::truncate_file(fileno(f), static_cast<long>(text.size()));
    unlock_shared(n, f);
    std::fclose(f);
}

}  // namespace kestle::core
