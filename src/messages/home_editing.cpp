// journal, plan and edit: the file goes through the line editor (or the caller's own editor);
// what others will read is stored without the bytes that could steer their terminals, and the
// shared journal is saved under its lock so that two nodes' entries both stay.
#include "messages/home_editing.h"

#include "config/text.h"
#include "core/input.h"
#include "core/logs.h"
#include "core/output.h"
#include "core/shared_files.h"
#include "messages/context.h"
#include "messages/editor.h"
#include "messages/headers.h"
#include "shell/file_names.h"
#include "shell/home_files.h"
#include "shell/text_display.h"
#include "system/platform/directory.h"
#include "system/platform/files.h"

namespace kestle::messages {
namespace {

constexpr int lock_attempts = 20;  // a journal replaced that often in one save is not to be had

// Every line without control bytes, ESC, DEL or C1 controls (the line ends stay).
std::string stripped_text(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        out += config::strip_controls(text.substr(at, end - at));
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        at = nl + 1;
    }
    return out;
}

// A saved file that others will see, stripped in place. False (reported) when it cannot be.
bool strip_saved_file(context& n, const std::string& path) {
    if (!platform::is_regular_file(path)) return false;
    platform::result<std::string> text = platform::read_file(path);
    if (!text) {
        core::log_failure(n, "readfile", text.error());
        return false;
    }
    std::string clean = stripped_text(*text);
    if (clean == *text) return true;
    if (platform::status s = platform::replace_file(path, clean); !s) {
        core::log_failure(n, "writefile", s.error());
        return false;
    }
    return true;
}

// Whether the open file is still the one under its path (a save renames a new file over it).
bool still_there(const platform::file& f, const std::string& path) {
    platform::result<platform::file_status> mine = platform::status_of(f);
    platform::result<platform::file_status> named = platform::status_of(path);
    return mine && named && mine->device == named->device && mine->inode == named->inode;
}

// The edited copy into the journal, under the journal's lock. 1 saved, 0 a clash, -1 failed.
int save_journal(context& n, const std::string& journal, std::string_view found,
                 std::string_view edited) {
    for (int attempt = 0; attempt < lock_attempts; ++attempt) {
        platform::result<platform::file> f =
            core::open_shared(n, journal, platform::open_mode::create);
        if (!f) {
            core::log_failure(n, "journal", f.error());
            return -1;
        }
        core::shared_lock lock(n, *f);
        // Another node saved while this one waited: its lock was on the file replaced since.
        if (!still_there(*f, journal)) continue;
        platform::result<std::string> now = f->read_all();
        if (!now) {
            core::log_failure(n, "journal", now.error());
            return -1;
        }
        std::optional<std::string> text = merge_journal(found, *now, edited);
        if (!text) return 0;
        if (platform::status s = platform::replace_file(journal, *text); !s) {
            core::log_failure(n, "journal", s.error());
            return -1;
        }
        return 1;
    }
    core::caller_printf(n, "\nThe journal is busy; try again later.\n");
    return -1;
}

void edit_journal(context& n) {
    const std::string& journal = n.cfg.journal_file;
    std::string found;
    if (platform::exists(journal)) {
        if (!platform::is_regular_file(journal)) return;  // a FIFO or device is never opened
        platform::result<std::string> text = platform::read_file(journal);
        if (!text) {
            core::log_failure(n, "readfile", text.error());
            return;
        }
        found = std::move(*text);
    } else {
        core::prompt_and_read(n, "\nCreate %s? ", "journal");
        if (!n.in.yes_answer) return;
    }
    // The caller edits a copy of his own: nobody else's save waits for him to finish.
    std::string work = create_work_file(n, "_journal", found);
    if (work.empty()) return;
    if (!edit_file(n, work, false) || !strip_saved_file(n, work)) {
        (void)platform::remove_file(work);
        return;
    }
    platform::result<std::string> edited = platform::read_file(work);
    if (!edited) {
        core::log_failure(n, "readfile", edited.error());
        return;
    }
    int saved = save_journal(n, journal, found, *edited);
    if (saved == 0) {
        // Nothing of his is lost: the copy stays where he can see it.
        core::caller_printf(n, "\nThe journal was changed meanwhile; your text is kept in %s.\n",
                            "_journal");
        return;
    }
    if (saved > 0) (void)platform::remove_file(work);
}

}  // namespace

std::optional<std::string> merge_journal(std::string_view found, std::string_view now,
                                         std::string_view edited) {
    if (now == found) return std::string(edited);
    if (edited.substr(0, found.size()) == found) {
        std::string text(now);
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += edited.substr(found.size());
        return text;
    }
    return std::nullopt;
}

void journal_command(context& n) {
    core::caller_printf(n, "\n");
    if (platform::exists(n.cfg.journal_file)) shell::show_file(n, n.cfg.journal_file);
    const users::user_record* u = n.user();
    if (!u || !users::test_flag(u, users::flag::uf_journal) || u->access_level < n.cfg.journal_ok)
        return;
    clear_headers(n);
    core::prompt_and_read(n, "\nChange this (yes/no)? ");
    if (n.in.yes_answer) edit_journal(n);
}

void plan_command(context& n) {
    std::string path = shell::home_path(n, "plan");
    if (path.empty() || !shell::stays_in_home(n, "plan")) return;
    if (!platform::exists(path)) shell::show_text(n, "plan");
    if (n.call.level_index < n.cfg.plan_ok) return;
    if (edit_file(n, path, true)) (void)strip_saved_file(n, path);
}

void edit_command(context& n) {
    std::string path = shell::resolve_user_file(n, n.in.line_words[1]);
    if (path.empty()) return;
    if (!edit_file(n, path, true)) return;
    core::log_event(n, "Edit %s", shell::shown_path_of(path).c_str());
}

}  // namespace kestle::messages
