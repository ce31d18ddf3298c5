// Updates of the account files through the journal.
#include "accounts/pass_update.h"

#include <algorithm>
#include <cstring>

#include "accounts/context.h"
#include "accounts/pass.h"
#include "core/ending.h"
#include "core/logs.h"
#include "core/output.h"
#include "system/platform/files.h"

namespace kestle::accounts {
namespace {

std::int64_t base_size(const journal::update& u, journal::file f) {
    return f == journal::file::password ? u.password_size : u.index_size;
}

platform::file& file_of(platform::file& password, platform::file& index, journal::file f) {
    return f == journal::file::password ? password : index;
}

// Writes every range of the update into the files and fsyncs the ones it wrote.
platform::status apply(platform::file& password, platform::file& index, const journal::update& u) {
    bool wrote[2] = {false, false};
    for (const journal::write& w : u.writes) {
        platform::status s = file_of(password, index, w.file).write_at(w.offset, w.bytes);
        if (!s) return s;
        wrote[static_cast<int>(w.file)] = true;
    }
    if (wrote[0])
        if (platform::status s = password.sync(); !s) return s;
    if (wrote[1])
        if (platform::status s = index.sync(); !s) return s;
    return {};
}

// Puts back what the update found, and the lengths the files had.
platform::status undo(platform::file& password, platform::file& index, const journal::update& u) {
    platform::status first;
    auto keep = [&first](platform::status s) {
        if (first && !s) first = s;
    };
    for (auto w = u.writes.rbegin(); w != u.writes.rend(); ++w)
        if (!w->old.empty()) keep(file_of(password, index, w->file).write_at(w->offset, w->old));
    for (journal::file f : {journal::file::password, journal::file::index}) {
        platform::file& fl = file_of(password, index, f);
        platform::result<std::int64_t> size = fl.size();
        if (size && *size > base_size(u, f)) keep(fl.truncate(base_size(u, f)));
        keep(fl.sync());
    }
    return first;
}

// An empty journal is no update: this is how each update ends.
platform::status clear(platform::file& j) {
    platform::status s = j.truncate(0);
    if (s) s = j.sync();
    return s;
}

platform::result<platform::file> open_journal(const context& n) {
    return platform::file::open(journal_path(n), platform::open_mode::create);
}

// Opens the password file for an update, or ends the run as a missing password file does.
platform::file open_password(context& n, const char* label) {
    platform::result<platform::file> f =
        platform::file::open(n.cfg.password_file, platform::open_mode::update);
    if (!f) {
        core::log_event(n, "%s: NO PASSWORD FILE %s", label, n.cfg.password_file.c_str());
        core::console_printf(n, "kestle -- %s\n", f.error().text().c_str());
        core::terminate(n, n.cfg.fail);
    }
    return std::move(*f);
}

// Without a word: the lock goes (the shared lock lets go in its destructor) and the files close.
void drop_index(context& n) {
    n.pass.update.reset();
    n.pass.password = platform::file();
    n.pass.index_lock.reset();
    n.pass.lock_count = 0;
    n.pass.index = platform::file();
}

platform::status write_through_journal(context& n, journal::update& u) {
    if (u.writes.empty()) return {};
    // What each range holds now, so that a failure can put it back.
    for (journal::write& w : u.writes) {
        std::int64_t size = base_size(u, w.file);
        w.old.clear();
        if (w.offset >= size) continue;
        std::size_t length =
            static_cast<std::size_t>(std::min<std::int64_t>(size - w.offset, w.bytes.size()));
        w.old.resize(length);
        platform::status s = file_of(n.pass.password, n.pass.index, w.file)
                                 .read_exact_at(w.offset, w.old.data(), length);
        if (!s) return s;
    }
    bool made = !platform::exists(journal_path(n));
    platform::result<platform::file> j = open_journal(n);
    if (!j) return j.error();
    std::string bytes = journal::encode(u);
    platform::status s = j->write_at(0, bytes);
    if (s) s = j->truncate(static_cast<std::int64_t>(bytes.size()));
    if (s) s = j->sync();
    if (s && made) s = platform::sync_directory(platform::parent_directory(journal_path(n)));
    if (!s) {
        (void)clear(*j);  // not a whole journal: nothing was touched, and nothing will be
        return s;
    }
    s = apply(n.pass.password, n.pass.index, u);
    if (!s) {
        // The disk would not take it: what was written goes back. Should that fail too, the
        // journal stays, and the next update finishes or undoes it.
        if (undo(n.pass.password, n.pass.index, u)) (void)clear(*j);
        return s;
    }
    // Done. A journal that cannot be cleared is harmless: finishing it again writes the same
    // bytes, and every update finishes it before it begins.
    (void)clear(*j);
    return {};
}

}  // namespace

std::string journal_path(const context& n) {
    return n.cfg.password_file + ".journal";
}

update_scope::update_scope(context& n, const char* label) : n_(n) {
    openpw(n, "r+b");
    // Should the password file end the run, the index goes with it.
    struct opening {
        context& n;
        bool done = false;
        ~opening() {
            if (!done) drop_index(n);
        }
    } guard{n};
    n.pass.password = open_password(n, label);
    guard.done = true;
    journal::update u;
    u.password_size = n.pass.password.size().value_or(0);
    u.index_size = n.pass.index.size().value_or(0);
    n.pass.update = std::move(u);
}

update_scope::~update_scope() {
    if (open_) drop_index(n_);
}

platform::status update_scope::commit() {
    platform::status s = write_through_journal(n_, *n_.pass.update);
    n_.pass.update.reset();
    n_.pass.password = platform::file();
    open_ = false;
    closepw(n_);
    return s;
}

void stage(context& n, journal::file f, std::int64_t offset, std::string_view bytes) {
    auto& writes = n.pass.update->writes;
    // A range written again in the same update (a node changed twice) keeps only its last bytes.
    for (journal::write& w : writes) {
        if (w.file == f && w.offset == offset && w.bytes.size() == bytes.size()) {
            w.bytes.assign(bytes);
            return;
        }
    }
    journal::write w;
    w.file = f;
    w.offset = offset;
    w.bytes.assign(bytes);
    writes.push_back(std::move(w));
}

std::int64_t staged_size(context& n, journal::file f) {
    const journal::update& u = *n.pass.update;
    std::int64_t size = base_size(u, f);
    for (const journal::write& w : u.writes)
        if (w.file == f)
            size =
                std::max<std::int64_t>(size, w.offset + static_cast<std::int64_t>(w.bytes.size()));
    return size;
}

bool read_staged(context& n, journal::file f, std::int64_t offset, char* buffer,
                 std::size_t length) {
    std::int64_t end = offset + static_cast<std::int64_t>(length);
    if (offset < 0 || end > staged_size(n, f)) return false;
    std::memset(buffer, 0, length);
    platform::result<std::size_t> got =
        file_of(n.pass.password, n.pass.index, f).read_at(offset, buffer, length);
    if (!got) return false;
    for (const journal::write& w : n.pass.update->writes) {
        if (w.file != f) continue;
        std::int64_t w_end = w.offset + static_cast<std::int64_t>(w.bytes.size());
        std::int64_t from = std::max(offset, w.offset), to = std::min(end, w_end);
        if (from < to)
            std::memcpy(buffer + (from - offset), w.bytes.data() + (from - w.offset),
                        static_cast<std::size_t>(to - from));
    }
    return true;
}

void recover(context& n) {
    std::string path = journal_path(n);
    // The usual case, and the cheap one: no journal, or an empty one.
    platform::result<std::int64_t> size = platform::file_size(path);
    if (!size || *size == 0 || !platform::is_regular_file(path)) return;
    platform::result<std::string> bytes = platform::read_file(path);
    if (!bytes || bytes->empty()) return;
    platform::result<platform::file> j = open_journal(n);
    if (!j) return;
    std::optional<journal::update> u = journal::decode(*bytes);
    if (!u) {
        // Cut short while it was written: the files were never touched.
        core::log_event(n, "pass: an unfinished update was dropped");
        (void)clear(*j);
        return;
    }
    platform::file password = open_password(n, "initpw");
    platform::status s = apply(password, n.pass.index, *u);
    if (s) {
        core::log_event(n, "pass: an interrupted update was finished");
        (void)clear(*j);
        return;
    }
    if (undo(password, n.pass.index, *u)) {
        core::log_event(n, "pass: an interrupted update was undone, %s", s.error().text().c_str());
        (void)clear(*j);
    } else {
        core::log_event(n, "pass: an interrupted update is still in the journal, %s",
                        s.error().text().c_str());
    }
}

void recover_if_left(context& n) {
    if (n.pass.index.is_open()) return;
    platform::result<std::int64_t> size = platform::file_size(journal_path(n));
    if (!size || *size == 0) return;
    struct closer {
        context& n;
        ~closer() { drop_index(n); }
    } guard{n};
    openpw(n, "r+b");
}

}  // namespace kestle::accounts
